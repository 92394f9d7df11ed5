// Feeds arbitrary argument payloads to save_qr_state through the command dispatcher. The
// data folder cannot be looked up, so a payload that passes the argument checks ends at
// "unknown path" and nothing is written; every other payload must get the "invalid args"
// text for `contents`.
#include <cstdlib>
#include <string>

#include "core/call.h"
#include "lib/commands.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const velkora::AppHandle app{"app.velkora.qr", [] { return std::optional<std::filesystem::path>(); },
                                      velkora::platform_file_env()};
  static const std::string kInvalid = "invalid args `contents` for command `save_qr_state`: ";

  // The first byte chooses the variant, the rest is the input itself.
  if (size == 0) return -1;
  const bool raw_bytes = (data[0] & 1) != 0;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);

  velkora::CallArgs args;
  bool string_contents = false;
  if (raw_bytes) {
    args = velkora::Bytes(text.begin(), text.end());
  } else {
    velkora::Json payload = velkora::Json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (payload.is_discarded()) return -1;  // the channel refuses it before any command
    string_contents = payload.is_object() && payload.contains("contents") && payload["contents"].is_string();
    args = std::move(payload);
  }

  int answers = 0;
  std::string rejection;
  velkora::Responder reply([&](bool ok, const velkora::Json& value) {
    ++answers;
    check(!ok && value.is_string());
    rejection = value.get<std::string>();
  });
  velkora::CommandCall call{"save_qr_state", std::move(args), app, reply};
  check(velkora::dispatch_command(call));
  check(answers == 1);
  if (string_contents) {
    check(rejection == "unknown path");
  } else {
    check(rejection.starts_with(kInvalid) && rejection.size() > kInvalid.size());
  }
  return 0;
}
