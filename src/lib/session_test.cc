#include "lib/session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <optional>

#include "core/test_files.h"

namespace velkora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Stands in for a backend: answer scripts are recorded, main-thread work is queued until the
// test runs it, as the backend's event loop would.
class FakePort final : public SessionPort {
 public:
  std::vector<std::string> scripts;

  void run_script(const std::string& script) override { scripts.push_back(script); }
  void post_to_main(std::function<void()> job) override {
    std::lock_guard<std::mutex> lock(mutex_);
    jobs_.push_back(std::move(job));
    wake_.notify_one();
  }
  // Runs queued main-thread work until `done` holds; false when `wait` passes without.
  bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds wait = 10s) {
    const auto end = std::chrono::steady_clock::now() + wait;
    while (!done()) {
      std::function<void()> job;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!wake_.wait_until(lock, end, [this] { return !jobs_.empty(); })) return false;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
};

// Save dialogs that pick `picked` at once.
class PickingDialogs final : public DialogBackend {
 public:
  std::string picked;
  std::vector<std::string> asked;  // the titles of the save dialogs shown
  void save(const SaveDialogOptions& o, std::function<void(std::optional<std::string>)> done) override {
    asked.push_back(o.title);
    done(picked);
  }
  void open(const OpenDialogOptions&, std::function<void(std::vector<std::string>)> done) override { done({}); }
  void message(const MessageDialogOptions&, std::function<void()> done) override { done(); }
  void close_shown() override {}
};

constexpr const char* kPage = "velkora://localhost/index.html";

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test::fresh_test_dir("velkora-session-");
    dialogs_.picked = (dir_ / "QR-Codes_Archiv.zip").string();
    session_.page_committed();
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A message as the page's call machinery posts it.
  std::string call(const std::string& cmd, const Json& payload, std::uint64_t id, const std::string& key) {
    return Json{{"cmd", cmd}, {"callback", id}, {"error", id + 1}, {"key", key}, {"payload", payload}}.dump();
  }
  void send(const std::string& cmd, const Json& payload, std::uint64_t id) {
    session_.message(call(cmd, payload, id, session_.call_key()), kPage);
  }
  // The answer script for page-side callback `id`, once it has run.
  std::string settle(std::uint64_t id) {
    const std::string head = "window.__velkoraIpc.settle(" + std::to_string(id) + ",";
    std::string found;
    port_.pump_until([&] {
      for (const std::string& s : port_.scripts) {
        if (s.rfind(head, 0) == 0) found = s;
      }
      return !found.empty();
    });
    return found;
  }
  std::string state_text() { return test::read_bytes(dir_ / "app.velkora.qr" / "qr-state.json"); }

  fs::path dir_;
  PermissionAuthority authority_ = PermissionAuthority::resolved();
  FakePort port_;
  PickingDialogs dialogs_;
  std::vector<std::string> logged_;
  FaultyFileEnv files_;  // no faults unless a test sets them
  Session session_{
      port_, SessionSetup{.authority = authority_,
                          .app = AppHandle{"app.velkora.qr", [this] { return std::optional<fs::path>(dir_); }, files_},
                          .commands = dispatch_command,
                          .facilities = {"dialog", "fs"},
                          .dialogs = &dialogs_,
                          .product_name = "Velkora QR",
                          .log = [this](const std::string& t) { logged_.push_back(t); }}};
};

TEST_F(SessionTest, ClosingCarriesOutEveryCallAlreadyReceivedInOrder) {
  send("plugin:dialog|save", Json::object(), 1);
  ASSERT_EQ(settle(1), settle_script(1, Json(dialogs_.picked)));
  send("plugin:fs|open", {{"path", dialogs_.picked}}, 3);
  ASSERT_EQ(settle(3), "window.__velkoraIpc.settle(3, \"1\");");

  // Nothing below is answered before the window goes: a large save, the pieces of a file,
  // and saves of the state sent one behind the other.
  std::string expected;
  for (int i = 0; i < 8; ++i) {
    Bytes piece(64 * 1024, static_cast<unsigned char>('a' + i));
    expected.append(piece.begin(), piece.end());
    send("plugin:fs|write", {{"rid", 1}, {"data", piece}}, 10 + 2 * i);
  }
  send("plugin:resources|close", {{"rid", 1}}, 40);
  send("save_qr_state", {{"contents", std::string(4 << 20, 'x')}}, 50);
  send("save_qr_state", {{"contents", "{\"last\":true}"}}, 52);
  const size_t answered = port_.scripts.size();
  session_.close();

  EXPECT_EQ(state_text(), "{\"last\":true}");
  EXPECT_EQ(test::read_bytes(dialogs_.picked), expected);
  // The page is gone: nothing more runs in it, and later messages are ignored.
  send("save_qr_state", {{"contents", "after"}}, 60);
  port_.pump_until([] { return false; }, 300ms);
  EXPECT_EQ(port_.scripts.size(), answered);
  EXPECT_EQ(state_text(), "{\"last\":true}");
}

