// A value or the display text of the error that prevented it.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace velkora {

template <class T>
class Result {
 public:
  Result(T value) : value_(std::move(value)) {}  // NOLINT: implicit on purpose
  static Result failure(std::string text) { return Result(Error{std::move(text)}); }

  bool ok() const { return value_.has_value(); }
  const T& value() const& { return *value_; }
  T&& value() && { return std::move(*value_); }
  const std::string& error() const { return error_; }

 private:
  struct Error {
    std::string text;
  };
  explicit Result(Error e) : error_(std::move(e.text)) {}
  std::optional<T> value_;
  std::string error_;
};

struct Done {};
using Status = Result<Done>;

inline Status ok_status() { return Status(Done{}); }

}  // namespace velkora
