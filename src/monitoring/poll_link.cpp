// SPDX-License-Identifier: GPL-3.0-or-later
#include "monitoring/poll_link.hpp"

#include <algorithm>
#include <atomic>
#include <optional>
#include <system_error>

#include "monitoring/block_read.hpp"
#include "text/language.hpp"

// Polls devices over shared links. A link runs its jobs and requests one at a time over one
// connection, the earliest deadline first, on its own thread or on a worker of the pool. RunDue is
// the core of both: it picks work under the link's mutex, releases it for the I/O and then moves
// the deadline on. Other threads change the lists under that mutex, raise a change counter and
// wake the waiter. The registry maps an endpoint's key to its one link and moves a serial link
// between its own connection and the panel's. A pool's mutex is taken before a link's, so a link
// calls its pool with its own mutex released.
std::string LinkKey(const ConnectionSettings& settings) {
  if (!settings.UsesTcpLink()) return "serial:" + settings.serialPort;
  // TLS links with other certificates are other links, though the endpoint is the same.
  if (settings.IsTls()) {
    return "tls:" + settings.ipAddress + ":" + std::to_string(settings.port) + ":" +
           settings.tlsCertFile + ":" + settings.tlsCaFile;
  }
  return std::string(settings.IsRtuOverTcp() ? "rtu-over-tcp:" : "tcp:") + settings.ipAddress +
         ":" + std::to_string(settings.port);
}

namespace {

// "19200 8E1": as the line is opened (anything but E and O is no parity, anything but 2 one
// stop bit).
std::string LineText(const ConnectionSettings& s) {
  const char parity = s.parity == 'E' || s.parity == 'O' ? s.parity : 'N';
  return std::to_string(s.baudRate) + " " + std::to_string(s.dataBits) + parity +
         (s.stopBits == 2 ? "2" : "1");
}

}  // namespace

std::string LinkSettingsDifference(const ConnectionSettings& held,
                                   const ConnectionSettings& wanted) {
  std::string out;
  // Parts are compared as the text the user would read, so settings that come out the same, such
  // as parity 'N' and an unknown letter, are no difference.
  const auto add = [&out](const std::string& what, const std::string& used,
                          const std::string& asked) {
    if (used == asked) return;
    if (!out.empty()) out += ", ";
    out += what + used + Tr(" instead of ", " statt ") + asked;
  };
  if (!held.UsesTcpLink() && !wanted.UsesTcpLink()) {
    add(Tr("line ", "Leitung "), LineText(held), LineText(wanted));
  }
  add(Tr("time-out ", "Timeout "), std::to_string(held.EffectiveResponseTimeoutMs()) + " ms",
      std::to_string(wanted.EffectiveResponseTimeoutMs()) + " ms");
  // A negative retry count is taken as 0, so -1 against 0 is not reported.
  add(Tr("retries ", "Wiederholungen "), std::to_string(std::max(held.retries, 0)),
      std::to_string(std::max(wanted.retries, 0)));
  return out;
}

// One job with its place in the schedule. It is held by shared_ptr because a cycle in flight goes
// on using its slot after the job was taken off the list.
struct PollLink::Slot {
  Job job;
  std::chrono::steady_clock::time_point deadline{};
  // Counts the cycles that were not dropped, for comparison with job.cycles.
  uint64_t done = 0;
  // Atomic because the poll thread checks it between details without holding the link's mutex;
  // once set it stays set.
  std::atomic<bool> dropped{false};
  std::unique_ptr<BlockReader> reader;         // poll thread only, like readerOn
  std::vector<Modbus::PollingResult> results;  // the last cycle's, reused by the next
  // The connection reader was built on; another one in use means the reader must be rebuilt.
  ModbusConnection* readerOn = nullptr;
};

PollLink::PollLink(ConnectionSettings settings, PollEngine::Clock clock, PollEngine::Sleep sleep,
                   std::shared_ptr<PollWorkers> workers)
    : settings_(std::move(settings)),
      key_(LinkKey(settings_)),
      clock_(std::move(clock)),
      sleep_(std::move(sleep)),
      workers_(std::move(workers)) {
  if (sleep_ && !clock_) clock_ = [] { return std::chrono::steady_clock::now(); };
  // Last, because from here on the pool holds a pointer to this link and may call into it.
  if (workers_) workers_->Register(this);
}

