#include "lib/session.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <optional>
#include <random>

namespace velkora {
namespace {

constexpr const char* kRequestChannel = "velkora-ipc://localhost/";

std::string new_call_key() {
  std::random_device random;
  std::string key;
  char buf[9];
  for (int i = 0; i < 4; ++i) {
    std::snprintf(buf, sizeof buf, "%08x", static_cast<unsigned>(random()));
    key += buf;
  }
  return key;
}

std::string js_string(std::string_view s) { return Json(std::string(s)).dump(-1, ' ', true); }

}  // namespace

// One message as the reader thread leaves it for the main thread.
struct Session::Parsed {
  std::uint64_t load = 0;  // the document that posted it
  std::string page;
  Result<CallMessage> message = Result<CallMessage>::failure("");
  std::optional<CallMessage> ids;
  bool committed = false;  // not a message: a new document's commit, in its place among them
  std::function<void(std::vector<UnsavedFile>)> left_open;  // of a commit
};

Session::Session(SessionPort& port, SessionSetup setup)
    : port_(port), setup_(std::move(setup)), call_key_(new_call_key()) {
  worker_ = std::make_unique<FacilityWorker>();
  reader_ = std::make_unique<FacilityWorker>();
  host_ = std::make_unique<Host>(Host{setup_.authority, {}, setup_.app, setup_.commands});
  resources_facility_ = std::make_unique<ResourcesFacility>(resources_);
  resources_on_worker_ = std::make_unique<OnWorker>(*resources_facility_, *worker_);
  host_->facilities["resources"] = resources_on_worker_.get();
  for (const std::string& name : setup_.facilities) {
    if (name == "dialog" && setup_.dialogs != nullptr) {
      dialog_ = std::make_unique<DialogFacility>(*setup_.dialogs, scope_, setup_.product_name);
      host_->facilities["dialog"] = dialog_.get();
    } else if (name == "fs") {
      files_ = std::make_unique<FileFacility>(scope_, resources_, setup_.app.files);
      files_on_worker_ = std::make_unique<OnWorker>(*files_, *worker_);
      host_->facilities["fs"] = files_on_worker_.get();
    }
  }
}

Session::~Session() {
  closed_ = true;
  reader_.reset();
  worker_.reset();  // its queued jobs use the facilities below
}

std::string Session::injected_script(std::span<const GlobalBundle> bundles) const {
  std::string script = "(";
  script += embedded_script("ipc");
  script += ")(" + js_string(call_key_) + ", " + js_string(kRequestChannel) + ");\n";
  for (const GlobalBundle& bundle : bundles) {
    script += bundle.source;
    script += "\n";
  }
  return script;
}

void Session::on_file_worker(std::function<void()> job) {
  if (closed_) return log("Velkora QR: a file write came after the window closed");
  worker_->post(std::move(job));
}

void Session::page_committed(std::function<void(std::vector<UnsavedFile>)> left_open) {
  const std::uint64_t load = ++load_;
  if (closed_) return;
  // Through the reader and the main thread as a message goes, so the file worker closes the
  // earlier documents' files after their calls and before any call of the new one.
  reader_->post([this, load, left_open = std::move(left_open)]() mutable {
    auto commit = std::make_unique<Parsed>();
    commit->load = load;
    commit->committed = true;
    commit->left_open = std::move(left_open);
    hand_to_main(std::move(commit));
  });
}

void Session::message(std::string text, std::string page) {
  if (closed_) return;
  auto parsed = std::make_shared<std::unique_ptr<Parsed>>(std::make_unique<Parsed>());
  (*parsed)->load = load_;
  (*parsed)->page = std::move(page);
  reader_->post([this, parsed, text = std::move(text)]() mutable {
    // Room after the end lets the reader work on the text in place.
    if (text.capacity() < text.size() + kMessagePadding) text.reserve(text.size() + kMessagePadding);
    Parsed& p = **parsed;
    p.message = parse_call_message(text, call_key_, &p.ids);
    hand_to_main(std::move(*parsed));
  });
}

void Session::hand_to_main(std::unique_ptr<Parsed> parsed) {
  {
    std::lock_guard<std::mutex> lock(parsed_mutex_);
    parsed_.push_back(std::move(parsed));
  }
  if (!closed_) port_.post_to_main([this] { carry_out_parsed(); });
}

void Session::close() {
  if (closed_.exchange(true)) return;
  host_->facilities.erase("dialog");  // no window to show it on
  reader_.reset();                    // parses what has been received
  carry_out_parsed();
  worker_.reset();  // writes what has been handed to it
  resources_.close_all();
}

void Session::carry_out_parsed() {
  for (;;) {
    std::unique_ptr<Parsed> next;
    {
      std::lock_guard<std::mutex> lock(parsed_mutex_);
      if (parsed_.empty()) return;
      next = std::move(parsed_.front());
      parsed_.pop_front();
    }
    carry_out(*next);
  }
}

// Main thread.
void Session::answer(std::uint64_t load, std::uint64_t id, const Json& value) {
  if (closed_ || load != load_) return;
  port_.settle(id, answer_json(value));
}

void Session::carry_out(Parsed& parsed) {
  if (parsed.committed) {
    // Every earlier call has been carried out by now, so the picks left are the unwritten ones.
    std::vector<std::string> picks = take_unwritten_picks(parsed.load);
    // On the worker, so no write is in flight while the files close.
    worker_->post([this, picks = std::move(picks), left_open = std::move(parsed.left_open)]() mutable {
      std::vector<UnsavedFile> files = resources_.close_all();
      if (!left_open || closed_) return;
      for (std::string& pick : picks) files.push_back({std::move(pick)});
      port_.post_to_main([this, left_open = std::move(left_open), names = unsaved_names(std::move(files))]() mutable {
        if (!closed_) left_open(std::move(names));
      });
    });
    return;
  }
  if (!parsed.message.ok()) {
    // Not carried out. The page's callbacks learn why when the message had the right key
    // and its ids could be read; anything else may come from anyone and is only logged.
    log("Velkora QR: refused a script call: " + parsed.message.error());
    if (parsed.ids) answer(parsed.load, parsed.ids->error, Json(parsed.message.error()));
    return;
  }
  CallMessage call = std::move(parsed.message).value();
  // A dialog shown now would belong to no page: the one that asked for it is gone.
  if (parsed.load != load_ && call.command.starts_with("plugin:dialog|")) {
    log("Velkora QR: dropped a dialog that an earlier page asked for: " + call.command);
    return;
  }
  const std::uint64_t load = parsed.load, ok_id = call.callback, error_id = call.error;
  note_write(load, call);
  const bool picks = call.command == "plugin:dialog|save";
  Responder reply([this, load, ok_id, error_id, picks](bool ok, const Json& value) {
    if (closed_) return;
    const std::uint64_t id = ok ? ok_id : error_id;
    std::string json = answer_json(value);
    // The state commands and the dialogs answer on the main thread; the file facility answers
    // from its own thread, and the page is then settled from the main thread.
    if (std::this_thread::get_id() == main_thread_) {
      if (picks && ok) note_pick(load, value);
      if (load == load_) port_.settle(id, std::move(json));
      return;
    }
    port_.post_to_main([this, load, id, json = std::move(json), picked = picks && ok ? value : Json()]() mutable {
      if (closed_) return;
      note_pick(load, picked);
      if (load == load_) port_.settle(id, std::move(json));
    });
  });
  ScriptCall script_call{call.command, "main", "main", origin_of_page(parsed.page, setup_.origin)};
  handle_call(*host_, script_call, std::move(call.args), reply);
}

// Main thread. A save dialog's answer: the picked path as the page names it, or null.
void Session::note_pick(std::uint64_t load, const Json& answer) {
  if (answer.is_string()) unwritten_picks_.emplace_back(load, answer.get<std::string>());
}

// Main thread, in the order the calls came: a write or an open of a picked path, whatever
// becomes of it, leaves that pick to the file facility, which reports a file left open itself.
void Session::note_write(std::uint64_t load, const CallMessage& call) {
  if (call.command != "plugin:fs|write_file" && call.command != "plugin:fs|open") return;
  const Json* args = std::get_if<Json>(&call.args);
  if (args == nullptr || !args->is_object()) return;
  auto path = args->find("path");
  if (path == args->end() || !path->is_string()) return;
  auto it = std::find_if(unwritten_picks_.begin(), unwritten_picks_.end(),
                         [&](const auto& pick) { return pick.first == load && pick.second == *path; });
  if (it != unwritten_picks_.end()) unwritten_picks_.erase(it);
}

// Main thread: the unwritten picks of the documents before `before_load`, in the order picked.
std::vector<std::string> Session::take_unwritten_picks(std::uint64_t before_load) {
  std::vector<std::string> taken;
  std::erase_if(unwritten_picks_, [&](auto& pick) {
    if (pick.first >= before_load) return false;
    taken.push_back(std::move(pick.second));
    return true;
  });
  return taken;
}

// One readable name per file, in the order given: the page may have opened a file many times,
// and a name that is not UTF-8 reaches the page as a stand-in the user never saw. A file cut
// short by any of its writes is cut short.
std::vector<UnsavedFile> Session::unsaved_names(std::vector<UnsavedFile> files) const {
  std::vector<UnsavedFile> named;
  for (const UnsavedFile& file : files) {
    std::string name = scope_.readable_name(file.name);
    auto seen = std::find_if(named.begin(), named.end(), [&](const UnsavedFile& n) { return n.name == name; });
    if (seen == named.end()) {
      named.push_back({std::move(name), file.cut_short});
    } else {
      seen->cut_short = seen->cut_short || file.cut_short;
    }
  }
  return named;
}

void Session::log(const std::string& text) const {
  if (setup_.log) {
    setup_.log(text);
  } else {
    std::cerr << text << "\n";
  }
}

}  // namespace velkora
