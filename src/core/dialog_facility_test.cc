#include "core/dialog_facility.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <filesystem>

#include "core/file_facility.h"
#include "core/test_files.h"

namespace velkora {
namespace {

// Answers each dialog with what the test set, and records what it was asked.
class FakeDialogs final : public DialogBackend {
 public:
  std::optional<std::string> save_answer;
  std::vector<std::string> open_answer;
  SaveDialogOptions last_save;
  MessageDialogOptions last_message;
  std::function<void()> close_message;

  void save(const SaveDialogOptions& o, std::function<void(std::optional<std::string>)> done) override {
    last_save = o;
    done(save_answer);
  }
  void open(const OpenDialogOptions&, std::function<void(std::vector<std::string>)> done) override {
    done(open_answer);
  }
  void message(const MessageDialogOptions& o, std::function<void()> done) override {
    last_message = o;
    close_message = std::move(done);
  }
  void close_shown() override {
    if (close_message) std::exchange(close_message, nullptr)();
  }
};

struct Answer {
  bool ok = false;
  Json value = "unanswered";
};

class Dialogs : public ::testing::Test {
 protected:
  Answer call(const char* command, Json args) {
    Answer a;
    dialog_.handle(command, std::move(args), Responder([&, this](bool ok, const Json& v) {
                     a = {ok, v};
                     // At the moment of the answer the pick must already be writable.
                     if (ok && v.is_string()) picked_was_allowed_ = bool(scope_.check_file_path(v.get<std::string>()));
                   }));
    return a;
  }

  FakeDialogs backend_;
  FileScope scope_;
  DialogFacility dialog_{backend_, scope_, "Velkora QR"};
  bool picked_was_allowed_ = false;
  std::string picked_ = (std::filesystem::temp_directory_path() / "velkora-picked.png").string();
};

TEST_F(Dialogs, SaveEntersThePickIntoTheScopeBeforeAnswering) {
  backend_.save_answer = picked_;
  Answer a = call("save", {{"title", "Datei speichern"},
                           {"defaultPath", "QR-Code.png"},
                           {"filters", {{{"name", "PNG"}, {"extensions", {"png"}}}}}});
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.value, picked_);
  EXPECT_TRUE(picked_was_allowed_);
  EXPECT_EQ(backend_.last_save.title, "Datei speichern");
  EXPECT_EQ(backend_.last_save.default_path, "QR-Code.png");
  ASSERT_EQ(backend_.last_save.filters.size(), 1u);
  EXPECT_EQ(backend_.last_save.filters[0].name, "PNG");
  EXPECT_EQ(backend_.last_save.filters[0].extensions, std::vector<std::string>{"png"});
}

TEST_F(Dialogs, CancelledSaveAnswersNullAndAllowsNothing) {
  backend_.save_answer.reset();
  Answer a = call("save", {{"title", "Datei speichern"}, {"defaultPath", "QR-Code.png"}});
  EXPECT_TRUE(a.ok);
  EXPECT_TRUE(a.value.is_null());
  EXPECT_FALSE(scope_.check_file_path(picked_));
}

TEST_F(Dialogs, OpenAllowsEveryPick) {
  std::string second = (std::filesystem::temp_directory_path() / "velkora-second.csv").string();
  backend_.open_answer = {picked_, second};
  Answer many = call("open", {{"multiple", true}});
  EXPECT_EQ(many.value, Json({picked_, second}));
  EXPECT_TRUE(scope_.check_file_path(second));
  Answer one = call("open", Json::object());
  EXPECT_EQ(one.value, picked_);
}

TEST_F(Dialogs, MessageIsTitledWithTheProductNameAndAnswersWhenClosed) {
  Answer a = call("message", {{"message", "Vorlage gespeichert."}});
  EXPECT_EQ(backend_.last_message.message, "Vorlage gespeichert.");
  EXPECT_EQ(backend_.last_message.title, "Velkora QR");
  EXPECT_EQ(a.value, "unanswered");
  backend_.close_message();
  EXPECT_TRUE(a.ok);
  EXPECT_TRUE(a.value.is_null());
}

// A folder named in Latin-1 (not UTF-8), as older file systems and archives leave them.
TEST_F(Dialogs, EveryPickCanBeWrittenWhateverItsEncoding) {
  namespace fs = std::filesystem;
  const fs::path base = test::fresh_test_dir("velkora-pick-");
  const fs::path folders[] = {base / "caf\xE9", base / "caf\xE8", base / "caf\xEF\xBF\xBD"};  // é, è, and a real U+FFFD
  for (const fs::path& f : folders) fs::create_directory(f);
  ResourceTable resources;
  FileFacility files{scope_, resources, platform_file_env()};
  std::vector<std::string> page_names;
  for (const fs::path& f : folders) {
    backend_.save_answer = (f / "QR-Code.png").string();
    Answer a = call("save", {{"title", "Datei speichern"}});
    ASSERT_TRUE(a.ok && a.value.is_string()) << a.value;
    // What the page holds: the answer after its trip as JSON text, which carries only Unicode.
    page_names.push_back(Json::parse(a.value.dump(-1, ' ', true, Json::error_handler_t::replace)).get<std::string>());
  }
  EXPECT_EQ(page_names[2], backend_.save_answer);  // a UTF-8 pick reaches the page as it is
  for (size_t i = 0; i < page_names.size(); ++i) {
    Answer w;
    files.handle("write_file", Json{{"path", page_names[i]}, {"data", {static_cast<int>('0' + i)}}},
                 Responder([&](bool ok, const Json& v) {
                   w = {ok, v};
                 }));
    EXPECT_TRUE(w.ok) << i << ": " << w.value;
  }
  for (size_t i = 0; i < page_names.size(); ++i) {
    EXPECT_EQ(test::read_bytes(folders[i] / "QR-Code.png"), std::string(1, static_cast<char>('0' + i))) << i;
  }
  backend_.open_answer = {(folders[0] / "QR-Code.png").string(), (folders[1] / "QR-Code.png").string()};
  EXPECT_EQ(call("open", {{"multiple", true}}).value, Json({page_names[0], page_names[1]}));
  fs::remove_all(base);
}

TEST_F(Dialogs, BadArguments) {
  const std::pair<Json, std::string> cases[] = {
      {{{"title", 3}},
       "invalid args `title` for command `save`: wrong type: found integer `3` where a string is expected"},
      {{{"filters", "png"}},
       "invalid args `filters` for command `save`: wrong type: found string \"png\" where a list of filters is "
       "expected"},
      {{{"filters", {{{"name", "PNG"}, {"extensions", {1}}}}}},
       "invalid args `filters` for command `save`: wrong type: found integer `1` where an extension is expected"},
  };
  for (const auto& [args, text] : cases) {
    Answer a = call("save", args);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value, text);
  }
  EXPECT_EQ(call("message", Json::object()).value,
            "invalid args `message` for command `message`: command message missing required key message");
}

