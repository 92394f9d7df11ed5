/*
 * One background thread runs posted jobs one at a time in posting order from a mutex-guarded
 * queue. OnWorker routes a facility's calls through it, turning a std::exception into a rejected
 * reply. The destructor sets stopping_ and joins.
 */
#include "core/facility_worker.h"

#include <exception>
#include <iostream>
#include <string>

namespace velkora {

FacilityWorker::FacilityWorker() {
  thread_ = std::thread([this] {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        // Reached only once stopping_ is set, so every queued job runs before the thread ends.
        if (jobs_.empty()) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      // A failing job must not take the worker, and with it every later call, down.
      try {
        job();
      } catch (const std::exception& e) {
        std::cerr << "Velkora QR: a background job failed: " << e.what() << "\n";
      }
    }
  });
}

FacilityWorker::~FacilityWorker() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void FacilityWorker::post(std::function<void()> job) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
}

void OnWorker::handle(std::string_view command, CallArgs args, Responder reply) {
  // The command is copied since its view may not outlive this call; the job uses this, so the
  // OnWorker must outlive it.
  worker_.post([this, command = std::string(command), args = std::move(args), reply]() mutable {
    try {
      inner_.handle(command, std::move(args), reply);
    } catch (const std::exception& e) {
      reply.reject(e.what());
    }
  });
}

}  // namespace velkora