// The order matters: the flags stop further details and cycles, the disconnect ends a read that
// would otherwise hold up the wait, and only then does it wait for the pool's worker or the own
// thread to leave the link.
PollLink::~PollLink() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
    for (auto& slot : slots_) slot->dropped = true;
  }
  cv_.notify_all();
  own_.Disconnect();  // wakes a read in flight
  if (workers_) workers_->Unregister(this);
  if (thread_.joinable()) thread_.join();
  // Nothing runs the link any more, so callers still blocked in Request get false here instead of
  // waiting on.
  for (auto& r : requests_) r->done.set_value(false);
}

// The pool locks its own mutex and then asks NextWake, which locks mutex_; a caller still holding
// mutex_ would deadlock.
void PollLink::Changed() {
  cv_.notify_all();
  if (workers_) workers_->Changed(this);
}

std::chrono::steady_clock::time_point PollLink::Now() const {
  return clock_ ? clock_() : std::chrono::steady_clock::now();
}

// Holding ownMutex_ for the whole switch means a reopen either finishes before it, and is closed
// again below, or finds other_ set and gives up. A cycle in flight keeps the connection it started
// with.
void PollLink::UseConnection(ModbusConnection* other) {
  std::lock_guard own(ownMutex_);
  {
    std::lock_guard lock(mutex_);
    if (other_ == other) return;
    other_ = other;
    ++changes_;
  }
  Changed();
  // The port is opened exclusively: the own connection lets it go before the other one opens it.
  if (other != nullptr) own_.Disconnect();
}

bool PollLink::UsesOtherConnection() const {
  std::lock_guard lock(mutex_);
  return other_ != nullptr;
}

// Another connection is only asked for its state, not opened; opening it is up to its owner.
bool PollLink::Open() {
  ModbusConnection* other = nullptr;
  {
    std::lock_guard lock(mutex_);
    other = other_;
  }
  if (other != nullptr) return other->IsConnected();
  return OpenOwn();
}

// Locks ownMutex_ before mutex_, as UseConnection does. mutex_ is held only for the check, so jobs
// can be added or removed while Connect blocks.
bool PollLink::OpenOwn() {
  std::lock_guard own(ownMutex_);
  {
    std::lock_guard lock(mutex_);
    if (other_ != nullptr) return false;
  }
  if (own_.IsConnected()) return true;
  return own_.Connect(settings_);
}

bool PollLink::Add(Job job) {
  auto slot = std::make_shared<Slot>();
  slot->job = std::move(job);
  std::unique_lock lock(mutex_);
  slot->deadline = Now();
  const auto interval = std::chrono::milliseconds(slot->job.intervalMs);
  const auto origin = slot->job.origin;
  // With origin 0, an interval of 1000 ms and now at 2500 ms, the deadline becomes 2000 ms: due at
  // once, then again at 3000 ms. An origin still ahead is itself the first deadline. An interval
  // of 0 has no grid and would divide by zero.
  if (origin != TimePoint{} && interval.count() > 0) {
    // The grid point last passed: due at once, the next cycle on the grid.
    slot->deadline = slot->deadline < origin
                         ? origin
                         : origin + ((slot->deadline - origin) / interval) * interval;
  }
  const int32_t id = slot->job.structureId;
  // A cycle of the replaced job may be in flight and holds its slot itself; the flag makes it stop
  // at the next detail and keeps its results from the sink.
  for (auto& s : slots_) {
    if (s->job.structureId == id) s->dropped = true;
  }
  std::erase_if(slots_, [id](const auto& s) { return s->job.structureId == id; });
  slots_.push_back(slot);
  ++changes_;
  // mutex_ is still held, so a thread started here sees the slot only once Add releases the lock,
  // and a slot taken back on failure was never visible.
  if (!StartThread()) {
    slots_.pop_back();
    return false;
  }
  lock.unlock();
  Changed();
  return true;
}

