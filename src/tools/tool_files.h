// File and text helpers of the build-time tools (embed, resolve_permissions).
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace velkora::tools {

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + p.string());
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Leaves an unchanged file alone, so its dependants are not rebuilt. A write that fails
// leaves no file behind: a half-written source must not pass for a finished one.
inline void write_if_changed(const std::filesystem::path& p, const std::string& text) {
  std::error_code ec;
  if (std::filesystem::exists(p, ec) && read_file(p) == text) return;
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) {
    std::filesystem::remove(p, ec);
    throw std::runtime_error("cannot write " + p.string());
  }
}

// `s` as a C++ string literal.
inline std::string cpp_string(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace velkora::tools
