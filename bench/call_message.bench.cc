// Times the reading of the page's messages in the reader thread: a file write of 256 KiB
// (the size of one piece of a large save, about 1 MB of JSON) and of 1 MiB, read by the
// message reader and, interleaved with it, by the general JSON reader alone, and the
// answer of a 1 MB load_qr_state: its JSON text, which the window hands to the page, and the
// script built from it where a backend can only run script. Prints figures; built and run by
// bench/host.bench.sh.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "core/call.h"

namespace {

constexpr const char* kKey = "0123456789abcdef0123456789abcdef";

struct Spread {
  double min, median, max;
};

Spread spread(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v.front(), v[v.size() / 2], v.back()};
}

template <class F>
double time_ms(F&& work) {
  auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// A write message as the page's call machinery posts it, with padding room after its end.
std::string write_message(size_t bytes) {
  std::mt19937 random(7);
  std::string text = std::string(R"({"cmd":"plugin:fs|write","callback":11,"error":12,"key":")") + kKey +
                     R"(","payload":{"rid":1,"data":[)";
  for (size_t i = 0; i < bytes; ++i) {
    if (i > 0) text += ',';
    text += std::to_string(random() & 0xff);
  }
  text += "]}}";
  text.reserve(text.size() + velkora::kMessagePadding);
  return text;
}

double load_average() {
  double load[1] = {0};
  return getloadavg(load, 1) == 1 ? load[0] : -1;
}

}  // namespace

int main() {
  const int runs = 30;
  size_t sink = 0;
  for (size_t bytes : {size_t{256} * 1024, size_t{1024} * 1024}) {
    const std::string text = write_message(bytes);
    std::vector<double> fast, general;
    for (int i = 0; i < runs; ++i) {
      fast.push_back(time_ms([&] { sink += velkora::parse_call_message(text, kKey).ok(); }));
      general.push_back(time_ms([&] { sink += velkora::parse_call_message_exact(text, kKey).ok(); }));
    }
    Spread f = spread(fast), g = spread(general);
    std::printf("reading a write of %zu KiB (%.2f MB of JSON), %d runs interleaved, load %.1f:\n", bytes / 1024,
                text.size() / 1e6, runs, load_average());
    std::printf("  message reader: min %.3f / median %.3f / max %.3f ms (%.0f MB/s of file)\n", f.min, f.median, f.max,
                bytes / 1e3 / f.median);
    std::printf("  general JSON reader: min %.3f / median %.3f / max %.3f ms; ratio of medians %.1fx\n", g.min,
                g.median, g.max, g.median / f.median);
  }
  const velkora::Json state(std::string(1 << 20, 'x'));
  std::vector<double> texts, scripts;
  for (int i = 0; i < runs; ++i) {
    texts.push_back(time_ms([&] { sink += velkora::answer_json(state).size(); }));
    scripts.push_back(time_ms([&] { sink += velkora::settle_script(1, state).size(); }));
  }
  Spread a = spread(texts), b = spread(scripts);
  std::printf(
      "answer of a 1 MiB state: JSON text min %.3f / median %.3f / max %.3f ms; script min %.3f / median %.3f / max "
      "%.3f ms\n",
      a.min, a.median, a.max, b.min, b.median, b.max);
  return sink == 0;
}
