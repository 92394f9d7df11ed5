#include "lib/commands.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "core/platform.h"
#include "core/test_files.h"

namespace velkora {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& p) { return test::read_bytes(p); }

void write(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

// A fresh data folder per test; the application folder inside it does not exist yet.
class StateFile : public ::testing::Test {
 protected:
  void SetUp() override { base_ = test::fresh_test_dir("velkora-state-"); }
  void TearDown() override { fs::remove_all(base_); }

  fs::path dir() const { return base_ / "app.velkora.qr"; }
  fs::path file() const { return dir() / "qr-state.json"; }
  fs::path tmp() const { return dir() / "qr-state.json.tmp"; }

  // Sends one call through dispatch_command and returns (handled, ok, answer).
  std::tuple<bool, bool, Json> call(const std::string& name, CallArgs args) {
    bool ok = false;
    Json answer = "unanswered";
    CommandCall c{name, std::move(args), app_, Responder([&](bool good, const Json& v) {
                    ok = good;
                    answer = v;
                  })};
    bool handled = dispatch_command(c);
    return {handled, ok, answer};
  }

  fs::path base_;
  AppHandle app_{"app.velkora.qr", [this] { return std::optional<fs::path>(base_); }};
};

TEST_F(StateFile, FirstLoadCreatesTheFolderAndAnswersNull) {
  auto [handled, ok, answer] = call("load_qr_state", Json::object());
  EXPECT_TRUE(handled);
  EXPECT_TRUE(ok);
  EXPECT_TRUE(answer.is_null());
  EXPECT_TRUE(fs::is_directory(dir()));
}

TEST_F(StateFile, SaveThenLoadGivesTheTextBackUnchanged) {
  const std::string texts[] = {
      R"({"customPresets":[],"visiblePresets":["clean"]})",
      "",  // an empty text makes an empty file
      "\xEF\xBB\xBFnot json, with a byte-order mark \xC3\xA4",
      std::string(3 * 1024 * 1024, 'x'),
  };
  for (const std::string& text : texts) {
    auto [h1, saved, null_answer] = call("save_qr_state", Json{{"contents", text}});
    ASSERT_TRUE(saved) << null_answer;
    EXPECT_TRUE(null_answer.is_null());
    EXPECT_EQ(read(file()), text);
    EXPECT_FALSE(fs::exists(tmp()));
    auto [h2, loaded, answer] = call("load_qr_state", Json{{"ignored", 1}});
    ASSERT_TRUE(loaded);
    EXPECT_EQ(answer, text);
  }
}

TEST_F(StateFile, LeftoverTemporaryFileIsRewritten) {
  fs::create_directories(dir());
  write(tmp(), "stale text that is longer than the new one");
  auto [h, ok, answer] = call("save_qr_state", Json{{"contents", "new"}});
  EXPECT_TRUE(ok) << answer;
  EXPECT_EQ(read(file()), "new");
  EXPECT_FALSE(fs::exists(tmp()));
}

TEST_F(StateFile, UnknownCommandsAreLeftToTheShell) {
  for (const char* name : {"load_qr_State", "save_qr_state ", "load_qr_stat", "", "plugin:fs|write_file"}) {
    auto [handled, ok, answer] = call(name, Json::object());
    EXPECT_FALSE(handled) << name;
    EXPECT_EQ(answer, "unanswered");
  }
}

// Each row of the failure table that the page can meet, with its exact answer.
TEST_F(StateFile, InvalidArguments) {
  const std::string prefix = "invalid args `contents` for command `save_qr_state`: ";
  const std::pair<CallArgs, std::string> cases[] = {
      {Json::object(), prefix + "command save_qr_state missing required key contents"},
      {Json{{"contents", 5}}, prefix + "wrong type: found integer `5` where a string is expected"},
      {Json{{"contents", nullptr}}, prefix + "wrong type: found null where a string is expected"},
      {Json{{"contents", Json::array()}}, prefix + "wrong type: found array where a string is expected"},
      {Json{{"contents", Json::object()}}, prefix + "wrong type: found object where a string is expected"},
      {Bytes{1, 2, 3},
       prefix + "command save_qr_state expected a value for key contents but the IPC call used a bytes payload"},
  };
  for (const auto& [args, text] : cases) {
    auto [handled, ok, answer] = call("save_qr_state", args);
    EXPECT_TRUE(handled);
    EXPECT_FALSE(ok);
    EXPECT_EQ(answer, text);
  }
  EXPECT_FALSE(fs::exists(dir()));  // nothing written, the folder not even created
}

TEST_F(StateFile, UnknownDataFolder) {
  app_.data_folder = [] { return std::optional<fs::path>(); };
  for (const char* name : {"load_qr_state", "save_qr_state"}) {
    auto [handled, ok, answer] = call(name, Json{{"contents", "x"}});
    EXPECT_FALSE(ok);
    EXPECT_EQ(answer, "unknown path");
  }
}

TEST_F(StateFile, FolderCannotBeCreated) {
  write(dir(), "a file where the folder belongs");
  for (const char* name : {"load_qr_state", "save_qr_state"}) {
    auto [handled, ok, answer] = call(name, Json{{"contents", "x"}});
    EXPECT_FALSE(ok);
    EXPECT_EQ(answer, os_error_text(ENOTDIR)) << name;
  }
  EXPECT_EQ(read(dir()), "a file where the folder belongs");
}

TEST_F(StateFile, LoadFailures) {
  fs::create_directories(dir());
  write(file(), std::string("\xFF\xFE{\0\"\0", 6));  // UTF-16
  auto [h1, ok1, utf16] = call("load_qr_state", Json::object());
  EXPECT_FALSE(ok1);
  EXPECT_EQ(utf16, "stream did not contain valid UTF-8");

  fs::remove(file());
  fs::create_directory(file());  // a folder named like the state file: metadata reads, reading fails
  auto [h2, ok2, folder] = call("load_qr_state", Json::object());
  EXPECT_FALSE(ok2);
  EXPECT_EQ(folder, os_error_text(EISDIR));
}

TEST_F(StateFile, SaveFailuresKeepTheOldState) {
  fs::create_directories(dir());
  write(file(), "old");
  fs::create_directory(tmp());  // the temporary file cannot be created
  auto [h1, ok1, create_error] = call("save_qr_state", Json{{"contents", "new"}});
  EXPECT_FALSE(ok1);
  EXPECT_EQ(create_error, os_error_text(EISDIR));
  EXPECT_EQ(read(file()), "old");

  fs::remove(tmp());
  fs::remove(file());
  fs::create_directory(file());
  write(file() / "keeps the folder from being replaced", "");
  auto [h2, ok2, rename_error] = call("save_qr_state", Json{{"contents", "new"}});
  EXPECT_FALSE(ok2);
  EXPECT_EQ(rename_error, os_error_text(EISDIR));
  EXPECT_EQ(read(tmp()), "new");  // the temporary file stays, complete
}

// Two running copies save through the same temporary file name; neither may empty or
// rename the other's half-written text.
TEST_F(StateFile, TwoWritersSavingAtOnceEachReplaceTheFileWhole) {
  for (int round = 0; round < 20; ++round) {
    const std::string first(1 << 20, static_cast<char>('a' + round % 26));
    const std::string second(1 << 20, static_cast<char>('A' + round % 26));
    Status a = ok_status(), b = ok_status();
    std::thread one([&] { a = save_qr_state(app_, first); });
    std::thread two([&] { b = save_qr_state(app_, second); });
    one.join();
    two.join();
    ASSERT_TRUE(a.ok()) << "round " << round << ": " << a.error();
    ASSERT_TRUE(b.ok()) << "round " << round << ": " << b.error();
    const std::string now = read(file());
    ASSERT_TRUE(now == first || now == second) << "round " << round << ": a torn file of " << now.size() << " bytes";
    ASSERT_FALSE(fs::exists(tmp()));
  }
}

TEST_F(StateFile, WriteFaultsKeepTheOldStateAndReleaseTheTemporaryFile) {
  test::FaultyFileEnv env;
  app_.files = &env;
  const std::string text(10000, 'n');
  struct Case {
    const char* fault;
    std::function<void()> set;
    std::string error;      // empty: the save succeeds
    std::size_t tmp_bytes;  // what stays in the temporary file after a failure
  };
  const Case cases[] = {
      {"failing sync", [&] { env.fail_sync = true; }, os_error_text(EIO), text.size()},
      {"disk full", [&] { env.space_left = 4096; }, os_error_text(ENOSPC), 4096},
      {"short writes", [&] { env.write_limit = 7; }, "", 0},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(save_qr_state(app_, "old").ok()) << c.fault;
    c.set();
    Status saved = save_qr_state(app_, text);
    env = test::FaultyFileEnv();
    if (c.error.empty()) {
      EXPECT_TRUE(saved.ok()) << c.fault << ": " << saved.error();
      EXPECT_EQ(read(file()), text) << c.fault;
      continue;
    }
    EXPECT_EQ(saved.error(), c.error) << c.fault;
    EXPECT_EQ(read(file()), "old") << c.fault;
    EXPECT_EQ(fs::file_size(tmp()), c.tmp_bytes) << c.fault;
    // The failed save let go of the temporary file: the next one rewrites it at once.
    EXPECT_TRUE(save_qr_state(app_, "after").ok()) << c.fault;
    EXPECT_EQ(read(file()), "after") << c.fault;
  }
}

TEST(StateFilePath, FollowsTheXdgDataFolder) {
  const char* old_xdg = std::getenv("XDG_DATA_HOME");
  std::string saved = old_xdg ? old_xdg : "";
  std::string saved_home = std::getenv("HOME") ? std::getenv("HOME") : "";
  fs::path base = fs::temp_directory_path() / ("velkora-xdg-" + std::to_string(::getpid()));
  ::setenv("XDG_DATA_HOME", base.c_str(), 1);
  AppHandle app{"app.velkora.qr", user_data_folder};
  auto path = state_file_path(app);
  ASSERT_TRUE(path.ok()) << path.error();
  EXPECT_EQ(path.value(), base / "app.velkora.qr" / "qr-state.json");
  ::setenv("XDG_DATA_HOME", "relative/ignored", 1);
  ::setenv("HOME", base.c_str(), 1);
  EXPECT_EQ(user_data_folder(), base / ".local" / "share");
  if (old_xdg)
    ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
  else
    ::unsetenv("XDG_DATA_HOME");
  ::setenv("HOME", saved_home.c_str(), 1);
  fs::remove_all(base);
}

}  // namespace
}  // namespace velkora
