/*
 * Argument readers shared by the facilities: each returns the typed value or fails with an
 * invalid-args text naming the key and the command.
 */
#include "core/facility.h"

namespace velkora {

Result<const Json*> object_args(const CallArgs& args, std::string_view command, std::string_view key) {
  // A binary payload has no keys, so it fails with its own text.
  if (std::holds_alternative<Bytes>(args)) {
    return Result<const Json*>::failure(invalid_args(key, command, bytes_payload(command, key)));
  }
  const Json& obj = std::get<Json>(args);
  // A JSON value that is not an object is reported as missing the key.
  if (!obj.is_object()) {
    return Result<const Json*>::failure(invalid_args(key, command, missing_key(command, key)));
  }
  return &obj;
}

Result<std::optional<std::string>> optional_string(const Json& obj, std::string_view command, std::string_view key) {
  using R = Result<std::optional<std::string>>;
  auto it = obj.find(key);
  // Absent and null both read as no value; only a present non-string fails.
  if (it == obj.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return R::failure(invalid_args(key, command, type_error(*it, "a string")));
  return std::optional<std::string>(it->get<std::string>());
}

Result<bool> optional_bool(const Json& obj, std::string_view command, std::string_view key, bool fallback) {
  auto it = obj.find(key);
  // E.g. {"read": null} gives the fallback, while {"read": 1} fails.
  if (it == obj.end() || it->is_null()) return fallback;
  if (!it->is_boolean()) return Result<bool>::failure(invalid_args(key, command, type_error(*it, "a boolean")));
  return it->get<bool>();
}

}  // namespace velkora