// One thread serves the link until stop_ is set, also through times without jobs, so a joinable
// thread_ means it is there to take new work.
bool PollLink::StartThread() {
  if (workers_ || thread_.joinable()) return true;
  try {
    thread_ = std::thread(&PollLink::Loop, this);
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

// Releases the lock to notify and perhaps disconnect, then takes it again, so the caller must not
// rely on what it read from slots_ before the call.
std::shared_ptr<PollLink::Slot> PollLink::Take(std::unique_lock<std::mutex>& lock,
                                               int32_t structureId) {
  const auto found = std::find_if(slots_.begin(), slots_.end(), [structureId](const auto& s) {
    return s->job.structureId == structureId;
  });
  if (found == slots_.end()) return nullptr;
  const std::shared_ptr<Slot> slot = *found;
  slots_.erase(found);
  ++changes_;
  // Only flagged here, since keeper_ belongs to the thread running the link, which resets it in
  // RunDue.
  if (slots_.empty()) keeperStale_ = true;
  // A waiting request still needs the connection, so the link counts as unused only when both
  // lists are empty.
  const bool last = slots_.empty() && requests_.empty();
  const bool own = other_ == nullptr;
  lock.unlock();
  Changed();
  // Nothing else polls here: closing the link ends a read that waits for a silent device.
  if (last && own && slot->dropped) own_.Disconnect();
  lock.lock();
  return slot;
}

// The slot is marked before Take, which closes the link only for a dropped slot; with finishCycle
// it stays unmarked, so the cycle completes.
void PollLink::Remove(int32_t structureId, bool finishCycle) {
  std::unique_lock lock(mutex_);
  if (!finishCycle) {
    for (auto& s : slots_) {
      if (s->job.structureId == structureId) s->dropped = true;
    }
  }
  const std::shared_ptr<Slot> slot = Take(lock, structureId);
  // RunDue clears current_ only after the sink has returned, so calling this from the job's own
  // sink would wait forever.
  if (slot) cv_.wait(lock, [&] { return current_ != slot; });
}

void PollLink::Detach(int32_t structureId) {
  std::unique_lock lock(mutex_);
  for (auto& s : slots_) {
    if (s->job.structureId == structureId) s->dropped = true;
  }
  Take(lock, structureId);
}

// The future is fetched before the request is queued, because the poll thread may answer as soon
// as the lock is free. A call from the link's own thread would block the very thread that has to
// answer.
bool PollLink::Request(std::function<bool(ModbusConnection&)> work) {
  auto pending = std::make_shared<Pending>();
  pending->work = std::move(work);
  std::future<bool> done = pending->done.get_future();
  {
    std::lock_guard lock(mutex_);
    // A link without jobs may have no thread yet, so a request starts one too.
    if (stop_ || !StartThread()) return false;
    requests_.push_back(pending);
    ++changes_;
  }
  Changed();
  return done.get();
}

void PollLink::RemoveAll() {
  // Walks a copy of the ids because Remove locks mutex_ and changes the list; a job added
  // meanwhile stays.
  for (const int32_t id : StructureIds()) Remove(id);
}

bool PollLink::Has(int32_t structureId) const {
  std::lock_guard lock(mutex_);
  return std::any_of(slots_.begin(), slots_.end(),
                     [structureId](const auto& s) { return s->job.structureId == structureId; });
}

size_t PollLink::JobCount() const {
  std::lock_guard lock(mutex_);
  return slots_.size();
}

std::vector<int32_t> PollLink::StructureIds() const {
  std::lock_guard lock(mutex_);
  std::vector<int32_t> ids;
  for (const auto& s : slots_) ids.push_back(s->job.structureId);
  return ids;
}

bool PollLink::ThreadRunning() const {
  std::lock_guard lock(mutex_);
  return thread_.joinable() && !stop_;  // a pool's link has no thread of its own
}

// Runs without mutex_. The reader and results need no lock because one thread at a time runs a
// link.
void PollLink::RunCycle(Slot& slot, ModbusConnection& connection, bool linkLost) {
  const Job& job = slot.job;
  PollEngine::ReadOperation read;
  std::function<bool(const Modbus::ModbusDetail&)> startsRequest;
  if (job.read) {
    read = [&](const Modbus::ModbusDetail& d, std::vector<uint16_t>& r) {
      return job.read(connection, d, r);
    };
    startsRequest = job.startsRequest;
  } else {
    // The reader is kept from cycle to cycle and rebuilt when the link has switched connections,
    // as it reads over the one it was given.
    if (!slot.reader || slot.readerOn != &connection) {
      slot.reader = std::make_unique<BlockReader>(connection, job.unitId, job.details, job.maxGap,
                                                  job.maxBlock);
      slot.readerOn = &connection;
    }
    BlockReader& reader = *slot.reader;
    read = [&reader](const Modbus::ModbusDetail& d, std::vector<uint16_t>& r) {
      return reader.Read(d, r);
    };
    startsRequest = [&reader](const Modbus::ModbusDetail& d) { return reader.StartsRequest(d); };
  }
  RunPollCycle(
      slot.results, job.details, read, startsRequest, [&slot] { return slot.dropped.load(); },
      linkLost, job.texts);
  // Checked again because a cycle dropped halfway leaves only part of the results. A drop after
  // this check comes too late to stop the sink; Remove then waits for it through current_.
  if (!slot.dropped && job.sink) job.sink(slot.results);
}

// Is entered and left with the lock held. After true the caller should ask again, since more may
// be due; after false, wake holds the time to wait for.
bool PollLink::RunDue(std::unique_lock<std::mutex>& lock, TimePoint& wake) {
  // Requests go before cycles, one per call, so all that are queued run before the next job even
  // if that is overdue.
  if (!requests_.empty()) {
    const std::shared_ptr<Pending> request = requests_.front();
    requests_.pop_front();
    ModbusConnection& connection = InUse();
    lock.unlock();
    request->done.set_value(request->work(connection));
    lock.lock();
    return true;
  }
  // The flag covers a job added before this thread noticed that the list had been empty: the new
  // job must not inherit the loss and back-off of the earlier ones.
  if (keeperStale_ || slots_.empty()) {
    keeper_.Reset();
    keeperStale_ = false;
  }
  if (slots_.empty()) {
    wake = TimePoint::max();
    return false;
  }
  // The earliest deadline first; of equal ones, the job added first.
  const std::shared_ptr<Slot> next =
      *std::min_element(slots_.begin(), slots_.end(),
                        [](const auto& a, const auto& b) { return a->deadline < b->deadline; });
  if (Now() < next->deadline) {
    wake = next->deadline;
    return false;
  }
  // Set before the lock is released, so that a Remove during the read knows to wait.
  current_ = next;
  ModbusConnection& connection = InUse();
  // Noted before the read because UseConnection may change other_ meanwhile; the reconnect step
  // below has to go by the connection this cycle used.
  const bool own = other_ == nullptr;
  lock.unlock();
  // Reads of a lost link, or of the panel's connection while it is closed, fail as not
  // connected.
  RunCycle(*next, connection, own ? keeper_.Lost() : !connection.IsConnected());
  lock.lock();
  current_.reset();
  cv_.notify_all();
  // A dropped slot is already off the list, or the link is ending, so it is neither counted nor
  // scheduled again.
  if (!next->dropped) {
    ++next->done;
    if (next->job.cycles > 0 && next->done >= next->job.cycles) {
      std::erase(slots_, next);
      ++changes_;
      if (next->job.finished) {
        // Called without the lock so that the callback may use methods that take mutex_; next
        // keeps the slot alive although it has left the list.
        lock.unlock();
        next->job.finished(next->job.structureId);
        lock.lock();
      }
    } else {
      const auto interval = std::chrono::milliseconds(next->job.intervalMs);
      // Counted from the old deadline, not from now, so the time a cycle takes does not shift the
      // grid.
      next->deadline += interval;
      const auto t = Now();
      // Late: the next cycle is due at once, and the one after it is back on the grid.
      if (t >= next->deadline && interval.count() > 0) {
        // For a deadline of 1000 ms, an interval of 1000 ms and a cycle ending at 3500 ms, the
        // step above gives 2000 and this adds 1000: 3000 is due at once, the next is 4000, and the
        // missed cycle is not made up.
        next->deadline += ((t - next->deadline) / interval) * interval;
      }
    }
  }
  // Only the link's own connection is reconnected here; after a cycle over the panel's one, or
  // with no job left, the keeper is not asked.
  if (!own || slots_.empty()) return true;
  PollEngine::Reconnect reconnect;
  reconnect.takeLoss = [this] { return own_.TakeLinkLoss(); };
  reconnect.close = [this] { own_.Disconnect(); };
  // Fails when the link was given another connection meanwhile, so a reconnect does not take the
  // port back from the panel.
  reconnect.reopen = [this] { return OpenOwn(); };
  reconnect.log = logCallback;
  // At least one second, so a setting of 0 or below still gives a usable limit.
  reconnect.maxBackoff = std::chrono::seconds(std::max(1, settings_.reconnectMaxS));
  const bool running = !stop_;
  // Reopening may block for long, so other threads must be able to change the jobs meanwhile.
  lock.unlock();
  keeper_.AfterCycle(reconnect, Now(), running, clock_);
  lock.lock();
  return true;
}

void PollLink::Loop() {
  std::unique_lock lock(mutex_);
  while (!stop_) {
    TimePoint wake;
    if (RunDue(lock, wake)) continue;
    // Read under the same lock under which RunDue found nothing due, so a change made from now on
    // ends the wait even if its notification comes before the wait starts.
    const uint64_t seen = changes_;
    const auto changed = [&] { return stop_ || changes_ != seen; };
    if (wake == TimePoint::max()) {
      cv_.wait(lock, changed);
    } else if (!sleep_) {
      cv_.wait_until(lock, wake, changed);
    } else {
      const auto now = Now();
      lock.unlock();
      // Rounded up so as not to wake short of the deadline: 0.4 ms left sleeps 1 ms, where
      // rounding down would sleep 0 and spin. A change does not cut this sleep short.
      if (now < wake) sleep_(std::chrono::ceil<std::chrono::milliseconds>(wake - now));
      lock.lock();
    }
  }
}

// Called with the pool's mutex held. A waiting request gives the earliest possible time and so
// sorts before every deadline; a stopped link gives max and is not picked.
PollLink::TimePoint PollLink::NextWake() const {
  std::lock_guard lock(mutex_);
  if (stop_) return TimePoint::max();
  if (!requests_.empty()) return TimePoint::min();
  TimePoint wake = TimePoint::max();
  for (const auto& slot : slots_) wake = std::min(wake, slot->deadline);
  return wake;
}

// RunDue's answer is not needed, as the worker asks NextWake afterwards. The pool's mutex must be
// free during the call, because a callback may end up in PollWorkers::Changed.
void PollLink::RunOnce() {
  std::unique_lock lock(mutex_);
  TimePoint wake;
  if (!stop_) RunDue(lock, wake);
}

PollWorkers::PollWorkers(std::chrono::milliseconds slack, std::chrono::milliseconds retire)
    : slack_(slack), retire_(retire) {}

PollWorkers::~PollWorkers() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
    // Under the lock: an idler leaves the list, and ends, once it has it.
    for (Idler* idler : idlers_) idler->cv.notify_one();
  }
  clockCv_.notify_all();
  // Needs no lock: a worker checks stop_ and starts others under one hold of the mutex, so
  // threads_ no longer grows. Retired workers not yet joined are joined here as well.
  for (std::thread& t : threads_) t.join();
}