TEST_F(SessionTest, AnswersForAnEarlierPageNeverReachTheNextOne) {
  send("plugin:dialog|save", Json::object(), 1);
  settle(1);
  send("plugin:fs|open", {{"path", dialogs_.picked}}, 3);
  ASSERT_EQ(settle(3), "window.__velkoraIpc.settle(3, \"1\");");
  port_.scripts.clear();

  // The old page's calls are still carried out, but their ids restart in the new page.
  send("plugin:fs|write", {{"rid", 1}, {"data", Bytes{79, 75}}}, 1);
  send("load_qr_state", Json::object(), 3);
  send("plugin:dialog|message", {{"message", "Vorlage gespeichert."}}, 5);
  send("plugin:resources|close", {{"rid", 1}}, 7);
  session_.page_committed();
  send("load_qr_state", Json::object(), 7);
  // Behind the old page's file write on the same worker: once this is answered, so is that.
  send("plugin:fs|write", {{"rid", 99}, {"data", Bytes{}}}, 9);
  EXPECT_EQ(settle(7), "window.__velkoraIpc.settle(7, \"null\");");
  EXPECT_EQ(settle(10), "window.__velkoraIpc.settle(10, \"\\\"resource id 99 is invalid\\\"\");");
  EXPECT_EQ(port_.scripts.size(), 2u);
  EXPECT_EQ(test::read_bytes(dialogs_.picked), "OK");
}

// Dialogs that an earlier page asked for and that reach the main thread after the new page
// has been committed are never shown: their pick would enter the scope for nobody.
TEST_F(SessionTest, DialogsOfAnEarlierPageAreDroppedAfterTheCommit) {
  for (int i = 0; i < 5; ++i) send("plugin:dialog|save", {{"title", "alt " + std::to_string(i)}}, 1 + 2 * i);
  session_.page_committed();
  send("plugin:dialog|save", {{"title", "neu"}}, 1);
  EXPECT_EQ(settle(1), settle_script(1, Json(dialogs_.picked)));
  EXPECT_EQ(dialogs_.asked, std::vector<std::string>{"neu"});
  EXPECT_EQ(port_.scripts.size(), 1u);
  ASSERT_EQ(logged_.size(), 5u);
  EXPECT_EQ(logged_[0], "Velkora QR: dropped a dialog that an earlier page asked for: plugin:dialog|save");
}

// The names of the files in `dir`: the picked ones and any temporary file left beside them.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
    if (e.is_regular_file()) names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// How many descriptors of this process refer to files in `dir`.
int descriptors_in(const fs::path& dir) {
  int n = 0;
  std::error_code error;
  for (const fs::directory_entry& fd : fs::directory_iterator("/proc/self/fd", error)) {
    if (fs::read_symlink(fd.path(), error).parent_path() == dir) ++n;
  }
  return n;
}

TEST_F(SessionTest, AReloadClosesTheFilesTheEarlierPageOpened) {
  send("plugin:dialog|save", Json::object(), 1);
  settle(1);
  // The earlier page holds as many files open as it may; the first of them is written.
  std::uint64_t id = 3;
  for (std::size_t i = 0; i < kMaxOpenFiles; ++i, id += 2) {
    send("plugin:fs|open", {{"path", dialogs_.picked}}, id);
    ASSERT_EQ(settle(id), settle_script(id, Json(i + 1)));
  }
  send("plugin:fs|write", {{"rid", 1}, {"data", Bytes{79, 75}}}, id);
  ASSERT_EQ(settle(id), settle_script(id, Json(2)));
  ASSERT_EQ(descriptors_in(dir_), static_cast<int>(kMaxOpenFiles));

  session_.page_committed();
  port_.scripts.clear();
  // The new page reaches no file of the old one, and may open files of its own.
  send("plugin:fs|write", {{"rid", 1}, {"data", Bytes{33}}}, 1001);
  ASSERT_TRUE(port_.pump_until([this] { return !port_.scripts.empty(); }));
  EXPECT_EQ(port_.scripts, std::vector<std::string>{settle_script(1002, Json("resource id 1 is invalid"))});
  EXPECT_EQ(descriptors_in(dir_), 0);
  EXPECT_EQ(names_in(dir_), std::vector<std::string>{}) << "never finished, so nothing under the picked name";
  send("plugin:fs|open", {{"path", dialogs_.picked}}, 1003);
  EXPECT_EQ(settle(1003), settle_script(1003, Json(kMaxOpenFiles + 1)));
}

