// Script calls as they cross the message channel: the message the page posts, the
// arguments it carries and the one answer each call gets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace velkora {

using Json = nlohmann::json;
using Bytes = std::vector<unsigned char>;

// The argument payload of a call: normally a JSON object, else raw bytes.
using CallArgs = std::variant<Json, Bytes>;

// The reply channel of one call. The first answer is delivered, later ones are dropped,
// so a facility that fails after replying cannot settle a call twice.
class Responder {
 public:
  using Sink = std::function<void(bool ok, const Json& value)>;
  explicit Responder(Sink sink);

  void resolve(const Json& value) const { deliver(true, value); }
  void reject(const std::string& text) const { deliver(false, Json(text)); }
  bool answered() const;

 private:
  void deliver(bool ok, const Json& value) const;
  struct State;
  std::shared_ptr<State> state_;
};

// A message nests arrays and objects at most kMaxCallNesting levels deep, the message object
// itself counting as one; the page's calls need a handful. Both readers refuse a deeper one
// before they recurse into it, like any malformed message, with kTooDeepMessage;
// where its key and ids can be read it is answered, else only logged.
inline constexpr int kMaxCallNesting = 256;
inline constexpr std::string_view kTooDeepMessage = "malformed call message: nested deeper than 256 levels";

// One message of the page's call machinery.
struct CallMessage {
  std::string command;
  CallArgs args;
  std::uint64_t callback = 0;  // page-side id settled on success
  std::uint64_t error = 0;     // page-side id settled on failure
};

// Parses one posted message. A message is carried out only when it is a JSON object with a
// string "cmd", numeric "callback" and "error" ids, the run's call key in "key" and either an
// object "payload" or a byte array "rawPayload". The key is checked first: `*ids_known` is
// set only for a message with the right key whose two ids could be read, so that a refused
// message can still be answered, and a message without the key never settles a call.
// A byte array under the payload's "data" (the bytes of a file write) arrives as a JSON
// binary value rather than an array of numbers. A text whose capacity leaves
// kMessagePadding bytes after its end is read in place, any other is copied once.
inline constexpr std::size_t kMessagePadding = 64;
Result<CallMessage> parse_call_message(const std::string& text, std::string_view call_key,
                                       std::optional<CallMessage>* ids_known = nullptr);

// The same through the general JSON reader alone, which the fast reader falls back to for
// anything but a plain well-formed call; both give the same result for every text.
Result<CallMessage> parse_call_message_exact(std::string_view text, std::string_view call_key,
                                             std::optional<CallMessage>* ids_known = nullptr);

// The JSON text of an answer as the page reads it: ASCII only, without control characters.
std::string answer_json(const Json& value);

// The script that settles page-side callback `id` with an answer's JSON text (answer_json),
// or with `value`. The text travels inside a string literal, which the page parses as data.
std::string settle_json_script(std::uint64_t id, std::string_view json);
std::string settle_script(std::uint64_t id, const Json& value);

// Reads `value` as bytes: an array of integers 0 to 255, one per byte, or a binary value.
Result<Bytes> bytes_from_json(const Json& value);

// The texts of a rejected argument.
std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason);
std::string missing_key(std::string_view command, std::string_view key);
std::string bytes_payload(std::string_view command, std::string_view key);
// The JSON reader's type error for `value` where a value of kind `expected` was due.
std::string type_error(const Json& value, std::string_view expected);

// Reads the string argument `key` of `command` from `args`, or the "invalid args" text.
Result<std::string> string_arg(const CallArgs& args, std::string_view command, std::string_view key);
// The same for arguments already known to be JSON, without copying them into a CallArgs.
Result<std::string> string_arg(const Json& args, std::string_view command, std::string_view key);

}  // namespace velkora