size_t PollWorkers::Threads() const {
  std::lock_guard lock(mutex_);
  return live_;
}

void PollWorkers::Register(PollLink* link) {
  std::lock_guard lock(mutex_);
  // The wake time of max keeps the link from being picked until its first Changed call.
  links_.push_back({link, false, {}, PollLink::TimePoint::max()});
  if (live_ == 0) StartWorker();
}

void PollWorkers::Unregister(PollLink* link) {
  std::unique_lock lock(mutex_);
  const auto busy = [&] {
    return std::any_of(links_.begin(), links_.end(),
                       [link](const Entry& e) { return e.link == link && e.busy; });
  };
  // A worker uses the link with the mutex released, so the link may be destroyed only once its
  // entry is no longer busy.
  doneCv_.wait(lock, [&] { return !busy(); });
  std::erase_if(links_, [link](const Entry& e) { return e.link == link; });
}

void PollWorkers::Changed(PollLink* link) {
  {
    std::lock_guard lock(mutex_);
    for (Entry& e : links_) {
      if (e.link == link) e.wake = link->NextWake();
    }
    ++changes_;
  }
  // One is enough: at most one worker, the watcher, waits on clockCv_.
  clockCv_.notify_one();
}

void PollWorkers::StartWorker() {
  // Workers that retired are joined here: they no longer need the lock.
  std::erase_if(threads_, [this](std::thread& t) {
    if (std::find(finished_.begin(), finished_.end(), t.get_id()) == finished_.end()) return false;
    t.join();
    return true;
  });
  finished_.clear();
  // Allows one worker more than there are links: with 3 links a fourth is started, a fifth is not.
  if (live_ > links_.size()) return;
  try {
    threads_.emplace_back(&PollWorkers::Work, this);
    // The new thread needs the mutex held here before it lowers coming_, so the count cannot go
    // below zero.
    ++coming_;
    ++live_;
  } catch (const std::system_error&) {
    // The workers there are go on; a link waits for one of them.
  }
}