// A page that goes (a new document, its content process ended) with files still open: the
// calls it sent first are carried out, so a close already sent finishes its file; the others
// are dropped, their picked names left as they were, and reported in the order opened. The
// window's close drops them the same way.
TEST_F(SessionTest, FilesLeftOpenByAPageThatWentAreDroppedAndReported) {
  std::uint64_t rid = 1;  // ids are never handed out again, not even to a new document
  for (const bool window_closes : {false, true}) {
    SCOPED_TRACE(window_closes ? "the window closes" : "a new document");
    const std::string names[] = {"Zweiter Versuch.zip", "fertig.png", "Straße 1.svg"};
    std::uint64_t id = 101;
    const std::uint64_t first = rid;
    port_.scripts.clear();
    for (const std::string& name : names) {
      dialogs_.picked = (dir_ / name).string();
      send("plugin:dialog|save", Json::object(), id);
      settle(id);
      send("plugin:fs|open", {{"path", dialogs_.picked}}, id + 2);
      ASSERT_EQ(settle(id + 2), settle_script(id + 2, Json(rid++)));
      id += 4;
    }
    std::ofstream(dir_ / names[2], std::ios::binary) << "older";
    for (std::uint64_t r = first; r < rid; ++r) send("plugin:fs|write", {{"rid", r}, {"data", Bytes{79, 75}}}, id++);
    send("plugin:resources|close", {{"rid", first + 1}}, id++);

    std::optional<std::vector<UnsavedFile>> reported;
    if (window_closes) {
      session_.close();
    } else {
      session_.page_committed([&](std::vector<UnsavedFile> files) { reported = std::move(files); });
      ASSERT_TRUE(port_.pump_until([&] { return reported.has_value(); }));
      EXPECT_EQ(*reported, (std::vector<UnsavedFile>{{(dir_ / names[0]).string()}, {(dir_ / names[2]).string()}}));
    }
    EXPECT_EQ(names_in(dir_), (std::vector<std::string>{names[2], names[1]}));
    EXPECT_EQ(test::read_bytes(dir_ / names[1]), "OK");
    EXPECT_EQ(test::read_bytes(dir_ / names[2]), "older");
    EXPECT_EQ(descriptors_in(dir_), 0);
    fs::remove(dir_ / names[1]);
    fs::remove(dir_ / names[2]);
  }
}

// A page that went left unsaved the files it still had open and the paths picked in its save
// dialogs that it sent no write for; each is reported once, by the name the user knows it by,
// and only at the commit that ended that page.
TEST_F(SessionTest, WhatAPageThatWentLeftUnsavedIsReportedOncePerFileByItsReadableName) {
  std::uint64_t id = 1;
  // Picks `name` in a save dialog and answers the name the page got for it.
  auto pick = [&](const std::string& name) {
    dialogs_.picked = (dir_ / name).string();
    send("plugin:dialog|save", Json::object(), id);
    settle(id);
    id += 2;
    return session_.scope().allow_picked_path(dialogs_.picked);
  };
  auto open = [&](const std::string& page_name) {
    send("plugin:fs|open", {{"path", page_name}}, id);
    settle(id);
    id += 2;
  };
  auto commit = [&] {
    std::optional<std::vector<UnsavedFile>> reported;
    session_.page_committed([&](std::vector<UnsavedFile> files) { reported = std::move(files); });
    EXPECT_TRUE(port_.pump_until([&] { return reported.has_value(); }));
    port_.scripts.clear();
    id = 1;
    std::vector<std::string> names;
    for (const UnsavedFile& file : reported.value_or(std::vector<UnsavedFile>{{"(nothing reported)"}})) {
      names.push_back(file.cut_short ? "cut short: " + file.name : file.name);
    }
    return names;
  };

  const std::string not_utf8 = pick("M\xF6hre.png");
  open(not_utf8);
  open(not_utf8);
  const std::string second = pick("zweite.png");
  open(second);
  send("plugin:fs|write", {{"rid", 3}, {"data", Bytes{79, 75}}}, id);
  settle(id);
  id += 2;
  send("plugin:fs|write_file", {{"path", pick("ganz.png")}, {"data", Bytes{1, 2, 3}}}, id);
  const std::string unwritten = pick("nie geschrieben.png");
  EXPECT_EQ(commit(), (std::vector<std::string>{(dir_ / "M\xEF\xBF\xBDhre.png").string(), second, unwritten}));
  EXPECT_EQ(names_in(dir_), std::vector<std::string>{"ganz.png"});

  // The next page's own pick is its own: reported at the commit that ends it, not before.
  const std::string next = pick("neu.png");
  EXPECT_EQ(commit(), std::vector<std::string>{next});
  EXPECT_EQ(commit(), std::vector<std::string>{});

  // A file with a second name is written in place, so a page that goes mid-write has changed
  // it: that file is reported as cut short, once, however often it was opened.
  std::ofstream(dir_ / "verlinkt.png", std::ios::binary) << "older";
  fs::create_hard_link(dir_ / "verlinkt.png", dir_ / "zweiter Name.png");
  const std::string linked = pick("verlinkt.png");
  open(linked);
  send("plugin:fs|write", {{"rid", 4}, {"data", Bytes{79, 75}}}, id);
  settle(id);
  id += 2;
  open(linked);
  EXPECT_EQ(commit(), std::vector<std::string>{"cut short: " + linked});
  // The second open emptied it again: the file holds what its writes left, not its old bytes.
  EXPECT_EQ(test::read_bytes(dir_ / "zweiter Name.png"), "");
}

