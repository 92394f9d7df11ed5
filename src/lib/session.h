// The call channel of one window, shared by every window-shell backend: the run's call key,
// the script injected at document start, the facilities, and the road of each posted
// message (parse, call gate and handler, answer script). The backend does only what needs
// its toolkit, through a SessionPort, and reports what its web view does.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <deque>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "core/app_context.h"
#include "core/dialog_facility.h"
#include "core/facility_worker.h"
#include "core/file_facility.h"
#include "core/file_scope.h"
#include "lib/handle_call.h"

namespace velkora {

// What a backend does for its session.
class SessionPort {
 public:
  virtual ~SessionPort() = default;
  // Runs `script` in the page that the web view shows now, ignoring its result. Main thread.
  virtual void run_script(const std::string& script) = 0;
  // Settles page-side callback `id` with an answer's JSON text (answer_json). Main thread.
  // A web view that can hand the page a value without parsing it as script does so: a
  // megabyte of text costs far less that way than in a string literal.
  virtual void settle(std::uint64_t id, std::string json) { run_script(settle_json_script(id, json)); }
  // Runs `job` on the main thread after the current event. Any thread.
  virtual void post_to_main(std::function<void()> job) = 0;
};

struct SessionSetup {
  const PermissionAuthority& authority;
  AppHandle app;
  std::function<bool(CommandCall&)> commands;  // commands that belong to no facility
  std::vector<std::string> facilities;         // "dialog", "fs"
  DialogBackend* dialogs = nullptr;            // the dialog facility's native dialogs
  std::string product_name;                    // titles messages that name no title
  std::string origin = std::string(kAppOrigin);
  std::function<void(const std::string&)> log;  // refusals; the error stream when empty
};

class Session {
 public:
  Session(SessionPort& port, SessionSetup setup);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // 128 random bits as hex, new for every run.
  const std::string& call_key() const { return call_key_; }
  // The paths the user picked in this run's dialogs; writes for the page pass it first.
  FileScope& scope() { return scope_; }
  // The call machinery with this run's key, then `bundles` in their order.
  std::string injected_script(std::span<const GlobalBundle> bundles) const;
  // Runs `job` on the worker that writes the page's files, after the writes handed to it
  // before; close() waits for it. Main thread; dropped once the session is closed.
  void on_file_worker(std::function<void()> job);

  // The backend's reports, all on the main thread.
  // A new document has been committed to the web view, or the one it showed has gone with the
  // view's content process. Every answer to a call of an earlier document is dropped from now
  // on: its callback ids may mean other calls in this one. The files that earlier documents
  // opened are closed once the calls they sent before this have been carried out, and the
  // dialogs they asked for that are not carried out yet are never shown. Files still open then
  // were never finished: they are dropped, their picked names left as they were where they
  // were written beside them, cut short where written in place. `left_open` gets what those
  // documents left unsaved (main thread): the files still open, in the order opened, then the
  // paths picked in their save dialogs that no write named since, in the order picked; each
  // file once, by its readable name (FileScope::readable_name).
  void page_committed(std::function<void(std::vector<UnsavedFile>)> left_open = {});
  // A text that the page at address `page` posted to the message channel.
  void message(std::string text, std::string page);
  // The window is gone. Carries out every call already received, in the order received
  // (state commands here, file writes on their worker, which it waits for); a dialog not
  // yet shown is refused. Files the page has not closed by then are dropped unfinished.
  // Answers go nowhere, and later messages are ignored.
  void close();

 private:
  struct Parsed;
  void answer(std::uint64_t load, std::uint64_t id, const Json& value);
  void hand_to_main(std::unique_ptr<Parsed> parsed);  // reader thread, in arrival order
  void carry_out_parsed();
  void carry_out(Parsed& parsed);
  void log(const std::string& text) const;
  void note_pick(std::uint64_t load, const Json& answer);
  void note_write(std::uint64_t load, const CallMessage& call);
  std::vector<std::string> take_unwritten_picks(std::uint64_t before_load);
  std::vector<UnsavedFile> unsaved_names(std::vector<UnsavedFile> files) const;

  SessionPort& port_;
  SessionSetup setup_;
  std::string call_key_;
  std::thread::id main_thread_ = std::this_thread::get_id();  // the session is made there
  std::uint64_t load_ = 0;                                    // main thread: the count of committed documents
  std::atomic<bool> closed_{false};
  // Main thread: the save picks that no write has named yet, each with its document's number.
  // A page that goes between the pick and the write's first bytes left that file unsaved too.
  std::vector<std::pair<std::uint64_t, std::string>> unwritten_picks_;

  FileScope scope_;
  ResourceTable resources_;
  std::unique_ptr<DialogFacility> dialog_;
  std::unique_ptr<FileFacility> files_;
  std::unique_ptr<ResourcesFacility> resources_facility_;
  std::unique_ptr<FacilityWorker> worker_;  // file and resource calls, in arrival order
  std::unique_ptr<OnWorker> files_on_worker_, resources_on_worker_;
  std::unique_ptr<Host> host_;

  // Messages are parsed on a thread of their own, in arrival order, and carried out on the
  // main thread in that same order.
  std::unique_ptr<FacilityWorker> reader_;
  std::mutex parsed_mutex_;
  std::deque<std::unique_ptr<Parsed>> parsed_;
};

}  // namespace velkora