void PollWorkers::EnsureWatcher() {
  // A worker just started or woken will watch.
  if (watched_ || coming_ > 0) return;
  if (idlers_.empty()) {
    StartWorker();
    return;
  }
  // The last to go idle: the others stay idle long enough to retire.
  Idler* next = idlers_.back();
  // Whoever wakes an idler takes it off the list; one that times out removes itself. The Idler
  // lives on the waiting worker's stack, so its pointer must not outlast that wait.
  idlers_.pop_back();
  next->woken = true;
  ++coming_;
  next->cv.notify_one();
}

// Each pass scans the links under the lock and then does one of three things: runs a due link,
// goes idle because another worker watches, or becomes the watcher until the next deadline.
void PollWorkers::Work() {
  using Clock = std::chrono::steady_clock;
  std::unique_lock lock(mutex_);
  --coming_;
  bool goingOn = false;  // this worker just ran a link and takes the next due one itself
  while (!stop_) {
    const auto now = Clock::now();
    Entry* pick = nullptr;
    PollLink::TimePoint wake = PollLink::TimePoint::max();
    // A worker that started its link less than slack_ ago is moving: it comes to the next due
    // link soon. One that started longer ago may wait for a silent device.
    PollLink::TimePoint moving = PollLink::TimePoint::max();
    for (Entry& e : links_) {
      if (e.busy) {
        if (now - e.since < slack_) moving = std::min(moving, e.since);
      } else if (e.wake < wake) {
        wake = e.wake;
        pick = &e;
      }
    }
    const bool due = pick != nullptr && wake <= now;
    // With a slack of 50 ms and another worker that started its link 10 ms ago, a link due for 5
    // ms is left to that worker. It is taken here once that worker has been on its link for 50 ms,
    // or the due link has waited that long.
    if (due && (goingOn || moving == PollLink::TimePoint::max() || wake <= now - slack_)) {
      PollLink* link = pick->link;
      pick->busy = true;
      pick->since = now;
      // Arranged before the read, since this worker may now be held up by a silent device.
      EnsureWatcher();
      lock.unlock();
      link->RunOnce();
      lock.lock();
      // The entry is looked up again by its link: while the mutex was free, Register or Unregister
      // may have moved the entries, so pick may no longer be valid.
      for (Entry& e : links_) {
        if (e.link != link) continue;
        e.busy = false;
        e.wake = link->NextWake();
        // The watcher did not count a busy link: it is told when this one is due before the
        // watcher would wake anyway.
        if (watched_ && e.wake < watchUntil_) {
          ++changes_;
          clockCv_.notify_one();
        }
      }
      doneCv_.notify_all();
      goingOn = true;
      continue;
    }
    goingOn = false;
    if (watched_) {
      Idler me;
      idlers_.push_back(&me);
      me.cv.wait_for(lock, retire_, [&] { return me.woken || stop_; });
      // The waker has already taken me off the list and counted it in coming_, so only the count
      // is settled here.
      if (me.woken) {
        --coming_;
      } else {
        std::erase(idlers_, &me);
      }
      // Started for a burst (a silent device, a slow start) and idle since: one working and one
      // watching are all a quiet plant needs.
      if (!me.woken && !stop_ && live_ > 2 && watched_) {
        --live_;
        // A thread cannot join itself, so it leaves its id for StartWorker to join.
        finished_.push_back(std::this_thread::get_id());
        return;
      }
      continue;
    }
    watched_ = true;
    const uint64_t seen = changes_;
    const auto changed = [&] { return stop_ || changes_ != seen; };
    // Due and a worker moving: until the link has waited too long or that worker is stuck.
    watchUntil_ = pick == nullptr ? PollLink::TimePoint::max()
                  : due           ? std::min(wake, moving) + slack_
                                  : wake;
    // For a link due at 1000 ms, a worker that started at 990 ms and a slack of 50 ms, watchUntil_
    // is 1040 ms; at that time the worker no longer counts as moving and the link is taken.
    if (watchUntil_ == PollLink::TimePoint::max()) {
      clockCv_.wait(lock, changed);
    } else {
      clockCv_.wait_until(lock, watchUntil_, changed);
    }
    watched_ = false;
  }
}

