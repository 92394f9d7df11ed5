#include "core/call.h"

#include <cstdio>
#include <mutex>

namespace velkora {

struct Responder::State {
  std::mutex mutex;
  bool answered = false;
  Sink sink;
};

Responder::Responder(Sink sink) : state_(std::make_shared<State>()) { state_->sink = std::move(sink); }

bool Responder::answered() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->answered;
}

void Responder::deliver(bool ok, const Json& value) const {
  Sink sink;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->answered) return;
    state_->answered = true;
    sink = std::move(state_->sink);
  }
  sink(ok, value);
}

namespace {

// The JSON text of a string of printable ASCII and control characters, written in one pass
// with the bytes that the general writer gives it. Empty for any other text.
std::string ascii_text_json(const std::string& text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x7f) return {};
  }
  std::string json;
  json.reserve(text.size() + text.size() / 16 + 8);
  json += '"';
  size_t run = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    json.append(text, run, i - run);
    run = i + 1;
    switch (c) {
      case '"': json += "\\\""; break;
      case '\\': json += "\\\\"; break;
      case '\b': json += "\\b"; break;
      case '\f': json += "\\f"; break;
      case '\n': json += "\\n"; break;
      case '\r': json += "\\r"; break;
      case '\t': json += "\\t"; break;
      default: {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\u%04x", c);
        json += buf;
      }
    }
  }
  json.append(text, run);
  json += '"';
  return json;
}

}  // namespace

std::string answer_json(const Json& value) {
  // The state file's text, a megabyte of it, is the answer that the page waits for at start.
  if (value.is_string()) {
    std::string json = ascii_text_json(value.get_ref<const std::string&>());
    if (!json.empty()) return json;
  }
  // ensure_ascii keeps U+2028/U+2029 and every other non-ASCII character out of the text, and
  // leaves no control character in it. A text that is not UTF-8 (a file name in another
  // encoding) must not end the answer: its bad bytes become U+FFFD.
  return value.dump(-1, ' ', /*ensure_ascii=*/true, Json::error_handler_t::replace);
}

std::string settle_json_script(std::uint64_t id, std::string_view json) {
  // The JSON text travels as a string literal, which the page parses as data. Being ASCII
  // without control characters, it needs quoting of backslash and double quote only.
  const std::string head = "window.__velkoraIpc.settle(" + std::to_string(id) + ", \"";
  std::string script;
  script.reserve(head.size() + json.size() + json.size() / 8 + 4);
  script += head;
  size_t run = 0;
  for (size_t i = 0; i < json.size(); ++i) {
    if (json[i] != '\\' && json[i] != '"') continue;
    script.append(json, run, i - run);
    script += '\\';
    run = i;
  }
  script.append(json, run);
  script += "\");";
  return script;
}

std::string settle_script(std::uint64_t id, const Json& value) { return settle_json_script(id, answer_json(value)); }

std::string type_error(const Json& value, std::string_view expected) {
  std::string found;
  switch (value.type()) {
    case Json::value_t::null: found = "null"; break;
    case Json::value_t::boolean: found = "boolean `" + value.dump() + "`"; break;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: found = "integer `" + value.dump() + "`"; break;
    case Json::value_t::number_float: found = "number `" + value.dump() + "`"; break;
    case Json::value_t::string: found = "string " + value.dump(); break;
    case Json::value_t::array:
    case Json::value_t::binary: found = "array"; break;
    default: found = "object"; break;
  }
  return "wrong type: found " + found + " where " + std::string(expected) + " is expected";
}

Result<Bytes> bytes_from_json(const Json& value) {
  if (value.is_binary()) return Bytes(value.get_binary().begin(), value.get_binary().end());
  if (!value.is_array()) return Result<Bytes>::failure(type_error(value, "an array of bytes"));
  Bytes out;
  out.reserve(value.size());
  for (const Json& v : value) {
    if (!v.is_number_unsigned() && !v.is_number_integer()) {
      return Result<Bytes>::failure(type_error(v, "a byte (0 to 255)"));
    }
    std::int64_t n = v.get<std::int64_t>();
    if (v.is_number_unsigned() ? v.get<std::uint64_t>() > 255 : (n < 0 || n > 255)) {
      return Result<Bytes>::failure("byte out of range: " + v.dump() + " is not in 0 to 255");
    }
    out.push_back(static_cast<unsigned char>(n));
  }
  return out;
}

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(reason);
}

std::string missing_key(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " missing required key " + std::string(key);
}

std::string bytes_payload(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " expected a value for key " + std::string(key) +
         " but the IPC call used a bytes payload";
}

Result<std::string> string_arg(const CallArgs& args, std::string_view command, std::string_view key) {
  using R = Result<std::string>;
  if (std::holds_alternative<Bytes>(args)) {
    return R::failure(invalid_args(key, command, bytes_payload(command, key)));
  }
  return string_arg(std::get<Json>(args), command, key);
}

Result<std::string> string_arg(const Json& obj, std::string_view command, std::string_view key) {
  using R = Result<std::string>;
  auto it = obj.is_object() ? obj.find(key) : obj.end();
  if (!obj.is_object() || it == obj.end()) {
    return R::failure(invalid_args(key, command, missing_key(command, key)));
  }
  if (!it->is_string()) return R::failure(invalid_args(key, command, type_error(*it, "a string")));
  return it->get<std::string>();
}

}  // namespace velkora
