// The dialog facility ("dialog"): save and open dialogs and message dialogs, shown by a
// window-shell backend. A picked path enters the file scope before the page hears of it.
#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/facility.h"
#include "core/file_scope.h"

namespace velkora {

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;
};

struct SaveDialogOptions {
  std::string title;
  std::string default_path;  // a file name, or a path whose folder the dialog opens in
  std::vector<FileFilter> filters;
};

struct OpenDialogOptions {
  std::string title;
  std::vector<FileFilter> filters;
  bool multiple = false;
  bool directory = false;
};

enum class MessageKind { kInfo, kWarning, kError };

struct MessageDialogOptions {
  std::string message;
  std::string title;
  MessageKind kind = MessageKind::kInfo;
};

// The native dialogs of one window shell. Each call answers its callback exactly once,
// on the shell's main thread, without blocking the caller.
class DialogBackend {
 public:
  virtual ~DialogBackend() = default;
  virtual void save(const SaveDialogOptions& options, std::function<void(std::optional<std::string>)> done) = 0;
  virtual void open(const OpenDialogOptions& options, std::function<void(std::vector<std::string>)> done) = 0;
  virtual void message(const MessageDialogOptions& options, std::function<void()> done) = 0;
  // Closes the dialog of this backend that is on screen, if any, as its cancel button
  // would: it answers what a cancel answers.
  virtual void close_shown() = 0;
};

// Keeps a window to one file or message dialog at a time: a dialog asked for while another is
// shown or waiting waits its turn, in the order asked, and is shown once the one before it is
// gone. Main thread only; it must outlive every dialog it shows.
class DialogTurns final : public DialogBackend {
 public:
  explicit DialogTurns(DialogBackend& native) : native_(native) {}
  void save(const SaveDialogOptions& options, std::function<void(std::optional<std::string>)> done) override;
  void open(const OpenDialogOptions& options, std::function<void(std::vector<std::string>)> done) override;
  void message(const MessageDialogOptions& options, std::function<void()> done) override;
  void close_shown() override { native_.close_shown(); }

  // Shows a dialog of `native`'s in its turn: `show` gets the function to call, once, when
  // that dialog is gone. `cancel` answers it as its cancel button would, for a dialog that
  // is never shown.
  using Show = std::function<void(std::function<void()> gone)>;
  void take_turn(Show show, std::function<void()> cancel);
  // True while a dialog is shown or waits for its turn.
  bool busy() const { return showing_ || !waiting_.empty(); }

  // Answers every waiting dialog as cancelled without showing it, then closes the one on
  // screen as cancelled. Answers how many were never shown.
  std::size_t cancel_all();
  // The window is going: cancel_all, and from now on every dialog asked for is answered as
  // cancelled at once. `then` runs once no dialog is on screen any more.
  void end(std::function<void()> then);

 private:
  struct Turn {
    Show show;
    std::function<void()> cancel;
  };
  void show_next();
  void run_after_end();

  DialogBackend& native_;
  std::deque<Turn> waiting_;
  bool showing_ = false;
  bool in_show_next_ = false;
  bool ended_ = false;
  std::vector<std::function<void()>> after_end_;  // waiting for the shown dialog to go
};

class DialogFacility final : public Facility {
 public:
  // `product_name` titles message dialogs that name no title of their own.
  DialogFacility(DialogBackend& backend, FileScope& scope, std::string product_name)
      : backend_(backend), scope_(scope), product_name_(std::move(product_name)) {}
  bool offers(std::string_view command) const override;
  void handle(std::string_view command, CallArgs args, Responder reply) override;

 private:
  DialogBackend& backend_;
  FileScope& scope_;
  std::string product_name_;
};

}  // namespace velkora