// Keeps every dialog on screen until the test closes it, and records what was shown. With
// `answer_at_once`, a dialog is answered while it is being shown, as a backend may.
class HeldDialogs final : public DialogBackend {
 public:
  std::vector<std::string> shown;
  bool answer_at_once = false;
  bool close_later = false;  // close_shown() only asks; the test then closes it
  int closes_asked = 0;
  int depth = 0, deepest = 0;  // dialogs being shown, one inside another

  void save(const SaveDialogOptions& o, std::function<void(std::optional<std::string>)> done) override {
    show(
        "save " + o.title, [done] { done("/picked/Tabelle.csv"); }, [done] { done(std::nullopt); });
  }
  void open(const OpenDialogOptions& o, std::function<void(std::vector<std::string>)> done) override {
    show(
        "open " + o.title, [done] { done({"/picked/Tabelle.csv"}); }, [done] { done({}); });
  }
  void message(const MessageDialogOptions& o, std::function<void()> done) override {
    show("message " + o.message, done, done);
  }
  void close_shown() override {
    ++closes_asked;
    if (!close_later && !on_screen_.empty()) cancel_oldest();
  }
  std::size_t on_screen() const { return on_screen_.size(); }
  void close_oldest() { take_oldest().accept(); }
  void cancel_oldest() { take_oldest().cancel(); }

 private:
  struct Shown {
    std::function<void()> accept, cancel;
  };
  Shown take_oldest() {
    Shown oldest = std::move(on_screen_.front());
    on_screen_.pop_front();
    return oldest;
  }
  void show(std::string what, std::function<void()> accept, std::function<void()> cancel) {
    shown.push_back(std::move(what));
    ++depth;
    deepest = std::max(deepest, depth);
    if (answer_at_once) {
      accept();
    } else {
      on_screen_.push_back({std::move(accept), std::move(cancel)});
    }
    --depth;
  }
  std::deque<Shown> on_screen_;
};

