// Feeds arbitrary posted messages through the host's channel parsing and the one call path
// behind it (gate, facilities, dispatcher), with nothing picked in the file scope and no
// data folder, so no input can reach the disk. Checks the channel's promises: a message
// without the run's key is never carried out nor answered, the fast message reader agrees
// with the general JSON reader, every carried-out call gets exactly one
// answer, a rejection is a plain text, and the settle script stays plain ASCII data, also
// for a text that is not UTF-8.
#include <cstdlib>
#include <string>

#include "core/call.h"
#include "core/file_facility.h"
#include "core/file_scope.h"
#include "core/permissions.h"
#include "lib/handle_call.h"

namespace {

constexpr std::string_view kCallKey = "3f5c0a9e-key-of-this-run";

void check(bool condition) {
  if (!condition) std::abort();
}

void check_settle_script(std::uint64_t id, const velkora::Json& value) {
  const std::string script = velkora::settle_script(id, value);
  for (unsigned char c : script) check(c >= 0x20 && c < 0x7f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const velkora::PermissionAuthority authority = velkora::PermissionAuthority::resolved();
  static velkora::FileScope scope;
  static velkora::ResourceTable resources;
  static velkora::FileFacility fs(scope, resources, velkora::platform_file_env());
  static velkora::ResourcesFacility resource_facility(resources);
  static const velkora::AppHandle app{"app.velkora.qr", [] { return std::optional<std::filesystem::path>(); },
                                      velkora::platform_file_env()};
  static velkora::Host host{authority, {{"fs", &fs}, {"resources", &resource_facility}}, app};

  // The first byte chooses the variant, the rest is the input itself.
  if (size == 0) return -1;
  const bool remote = (data[0] & 1) != 0;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);

  // Any text the host answers with, a file name in another encoding included, must reach
  // the page as plain ASCII data.
  check_settle_script(1, velkora::Json(text));

  std::optional<velkora::CallMessage> ids, exact_ids;
  velkora::Result<velkora::CallMessage> message = velkora::parse_call_message(text, kCallKey, &ids);
  // The fast reader and the general one agree on what is carried out and on its texts.
  velkora::Result<velkora::CallMessage> exact = velkora::parse_call_message_exact(text, kCallKey, &exact_ids);
  check(message.ok() == exact.ok());
  if (exact.ok()) {
    check(message.value().command == exact.value().command && message.value().callback == exact.value().callback &&
          message.value().error == exact.value().error);
  } else if (exact.error() != "malformed call message" || exact_ids) {
    check(message.error() == exact.error() && ids.has_value() == exact_ids.has_value());
  }
  if (!message.ok()) {
    check(!message.error().empty());
    // A refused message may only be answered when both ids were readable, and never
    // without the run's key.
    if (ids) {
      check(text.find(kCallKey) != std::string::npos);
      check_settle_script(ids->error, velkora::Json(message.error()));
    }
    return 0;
  }
  // Carried out only with the exact key somewhere in the text.
  check(text.find(kCallKey) != std::string::npos);

  int answers = 0;
  velkora::CallMessage call = std::move(message).value();
  velkora::Responder reply([&](bool ok, const velkora::Json& value) {
    ++answers;
    if (!ok) check(value.is_string() && !value.get_ref<const std::string&>().empty());
    check_settle_script(ok ? call.callback : call.error, value);
  });
  const velkora::Origin origin =
      remote ? velkora::Origin{velkora::CallContext::kRemote, "https://elsewhere.example/page.html"}
             : velkora::Origin{velkora::CallContext::kLocal, "velkora://localhost/index.html"};
  velkora::ScriptCall script_call{call.command, "main", "main", origin};
  velkora::handle_call(host, script_call, std::move(call.args), reply);
  // Every facility and command here answers before it returns.
  check(answers == 1);
  return 0;
}
