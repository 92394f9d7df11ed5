// Times the asset store's `get` of its largest document, which every page load decodes
// afresh, and a whole request for it through serve_asset. Prints figures; built and run by
// bench/host.bench.sh against the libraries of build/.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "core/asset_store.h"

namespace {

double median_ms(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

template <class F>
std::vector<double> time_runs(int runs, F&& work) {
  std::vector<double> out;
  for (int i = 0; i < runs; ++i) {
    auto start = std::chrono::steady_clock::now();
    work();
    out.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  return out;
}

}  // namespace

int main() {
  velkora::AssetStore store(velkora::embedded_assets());
  std::string_view largest;
  size_t largest_size = 0;
  for (std::string_view key : store.keys()) {
    size_t size = store.get(key)->size();
    if (size > largest_size) largest = key, largest_size = size;
  }
  const int runs = 200;
  size_t sink = 0;
  auto gets = time_runs(runs, [&] { sink += store.get(largest)->size(); });
  const std::string url = "velkora://localhost" + std::string(largest) + "?v=1.4.0";
  auto serves = time_runs(runs, [&] { sink += velkora::serve_asset(store, url, "velkora://localhost").body.size(); });
  std::printf("asset get of the largest document (%.*s, %zu bytes): median %.2f ms, worst %.2f ms (target <= 3 ms)\n",
              static_cast<int>(largest.size()), largest.data(), largest_size, median_ms(gets),
              *std::max_element(gets.begin(), gets.end()));
  std::printf("whole request for it through serve_asset: median %.2f ms\n", median_ms(serves));
  return sink == 0;
}