// Forty clicks on a download link stacked 29 dialogs and 200 script calls 124, one above the other.
TEST(DialogTurns, ShowsOneDialogAtATimeInTheOrderAsked) {
  HeldDialogs native;
  DialogTurns turns(native);
  std::vector<std::string> answered;
  EXPECT_FALSE(turns.busy());
  turns.save({"Datei speichern", "Tabelle.csv", {}}, [&](std::optional<std::string> p) { answered.push_back(*p); });
  turns.message({"Vorlage gespeichert.", "Velkora QR"}, [&] { answered.push_back("message"); });
  turns.take_turn(
      [&](std::function<void()> gone) {
        native.message({"Vorlage wirklich löschen?", "Velkora QR"}, [&answered, gone] {
          answered.push_back("question");
          gone();
        });
      },
      [] { ADD_FAILURE() << "the question was cancelled"; });
  turns.open({"Tabelle öffnen", {}, false, false}, [&](std::vector<std::string>) { answered.push_back("open"); });
  const std::vector<std::string> order = {"save Datei speichern", "message Vorlage gespeichert.",
                                          "message Vorlage wirklich löschen?", "open Tabelle öffnen"};
  for (std::size_t i = 0; i < order.size(); ++i) {
    SCOPED_TRACE(order[i]);
    EXPECT_TRUE(turns.busy());
    EXPECT_EQ(native.on_screen(), 1u);
    EXPECT_EQ(native.shown, std::vector<std::string>(order.begin(), order.begin() + i + 1));
    EXPECT_EQ(answered.size(), i);
    native.close_oldest();
  }
  EXPECT_EQ(answered, (std::vector<std::string>{"/picked/Tabelle.csv", "message", "question", "open"}));
  EXPECT_FALSE(turns.busy());
  EXPECT_EQ(native.on_screen(), 0u);

  // Free again: the next dialog is shown at once.
  turns.message({"Fertig.", "Velkora QR"}, [] {});
  EXPECT_EQ(native.on_screen(), 1u);
}

TEST(DialogTurns, ADialogGoneBeforeItsShowReturnsLetsTheNextOneIn) {
  FakeDialogs native;  // answers save and open at once
  DialogTurns turns(native);
  int answers = 0;
  for (int i = 0; i < 10000; ++i) turns.save({}, [&](std::optional<std::string>) { ++answers; });
  EXPECT_EQ(answers, 10000);
  EXPECT_FALSE(turns.busy());
  // A turn ended twice ends once: the dialog after it is not shown early.
  std::function<void()> end_first;
  turns.take_turn([&](std::function<void()> gone) { end_first = gone; }, [] {});
  turns.take_turn(
      [&](std::function<void()>) {
        end_first();
        ++answers;
      },
      [] {});
  end_first();
  EXPECT_EQ(answers, 10001);
  EXPECT_TRUE(turns.busy());  // the second one is shown and never ended
}

// Each dialog behind a held one is answered while it is shown; the next one is shown after
// that show has returned, not inside it, however many there are.
TEST(DialogTurns, DialogsAnsweredWhileShownAreShownOneAfterAnother) {
  HeldDialogs native;
  DialogTurns turns(native);
  int answers = 0;
  turns.save({"Datei speichern", "", {}}, [&](std::optional<std::string>) { ++answers; });
  native.answer_at_once = true;
  for (int i = 0; i < 1000; ++i) turns.save({}, [&](std::optional<std::string>) { ++answers; });
  EXPECT_EQ(answers, 0);
  native.close_oldest();
  EXPECT_EQ(answers, 1001);
  EXPECT_EQ(native.deepest, 1);
  EXPECT_FALSE(turns.busy());
}

// What each kind of dialog answers when it ends as cancelled, shown or not.
struct Asked {
  std::vector<std::string> answers;
  void ask_each_kind(DialogTurns& turns) {
    turns.save({"Datei speichern", "QR-Code.png", {}},
               [this](std::optional<std::string> p) { answers.push_back("save " + p.value_or("null")); });
    turns.open({"Vorlagen importieren", {}, false, false},
               [this](std::vector<std::string> p) { answers.push_back("open " + (p.empty() ? "none" : p[0])); });
    turns.take_turn([](std::function<void()>) { ADD_FAILURE() << "a question was shown"; },
                    [this] { answers.push_back("question cancelled"); });
    turns.message({"Vorlage gespeichert.", "Velkora QR"}, [this] { answers.push_back("message closed"); });
  }
};
const std::vector<std::string> kAllCancelled = {"save null", "open none", "question cancelled", "message closed"};

