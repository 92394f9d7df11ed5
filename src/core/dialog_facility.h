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

  // Shows a dialog of the shell's own in its turn: `show` gets the function to call, once,
  // when that dialog is gone.
  using Show = std::function<void(std::function<void()> gone)>;
  void take_turn(Show show);
  // True while a dialog is shown or waits for its turn.
  bool busy() const { return showing_ || !waiting_.empty(); }

 private:
  void show_next();

  DialogBackend& native_;
  std::deque<Show> waiting_;
  bool showing_ = false;
  bool in_show_next_ = false;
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
