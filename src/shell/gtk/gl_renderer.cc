/*
 * Reads the GL_RENDERER text of an OpenGL ES 2 context made with no window surface, or gives
 * nullopt when no display or context could be had or made current. gl_renderer opens and
 * initializes an EGL display, binds the ES API, makes the context current and reads the string,
 * then unbinds it, destroys the context and terminates the display.
 */
#include "shell/gtk/gl_renderer.h"

#include <epoxy/egl.h>
#include <epoxy/gl.h>

namespace velkora::gtk {
namespace {

EGLDisplay open_display() {
  EGLDisplay display = EGL_NO_DISPLAY;
  // A surfaceless display needs no window system; failing that, the default display is tried.
  if (epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_MESA_platform_surfaceless")) {
    display = eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  }
  if (display == EGL_NO_DISPLAY) display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
  if (display != EGL_NO_DISPLAY && eglInitialize(display, nullptr, nullptr) == EGL_TRUE) return display;
  return EGL_NO_DISPLAY;
}

EGLContext make_context(EGLDisplay display) {
  const EGLint attributes[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
  // A no-config context skips choosing a config; otherwise the first config able to render ES 2 is
  // used.
  if (epoxy_has_egl_extension(display, "EGL_KHR_no_config_context")) {
    EGLContext context = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
    if (context != EGL_NO_CONTEXT) return context;
  }
  const EGLint wanted[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_NONE};
  EGLConfig config = nullptr;
  EGLint found = 0;
  if (eglChooseConfig(display, wanted, &config, 1, &found) != EGL_TRUE || found < 1) return EGL_NO_CONTEXT;
  return eglCreateContext(display, config, EGL_NO_CONTEXT, attributes);
}

}  // namespace

std::optional<std::string> gl_renderer() {
  EGLDisplay display = open_display();
  if (display == EGL_NO_DISPLAY) return std::nullopt;
  std::optional<std::string> renderer;
  if (eglBindAPI(EGL_OPENGL_ES_API) == EGL_TRUE) {
    EGLContext context = make_context(display);
    if (context != EGL_NO_CONTEXT) {
      if (eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context) == EGL_TRUE) {
        if (const GLubyte* name = glGetString(GL_RENDERER)) renderer = reinterpret_cast<const char*>(name);
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
      }
      eglDestroyContext(display, context);
    }
  }
  eglTerminate(display);
  return renderer;
}

}  // namespace velkora::gtk
