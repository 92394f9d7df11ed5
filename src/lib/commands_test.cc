#include "lib/commands.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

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
  AppHandle app_{"app.velkora.qr", [this] { return std::optional<fs::path>(base_); }, platform_file_env()};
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
  EXPECT_FALSE(fs::exists(tmp()));  // a failed rename takes its temporary file away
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

// A save that fails once it has the temporary file removes it: left behind on a full disk,
// it would take the room that the next save needs.
TEST_F(StateFile, FailedSavesKeepTheOldStateAndLeaveNoTemporaryFile) {
  test::FaultyFileEnv env;
  AppHandle app{app_.identifier, app_.data_folder, env};
  const std::string text(10000, 'n');
  struct Case {
    const char* fault;
    std::function<void()> set;
    std::string error;  // empty: the save succeeds
  };
  const Case cases[] = {
      {"disk full mid-write", [&] { env.space_left = 4096; }, os_error_text(ENOSPC)},
      {"disk full at the first byte", [&] { env.space_left = 0; }, os_error_text(ENOSPC)},
      {"failing sync", [&] { env.fail_sync = true; }, os_error_text(EIO)},
      {"failing rename", [&] { env.fail_rename = true; }, os_error_text(EIO)},
      {"short writes", [&] { env.write_limit = 7; }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    ASSERT_TRUE(save_qr_state(app, "old").ok());
    c.set();
    Status saved = save_qr_state(app, text);
    env = test::FaultyFileEnv();
    EXPECT_FALSE(fs::exists(tmp()));
    if (c.error.empty()) {
      EXPECT_TRUE(saved.ok()) << saved.error();
      EXPECT_EQ(read(file()), text);
      continue;
    }
    EXPECT_EQ(saved.error(), c.error);
    EXPECT_EQ(read(file()), "old");
    EXPECT_TRUE(save_qr_state(app, "after").ok());
    EXPECT_EQ(read(file()), "after");
  }
}

// What sits at the state file's names is refused unless it is a regular file: nothing is
// written through a link, and nothing waits for the other end of a FIFO.
TEST_F(StateFile, OddFilesAtTheStateNamesAreRefusedAtOnce) {
  const fs::path outside = base_ / "elsewhere.txt";
  struct Case {
    const char* what;
    std::function<void()> make;
    const char* command;
    std::string answer;
    fs::path left;  // what stays at its name, untouched
  };
  const Case cases[] = {
      {"a FIFO at the temporary name", [&] { ASSERT_EQ(::mkfifo(tmp().c_str(), 0600), 0); }, "save_qr_state",
       std::string(kNotARegularFile), tmp()},
      {"a FIFO at the state file", [&] { ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0); }, "load_qr_state",
       std::string(kNotARegularFile), file()},
      {"a link at the temporary name", [&] { fs::create_symlink(outside, tmp()); }, "save_qr_state",
       os_error_text(ELOOP), tmp()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir());
    fs::create_directories(dir());
    write(outside, "not ours");
    c.make();
    std::tuple<bool, bool, Json> answer;
    // A FIFO opened for both ends lets a waiting open of the other one go on.
    test::finishes(
        [&] {
          answer = call(c.command, Json{{"contents", "new"}});
        },
        [&] { ::close(::open(c.left.c_str(), O_RDWR | O_NONBLOCK)); });
    auto [handled, ok, text] = answer;
    EXPECT_FALSE(ok);
    EXPECT_EQ(text, c.answer);
    EXPECT_TRUE(fs::is_symlink(c.left) || fs::is_fifo(c.left));
    EXPECT_EQ(read(outside), "not ours");
    EXPECT_FALSE(fs::is_regular_file(file()));
  }
}

// Another running copy that never lets go of the temporary file: the save gives up after the
// lock's wait with a clear answer, takes nothing of the holder's, and saves once it is free.
TEST_F(StateFile, ALockThatIsNeverLetGoEndsTheSaveAfterItsWait) {
  app_.lock_wait = std::make_shared<StateLockWait>(std::chrono::milliseconds(200));
  ASSERT_TRUE(save_qr_state(app_, "old").ok());
  int holder = ::open(tmp().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);
  ASSERT_EQ(::write(holder, "half", 4), 4);
  for (int save = 0; save < 3; ++save) {
    Status saved = ok_status();
    test::finishes([&] { saved = save_qr_state(app_, "new"); }, [&] { ::flock(holder, LOCK_UN); });
    EXPECT_EQ(saved.error(), kStateLockedText) << "save " << save;
  }
  EXPECT_EQ(read(tmp()), "half");
  EXPECT_EQ(read(file()), "old");
  ::close(holder);
  EXPECT_TRUE(save_qr_state(app_, "new").ok());
  EXPECT_EQ(read(file()), "new");
}

// The first save that meets a held lock waits; those right behind it try once.
TEST(StateLockWait, WaitsOnceForABurstOfSaves) {
  using namespace std::chrono_literals;
  StateLockWait wait(1h);
  const auto before = std::chrono::steady_clock::now();
  EXPECT_GE(wait.deadline(), before + 1h);
  wait.gave_up();
  const auto right_behind = wait.deadline();
  EXPECT_LE(right_behind, std::chrono::steady_clock::now());
  // Once the wait has passed since the give-up, the next save waits again.
  StateLockWait short_wait(1ms);
  short_wait.gave_up();
  std::this_thread::sleep_for(5ms);
  const auto now = std::chrono::steady_clock::now();
  EXPECT_GT(short_wait.deadline(), now);
}

TEST(StateFilePath, FollowsTheXdgDataFolder) {
  const char* old_xdg = std::getenv("XDG_DATA_HOME");
  std::string saved = old_xdg ? old_xdg : "";
  std::string saved_home = std::getenv("HOME") ? std::getenv("HOME") : "";
  fs::path base = fs::temp_directory_path() / ("velkora-xdg-" + std::to_string(::getpid()));
  ::setenv("XDG_DATA_HOME", base.c_str(), 1);
  AppHandle app{"app.velkora.qr", user_data_folder, platform_file_env()};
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
