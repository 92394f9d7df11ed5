// The line the test build prints for one event or answer. Kept apart from the hooks so that
// it is tested without a window.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace velkora::gtk {

// "E2E " and `line` as compact JSON. A picked file name need not be UTF-8: its bad bytes
// become U+FFFD here rather than ending the test build (the shipped build writes the file
// under its real name).
inline std::string e2e_line(const nlohmann::json& line) {
  return "E2E " + line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace velkora::gtk
