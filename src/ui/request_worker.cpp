// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/request_worker.hpp"

// Runs queued jobs one at a time on its own thread: Submit appends under mutex_ and wakes Loop,
// which takes the front job and runs it with the lock released, so a long job does not hold up
// Submit. Stop sets stopping_, empties the queue and joins. thread_ is the last member, so the
// mutex and queue exist before Loop starts.
RequestWorker::RequestWorker() : thread_([this] { Loop(); }) {}

RequestWorker::~RequestWorker() {
  Stop();
}

bool RequestWorker::Submit(Job job) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
  return true;
}

void RequestWorker::DropQueued() {
  std::deque<Job> dropped;
  std::lock_guard lock(mutex_);
  dropped.swap(jobs_);
}

void RequestWorker::Stop() {
  std::deque<Job> dropped;  // destroyed outside the lock
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    dropped.swap(jobs_);
  }
  wake_.notify_one();
  // A job may call Stop itself; a thread cannot join itself, so the join is skipped then.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void RequestWorker::Loop() {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      if (stopping_) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
  }
}
