/*
 * Drives handle_call through a host with a recording dialog facility and a real file facility.
 * Calls the authority refuses are rejected before any facility or command runs. Admitted calls
 * reach the recorder or the state commands. The file facility still refuses a path outside its
 * scope.
 */
#include "lib/handle_call.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/file_facility.h"

namespace velkora {
namespace {

namespace fs = std::filesystem;

// A facility that records what reaches it.
class Recorder final : public Facility {
 public:
  std::vector<std::string> seen;
  // Only these two are offered, so a command the authority grants, such as open, is answered not
  // found.
  bool offers(std::string_view command) const override { return command == "save" || command == "message"; }
  void handle(std::string_view command, CallArgs, Responder reply) override {
    seen.emplace_back(command);
    reply.resolve(Json("done"));
  }
};

class Gate : public ::testing::Test {
 protected:
  struct Answer {
    bool ok = false;
    Json value = "unanswered";
  };

  // The answer starts as "unanswered", so a call that never replies fails the comparisons.
  Answer call(const std::string& name, Json args = Json::object(),
              std::string_view page = "velkora://localhost/index.html", std::string_view window = "main") {
    Answer a;
    ScriptCall c{name, window, window, origin_of_page(page, "velkora://localhost")};
    handle_call(host_, c, std::move(args), Responder([&](bool ok, const Json& v) { a = {ok, v}; }));
    return a;
  }

  void SetUp() override {
    // Removed first so that leftovers from an earlier run cannot satisfy the checks that this
    // folder was never created.
    base_ = fs::temp_directory_path() / ("velkora-gate-" + std::to_string(::getpid()));
    fs::remove_all(base_);
  }
  void TearDown() override { fs::remove_all(base_); }

  fs::path base_;
  PermissionAuthority authority_ = PermissionAuthority::resolved();
  AppHandle app_{"app.velkora.qr", [this] { return std::optional<fs::path>(base_); }, platform_file_env()};
  Recorder dialog_;
  FileScope scope_;
  ResourceTable resources_;
  FileFacility files_{scope_, resources_, platform_file_env()};
  // The commands member keeps its default, dispatch_command.
  Host host_{authority_, {{"dialog", &dialog_}, {"fs", &files_}}, app_};
};

TEST_F(Gate, RoutesAdmittedCallsAndRejectsTheRest) {
  struct Case {
    const char* name;
    bool ok;
    const char* answer;
  };
  // "not allowed" rows are refused by the authority, "not found" rows by the facility lookup or
  // the dispatcher; a null answer checks only ok.
  const Case cases[] = {
      {"plugin:dialog|save", true, "done"},
      {"plugin:dialog|message", true, "done"},
      {"plugin:fs|read_file", false, "Command plugin:fs|read_file not allowed by ACL"},
      {"plugin:window|close", false, "Command plugin:window|close not allowed by ACL"},
      {"plugin:dialog|ask", false, "Command plugin:dialog|ask not allowed by ACL"},
      {"plugin:nothing|save", false, "Command plugin:nothing|save not allowed by ACL"},
      // Granted, but this host does not offer it.
      {"plugin:dialog|open", false, "Command plugin:dialog|open not found"},
      {"plugin:app|version", false, "Command plugin:app|version not found"},
      {"Plugin:dialog|save", false, "Command Plugin:dialog|save not found"},
      {"load_qr_State", false, "Command load_qr_State not found"},
      {"load_qr_state", true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Answer a = call(c.name);
    EXPECT_EQ(a.ok, c.ok);
    if (c.answer) {
      EXPECT_EQ(a.value, c.answer);
    }
  }
  // Only the two admitted dialog calls reached the recorder, in table order.
  EXPECT_EQ(dialog_.seen, (std::vector<std::string>{"save", "message"}));
}

TEST_F(Gate, RemotePagesAndOtherWindowsGetNothing) {
  for (const char* name : {"load_qr_state", "save_qr_state", "plugin:dialog|save"}) {
    Answer remote = call(name, {{"contents", "x"}}, "https://example.invalid/");
    EXPECT_FALSE(remote.ok);
    EXPECT_EQ(remote.value, std::string("Command ") + name + " not allowed by ACL");
  }
  Answer other = call("plugin:dialog|save", Json::object(), "velkora://localhost/", "second");
  EXPECT_EQ(other.value, "Command plugin:dialog|save not allowed by ACL");
  EXPECT_TRUE(dialog_.seen.empty());
  // No state folder means no save ran, since a save creates the app folder under base_.
  EXPECT_FALSE(fs::exists(base_));
}

TEST_F(Gate, StateCommandsReachTheDispatcher) {
  EXPECT_TRUE(call("save_qr_state", {{"contents", "{\"a\":1}"}}).ok);
  EXPECT_EQ(call("load_qr_state").value, "{\"a\":1}");
  // A save without contents passes the gate and gets the dispatcher's own argument error.
  EXPECT_EQ(call("save_qr_state").value,
            "invalid args `contents` for command `save_qr_state`: command save_qr_state missing required key contents");
}

TEST_F(Gate, WriteFileChecksTheScope) {
  std::string path = (fs::temp_directory_path() / "velkora-gate-unpicked.png").string();
  // The call passes the gate and is refused by the file facility's scope, so nothing is written.
  Answer a = call("plugin:fs|write_file", {{"path", path}, {"data", {1}}});
  EXPECT_EQ(a.value, "forbidden path: " + path);
  EXPECT_FALSE(fs::exists(path));
}

}  // namespace
}  // namespace velkora