LinkRegistry::LinkRegistry(PollEngine::Clock clock, PollEngine::Sleep sleep,
                           std::shared_ptr<PollWorkers> workers)
    : clock_(std::move(clock)), sleep_(std::move(sleep)), workers_(std::move(workers)) {}

LinkRegistry::~LinkRegistry() = default;

std::shared_ptr<PollLink> LinkRegistry::Acquire(const ConnectionSettings& settings,
                                                std::string* difference) {
  const std::string key = LinkKey(settings);
  std::shared_ptr<PollLink> link;
  bool made = false;
  {
    // Looking up and adding under one lock keeps two callers from making two links for one
    // endpoint. prepare runs under it too, so it must not call back into the registry.
    std::lock_guard lock(mutex_);
    if (const auto found = links_.find(key); found != links_.end()) {
      link = found->second;
    } else {
      link = std::make_shared<PollLink>(settings, clock_, sleep_, workers_);
      if (prepare) prepare(*link);
      links_.emplace(key, link);
      made = true;
    }
  }
  std::optional<ConnectionSettings> panelHeld;
  if (!settings.UsesTcpLink() && panel_ != nullptr && panel_->IsConnected()) {
    const ConnectionSettings held = panel_->LastSettings();
    if (held.IsMaster() && !held.UsesTcpLink() && held.serialPort == settings.serialPort) {
      panelHeld = held;
      // Only a new link is switched here; one that already existed is switched by PanelConnecting
      // and PanelDisconnected.
      if (made) {
        link->UseConnection(panel_);
        std::lock_guard lock(mutex_);
        panelKey_ = key;
      }
    }
  }
  if (difference != nullptr) {
    *difference = LinkSettingsDifference(
        link->UsesOtherConnection() && panelHeld ? *panelHeld : link->settings(), settings);
  }
  return link;
}

