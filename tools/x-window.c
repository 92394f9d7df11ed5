/* What an X window shows and repaints, for the repaint benchmark and the screen comparison.
 *   x-window damage <window>   one line a repainted rectangle until killed:
 *                              "<ms since the epoch> <x> <y> <width> <height>"
 *   x-window shot <window>     the window's pixels as a binary PPM (P6) on standard output
 * <window> is an X window id (decimal or 0x hex). Built at run time by tools/x-window.js
 * against libx11-dev and libxdamage-dev. */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>

static double now_ms(void) {
  struct timeval tv;
  gettimeofday(&tv, NULL);
  return tv.tv_sec * 1000.0 + tv.tv_usec / 1000.0;
}

static int damage(Display* dpy, Window window) {
  int event_base, error_base;
  if (!XDamageQueryExtension(dpy, &event_base, &error_base)) {
    fprintf(stderr, "x-window: the display has no DAMAGE extension\n");
    return 1;
  }
  /* Raw rectangles: every repaint is reported, not only the first after a reset. */
  XDamageCreate(dpy, window, XDamageReportRawRectangles);
  XSync(dpy, False);
  printf("ready\n");
  fflush(stdout);
  for (;;) {
    XEvent event;
    XNextEvent(dpy, &event);
    if (event.type == event_base + XDamageNotify) {
      const XDamageNotifyEvent* d = (const XDamageNotifyEvent*)&event;
      printf("%.1f %d %d %d %d\n", now_ms(), d->area.x, d->area.y, d->area.width, d->area.height);
    }
    /* One write a batch of events keeps the watcher from slowing the server it watches. */
    if (XPending(dpy) == 0) fflush(stdout);
  }
}

static int shot(Display* dpy, Window window) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(dpy, window, &attributes)) return 1;
  XImage* image =
      XGetImage(dpy, window, 0, 0, (unsigned)attributes.width, (unsigned)attributes.height, AllPlanes, ZPixmap);
  if (image == NULL) {
    fprintf(stderr, "x-window: cannot read the window's pixels\n");
    return 1;
  }
  printf("P6\n%d %d\n255\n", image->width, image->height);
  unsigned char* row = malloc((size_t)image->width * 3);
  for (int y = 0; y < image->height; y++) {
    for (int x = 0; x < image->width; x++) {
      unsigned long p = XGetPixel(image, x, y);
      row[x * 3] = (unsigned char)((p & image->red_mask) >> 16);
      row[x * 3 + 1] = (unsigned char)((p & image->green_mask) >> 8);
      row[x * 3 + 2] = (unsigned char)(p & image->blue_mask);
    }
    fwrite(row, 3, (size_t)image->width, stdout);
  }
  free(row);
  XDestroyImage(image);
  return fflush(stdout) == 0 ? 0 : 1;
}

int main(int argc, char** argv) {
  if (argc != 3 || (strcmp(argv[1], "damage") != 0 && strcmp(argv[1], "shot") != 0)) {
    fprintf(stderr, "usage: x-window damage|shot <window>\n");
    return 2;
  }
  Display* dpy = XOpenDisplay(NULL);
  if (dpy == NULL) {
    fprintf(stderr, "x-window: cannot open display\n");
    return 1;
  }
  Window window = (Window)strtoul(argv[2], NULL, 0);
  return strcmp(argv[1], "damage") == 0 ? damage(dpy, window) : shot(dpy, window);
}
