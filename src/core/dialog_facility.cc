/*
 * Turns the page commands "save", "open" and "message" into native dialog calls, and queues one
 * window's dialogs so that only one is on screen at a time. DialogFacility::handle checks the
 * argument object, builds the options for the command and hands them to its backend; each path the
 * user picks goes through the file scope's allow_picked_path before it becomes the answer.
 * DialogTurns wraps another backend: each request becomes a Turn in waiting_, and show_next shows
 * the front one whenever showing_ is false. The gone callback handed to each show clears showing_
 * and moves on to the next turn. cancel_all and end answer waiting turns through their cancel
 * functions, and after end every new request is cancelled at once.
 */
#include "core/dialog_facility.h"

#include <memory>
#include <utility>

namespace velkora {
namespace {

// A missing or null "filters" gives an empty list. Otherwise it must be an array of objects, each
// with a string "name". The first bad element fails the whole call with a type error under the key
// "filters".
Result<std::vector<FileFilter>> filters_arg(const Json& obj, std::string_view command) {
  using R = Result<std::vector<FileFilter>>;
  std::vector<FileFilter> out;
  auto it = obj.find("filters");
  if (it == obj.end() || it->is_null()) return out;
  const auto bad = [&](const Json& v, std::string_view what) {
    return R::failure(invalid_args("filters", command, type_error(v, what)));
  };
  if (!it->is_array()) return bad(*it, "a list of filters");
  for (const Json& f : *it) {
    if (!f.is_object() || !f.contains("name") || !f["name"].is_string()) {
      return bad(f, "a filter with a name and extensions");
    }
    FileFilter filter{f["name"].get<std::string>(), {}};
    // A filter with no "extensions" gets an empty list rather than failing.
    const Json& exts = f.contains("extensions") ? f["extensions"] : Json::array();
    if (!exts.is_array()) return bad(exts, "a list of extensions");
    for (const Json& e : exts) {
      if (!e.is_string()) return bad(e, "an extension");
      filter.extensions.push_back(e.get<std::string>());
    }
    out.push_back(std::move(filter));
  }
  return out;
}

}  // namespace

bool DialogFacility::offers(std::string_view command) const {
  return command == "save" || command == "open" || command == "message";
}

void DialogFacility::handle(std::string_view command, CallArgs args, Responder reply) {
  auto obj = object_args(args, command, command == "message" ? "message" : "title");
  if (!obj.ok()) return reply.reject(obj.error());
  const Json& a = *obj.value();
  auto title = optional_string(a, command, "title");
  if (!title.ok()) return reply.reject(title.error());

  if (command == "message") {
    auto text = string_arg(a, command, "message");
    if (!text.ok()) return reply.reject(text.error());
    auto kind = optional_string(a, command, "kind");
    if (!kind.ok()) return reply.reject(kind.error());
    // A message with no title takes product_name_. A kind that is missing or is anything but
    // "warning" or "error" stays info; for example "fatal" gives kInfo.
    MessageDialogOptions options{text.value(), title.value().value_or(product_name_), MessageKind::kInfo};
    if (kind.value() == "warning") options.kind = MessageKind::kWarning;
    if (kind.value() == "error") options.kind = MessageKind::kError;
    // The page's call resolves with null only when the backend reports the dialog closed, not when
    // it is shown.
    backend_.message(options, [reply] { reply.resolve(Json()); });
    return;
  }

  // Filters are read only after the message branch, so message calls ignore them. Bad filters
  // reject save and open before any dialog appears.
  auto filters = filters_arg(a, command);
  if (!filters.ok()) return reply.reject(filters.error());

  if (command == "save") {
    auto default_path = optional_string(a, command, "defaultPath");
    if (!default_path.ok()) return reply.reject(default_path.error());
    SaveDialogOptions options{title.value().value_or(""), default_path.value().value_or(""), filters.value()};
    // A cancel resolves null and adds nothing to the scope. A pick is entered into the scope
    // first, and the page gets the name allow_picked_path returns, not the raw path.
    backend_.save(options, [this, reply](std::optional<std::string> picked) {
      if (!picked) return reply.resolve(Json());
      reply.resolve(Json(scope_.allow_picked_path(*picked)));
    });
    return;
  }

  auto multiple = optional_bool(a, command, "multiple", false);
  if (!multiple.ok()) return reply.reject(multiple.error());
  auto directory = optional_bool(a, command, "directory", false);
  if (!directory.ok()) return reply.reject(directory.error());
  OpenDialogOptions options{title.value().value_or(""), filters.value(), multiple.value(), directory.value()};
  // Copied out so the callback shapes its answer by what the page asked, not by how many paths the
  // backend returned.
  bool many = multiple.value();
  backend_.open(options, [this, reply, many](std::vector<std::string> picked) {
    if (picked.empty()) return reply.resolve(Json());
    std::vector<std::string> names;
    for (const std::string& p : picked) names.push_back(scope_.allow_picked_path(p));
    // Every pick is allowed above. Without "multiple", only the first name is returned, as a
    // single string; with it, the whole list is returned as an array.
    if (!many) return reply.resolve(Json(names.front()));
    reply.resolve(Json(names));
  });
}

void DialogTurns::save(const SaveDialogOptions& options, std::function<void(std::optional<std::string>)> done) {
  // Shared by the show and cancel callbacks. A turn is either shown or cancelled, and whichever of
  // the two runs answers it.
  auto answer = std::make_shared<std::function<void(std::optional<std::string>)>>(std::move(done));
  take_turn(
      [this, options, answer](std::function<void()> gone) {
        native_.save(options, [gone = std::move(gone), answer](std::optional<std::string> picked) {
          (*answer)(std::move(picked));
          // The caller hears the answer before gone, which may show the next dialog straight away.
          gone();
        });
      },
      [answer] { (*answer)(std::nullopt); });
}

void DialogTurns::open(const OpenDialogOptions& options, std::function<void(std::vector<std::string>)> done) {
  auto answer = std::make_shared<std::function<void(std::vector<std::string>)>>(std::move(done));
  take_turn(
      [this, options, answer](std::function<void()> gone) {
        native_.open(options, [gone = std::move(gone), answer](std::vector<std::string> picked) {
          (*answer)(std::move(picked));
          gone();
        });
      },
      [answer] { (*answer)({}); });
}

void DialogTurns::message(const MessageDialogOptions& options, std::function<void()> done) {
  auto answer = std::make_shared<std::function<void()>>(std::move(done));
  take_turn(
      [this, options, answer](std::function<void()> gone) {
        native_.message(options, [gone = std::move(gone), answer] {
          (*answer)();
          gone();
        });
      },
      [answer] { (*answer)(); });
}

void DialogTurns::take_turn(Show show, std::function<void()> cancel) {
  // After end, turns are answered as cancelled on the spot and never queued.
  if (ended_) return cancel();
  waiting_.push_back(Turn{std::move(show), std::move(cancel)});
  show_next();
}

std::size_t DialogTurns::cancel_all() {
  // Taken out before anything is answered: closing the shown dialog would show the next one,
  // and an answer may ask for another dialog, which then waits as usual.
  std::deque<Turn> never_shown;
  never_shown.swap(waiting_);
  if (showing_) native_.close_shown();
  // The cancels run after the shown dialog is closed, in the order the dialogs were asked for.
  for (Turn& turn : never_shown) turn.cancel();
  // Counts only the turns that were waiting. With four asked and one shown, the result is 3.
  return never_shown.size();
}

void DialogTurns::end(std::function<void()> then) {
  // Set before cancel_all, so a dialog that an answer asks for during the cancelling is cancelled
  // too instead of queued.
  ended_ = true;
  cancel_all();
  after_end_.push_back(std::move(then));
  // A toolkit may take a moment to close its dialog; what comes after waits for it.
  if (!showing_) run_after_end();
}

void DialogTurns::run_after_end() {
  std::vector<std::function<void()>> run;
  // Swapped out first, so a then that calls end again appends to a fresh list rather than to the
  // one being run.
  run.swap(after_end_);
  for (auto& fn : run) fn();
}

void DialogTurns::show_next() {
  // A dialog that is gone before its `show` returns (a backend that answers at once) lets the
  // next one in here, in this loop, rather than one level deeper for each.
  if (in_show_next_) return;
  in_show_next_ = true;
  while (!showing_ && !waiting_.empty()) {
    Show show = std::move(waiting_.front().show);
    waiting_.pop_front();
    showing_ = true;
    // Guards against gone being called twice. A second call would clear showing_ while a later
    // dialog is on screen and let another one show early.
    auto ended = std::make_shared<bool>(false);
    show([this, ended] {
      if (std::exchange(*ended, true)) return;
      showing_ = false;
      // After end, waiting_ is already empty, so gone runs the pending then-functions instead of
      // showing more.
      if (ended_) return run_after_end();
      show_next();
    });
  }
  in_show_next_ = false;
}

}  // namespace velkora