std::shared_ptr<PollLink> LinkRegistry::Find(const ConnectionSettings& settings) const {
  std::lock_guard lock(mutex_);
  const auto found = links_.find(LinkKey(settings));
  return found != links_.end() ? found->second : nullptr;
}

void LinkRegistry::Prune() {
  // Destroyed outside the lock: a link's destructor joins its thread.
  std::vector<std::shared_ptr<PollLink>> unused;
  {
    std::lock_guard lock(mutex_);
    for (auto it = links_.begin(); it != links_.end();) {
      // Copies are handed out from the map under mutex_, so a count of 1 seen here cannot be
      // raised by another thread before the link is taken out.
      if (it->second.use_count() == 1 && it->second->JobCount() == 0) {
        if (it->first == panelKey_) panelKey_.clear();
        unused.push_back(std::move(it->second));
        it = links_.erase(it);
      } else {
        ++it;
      }
    }
  }
}

std::vector<std::shared_ptr<PollLink>> LinkRegistry::Links() const {
  std::lock_guard lock(mutex_);
  std::vector<std::shared_ptr<PollLink>> out;
  for (const auto& [key, link] : links_) out.push_back(link);
  return out;
}

size_t LinkRegistry::PollThreads() const {
  if (workers_) return workers_->Threads();
  size_t n = 0;
  for (const auto& link : Links()) n += link->ThreadRunning() ? 1 : 0;
  return n;
}

std::string LinkRegistry::PanelConnecting(const ConnectionSettings& settings) {
  if (panel_ == nullptr || !settings.IsMaster() || settings.UsesTcpLink()) return {};
  const std::shared_ptr<PollLink> link = Find(settings);
  if (!link) return {};
  // Closes the link's own connection before returning, so the port is free when the panel then
  // opens it.
  link->UseConnection(panel_);
  {
    std::lock_guard lock(mutex_);
    panelKey_ = link->key();
  }
  // The panel's settings are passed as the ones held, so the text reads as the panel's value
  // instead of the link's.
  return LinkSettingsDifference(settings, link->settings());
}

void LinkRegistry::PanelDisconnected() {
  std::shared_ptr<PollLink> link;
  {
    std::lock_guard lock(mutex_);
    if (panelKey_.empty()) return;
    if (const auto found = links_.find(panelKey_); found != links_.end()) link = found->second;
    // Cleared so that a second call without a new panel connection does nothing.
    panelKey_.clear();
  }
  if (!link) return;
  link->UseConnection(nullptr);
  // A serial port opens at once; a link without jobs opens when a poll starts on it.
  if (link->JobCount() > 0) link->Open();
}
