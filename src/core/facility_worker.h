// Runs facilities away from the main thread: one worker thread carries out their calls in
// arrival order, so the pieces of one file are written in the order the page sent them.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "core/facility.h"

namespace velkora {

class FacilityWorker {
 public:
  FacilityWorker();
  ~FacilityWorker();  // finishes the queued calls, then joins
  void post(std::function<void()> job);

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::thread thread_;
};

// A facility whose calls run on `worker`.
class OnWorker final : public Facility {
 public:
  OnWorker(Facility& inner, FacilityWorker& worker) : inner_(inner), worker_(worker) {}
  bool offers(std::string_view command) const override { return inner_.offers(command); }
  void handle(std::string_view command, CallArgs args, Responder reply) override;

 private:
  Facility& inner_;
  FacilityWorker& worker_;
};

}  // namespace velkora