// The file operations of the session's setup carry the state saves and the page's file
// writes alike: a full disk there reaches both.
TEST_F(SessionTest, StateSavesAndFileWritesUseTheFilesOfTheSetup) {
  send("plugin:dialog|save", Json::object(), 1);
  settle(1);
  files_.space_left = 0;
  send("save_qr_state", {{"contents", "{}"}}, 3);
  send("plugin:fs|write_file", {{"path", dialogs_.picked}, {"data", Bytes{1, 2, 3}}}, 5);
  EXPECT_EQ(settle(4), settle_script(4, Json(os_error_text(ENOSPC))));
  EXPECT_EQ(settle(6), settle_script(6, Json(write_failed(dialogs_.picked, os_error_text(ENOSPC)))));
  EXPECT_FALSE(fs::exists(dir_ / "app.velkora.qr" / "qr-state.json"));
  EXPECT_FALSE(fs::exists(dir_ / "app.velkora.qr" / "qr-state.json.tmp"));
}

TEST_F(SessionTest, RefusedMessagesAreAnsweredOnlyWithTheRightKey) {
  const std::string key = session_.call_key();
  std::string wrong = key;
  wrong[0] = wrong[0] == '0' ? '1' : '0';
  const std::string save = R"("cmd":"save_qr_state","callback":1001,"error":1002,)";
  struct Case {
    const char* name;
    std::string text;
    const char* answer;  // to the error id 1002; null: none
  };
  const Case cases[] = {
      {"half an emoji", "{" + save + R"("key":")" + key + R"(","payload":{"contents":"Filiale \ud83d"}})",
       "malformed call message"},
      {"broken after its ids", "{" + save + R"("key":")" + key + R"(","payload":{"contents":}})",
       "malformed call message"},
      {"cut short before its ids", R"({"cmd":"save_qr_state","key":")" + key + R"(","payload":{"contents":"x")",
       nullptr},
      {"no key", "{" + save + R"("payload":{"contents":"x"}})", nullptr},
      {"a wrong key", "{" + save + R"("key":")" + wrong + R"(","payload":{"contents":"x"}})", nullptr},
      {"a wrong key and half an emoji", "{" + save + R"("key":")" + wrong + R"(","payload":{"contents":"\ud83d"}})",
       nullptr},
  };
  std::uint64_t probe = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    port_.scripts.clear();
    logged_.clear();
    session_.message(c.text, kPage);
    // A correct call behind it: once that is answered, the refused one has been dealt with.
    send("load_qr_state", Json::object(), probe);
    ASSERT_FALSE(settle(probe).empty());
    std::vector<std::string> expected;
    if (c.answer) expected.push_back(settle_script(1002, Json(c.answer)));
    expected.push_back(settle_script(probe, Json()));
    probe += 2;
    EXPECT_EQ(port_.scripts, expected);
    ASSERT_EQ(logged_.size(), 1u);
    EXPECT_EQ(logged_[0].rfind("Velkora QR: refused a script call: ", 0), 0u) << logged_[0];
  }
  EXPECT_FALSE(fs::exists(dir_ / "app.velkora.qr" / "qr-state.json"));
}

}  // namespace
}  // namespace velkora