// The window is going: the dialog on screen closes as its cancel button would, those waiting
// are answered the same way without being shown, and so is every one asked for later. The
// window closes only once no dialog is on screen, also when the toolkit takes its time.
TEST(DialogTurns, EndingCancelsEveryDialogAndClosesOnceNoneIsOnScreen) {
  for (bool close_later : {false, true}) {
    SCOPED_TRACE(close_later ? "the toolkit closes the dialog later" : "the toolkit closes the dialog at once");
    HeldDialogs native;
    native.close_later = close_later;
    DialogTurns turns(native);
    Asked asked;
    turns.message({"Vorlage gespeichert.", "Velkora QR"}, [&] { asked.answers.push_back("shown message closed"); });
    asked.ask_each_kind(turns);
    int closed = 0;
    std::size_t answered_at_close = 0;
    turns.end([&] {
      ++closed;
      answered_at_close = asked.answers.size();
    });
    EXPECT_EQ(native.closes_asked, 1);
    if (close_later) {
      EXPECT_EQ(closed, 0) << "closed beneath a dialog";
      EXPECT_TRUE(turns.busy());
      native.cancel_oldest();
    }
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(answered_at_close, 5u);
    EXPECT_FALSE(turns.busy());
    // Asked for while the window goes: answered as cancelled at once, never shown.
    asked.ask_each_kind(turns);
    std::vector<std::string> expected = kAllCancelled;
    if (close_later) {
      expected.push_back("shown message closed");
    } else {
      expected.insert(expected.begin(), "shown message closed");
    }
    expected.insert(expected.end(), kAllCancelled.begin(), kAllCancelled.end());
    EXPECT_EQ(asked.answers, expected);
    EXPECT_EQ(native.shown, std::vector<std::string>{"message Vorlage gespeichert."});
    EXPECT_EQ(native.on_screen(), 0u);
    // A second end signal behind the first closes nothing twice.
    turns.end([&] { ++closed; });
    EXPECT_EQ(closed, 2);
    EXPECT_EQ(native.closes_asked, 1);
  }
}

// A new document: the earlier one's dialogs are dropped, the one on screen closed as
// cancelled, and the dialogs asked for after that are shown as usual.
TEST(DialogTurns, CancelAllDropsTheWaitingDialogsAndClosesTheShownOne) {
  HeldDialogs native;
  DialogTurns turns(native);
  Asked asked;
  asked.ask_each_kind(turns);
  EXPECT_EQ(turns.cancel_all(), 3u);
  EXPECT_EQ(asked.answers, kAllCancelled);
  EXPECT_EQ(native.shown, std::vector<std::string>{"save Datei speichern"});
  EXPECT_FALSE(turns.busy());
  EXPECT_EQ(turns.cancel_all(), 0u);
  EXPECT_EQ(native.closes_asked, 1) << "nothing on screen, nothing to close";

  std::optional<std::string> picked;
  turns.save({"Datei speichern", "", {}}, [&](std::optional<std::string> p) { picked = p; });
  ASSERT_EQ(native.on_screen(), 1u);
  native.close_oldest();
  EXPECT_EQ(picked, "/picked/Tabelle.csv");
}

TEST(DialogTurns, TheFacilitysCallsTakeTheirTurns) {
  HeldDialogs native;
  DialogTurns turns(native);
  FileScope scope;
  DialogFacility dialog(turns, scope, "Velkora QR");
  int answers = 0;
  for (int i = 0; i < 200; ++i) {
    dialog.handle("message", Json{{"message", "Nr. " + std::to_string(i)}}, Responder([&](bool ok, const Json& v) {
                    EXPECT_TRUE(ok && v.is_null());
                    ++answers;
                  }));
  }
  for (int i = 0; i < 200; ++i) {
    ASSERT_EQ(native.on_screen(), 1u) << i;
    EXPECT_EQ(native.shown.back(), "message Nr. " + std::to_string(i));
    native.close_oldest();
  }
  EXPECT_EQ(answers, 200);
  EXPECT_EQ(native.on_screen(), 0u);
}

}  // namespace
}  // namespace velkora
