// SPDX-License-Identifier: GPL-3.0-or-later
#include "monitoring/poll_link.hpp"

#include <algorithm>
#include <atomic>
#include <optional>
#include <system_error>

#include "monitoring/block_read.hpp"
#include "text/language.hpp"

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
  add(Tr("retries ", "Wiederholungen "), std::to_string(std::max(held.retries, 0)),
      std::to_string(std::max(wanted.retries, 0)));
  return out;
}

struct PollLink::Slot {
  Job job;
  std::chrono::steady_clock::time_point deadline{};
  uint64_t done = 0;
  std::atomic<bool> dropped{false};
  std::unique_ptr<BlockReader> reader;  // poll thread only, like readerOn
  ModbusConnection* readerOn = nullptr;
};

PollLink::PollLink(ConnectionSettings settings, PollEngine::Clock clock, PollEngine::Sleep sleep)
    : settings_(std::move(settings)),
      key_(LinkKey(settings_)),
      clock_(std::move(clock)),
      sleep_(std::move(sleep)) {
  if (sleep_ && !clock_) clock_ = [] { return std::chrono::steady_clock::now(); };
}

PollLink::~PollLink() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
    for (auto& slot : slots_) slot->dropped = true;
  }
  cv_.notify_all();
  own_.Disconnect();  // wakes a read in flight
  if (thread_.joinable()) thread_.join();
  for (auto& r : requests_) r->done.set_value(false);
}

std::chrono::steady_clock::time_point PollLink::Now() const {
  return clock_ ? clock_() : std::chrono::steady_clock::now();
}

void PollLink::UseConnection(ModbusConnection* other) {
  std::lock_guard own(ownMutex_);
  {
    std::lock_guard lock(mutex_);
    if (other_ == other) return;
    other_ = other;
    ++changes_;
  }
  cv_.notify_all();
  // The port is opened exclusively: the own connection lets it go before the other one opens it.
  if (other != nullptr) own_.Disconnect();
}

bool PollLink::UsesOtherConnection() const {
  std::lock_guard lock(mutex_);
  return other_ != nullptr;
}

bool PollLink::Open() {
  ModbusConnection* other = nullptr;
  {
    std::lock_guard lock(mutex_);
    other = other_;
  }
  if (other != nullptr) return other->IsConnected();
  return OpenOwn();
}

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
  const int32_t id = slot->job.structureId;
  for (auto& s : slots_) {
    if (s->job.structureId == id) s->dropped = true;
  }
  std::erase_if(slots_, [id](const auto& s) { return s->job.structureId == id; });
  slots_.push_back(slot);
  ++changes_;
  if (!StartThread()) {
    slots_.pop_back();
    return false;
  }
  lock.unlock();
  cv_.notify_all();
  return true;
}

bool PollLink::StartThread() {
  if (thread_.joinable()) return true;
  try {
    thread_ = std::thread(&PollLink::Loop, this);
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

std::shared_ptr<PollLink::Slot> PollLink::Take(std::unique_lock<std::mutex>& lock,
                                               int32_t structureId) {
  const auto found = std::find_if(slots_.begin(), slots_.end(), [structureId](const auto& s) {
    return s->job.structureId == structureId;
  });
  if (found == slots_.end()) return nullptr;
  const std::shared_ptr<Slot> slot = *found;
  slots_.erase(found);
  ++changes_;
  const bool last = slots_.empty() && requests_.empty();
  const bool own = other_ == nullptr;
  lock.unlock();
  cv_.notify_all();
  // Nothing else polls here: closing the link ends a read that waits for a silent device.
  if (last && own && slot->dropped) own_.Disconnect();
  lock.lock();
  return slot;
}

void PollLink::Remove(int32_t structureId, bool finishCycle) {
  std::unique_lock lock(mutex_);
  if (!finishCycle) {
    for (auto& s : slots_) {
      if (s->job.structureId == structureId) s->dropped = true;
    }
  }
  const std::shared_ptr<Slot> slot = Take(lock, structureId);
  if (slot) cv_.wait(lock, [&] { return current_ != slot; });
}

void PollLink::Detach(int32_t structureId) {
  std::unique_lock lock(mutex_);
  for (auto& s : slots_) {
    if (s->job.structureId == structureId) s->dropped = true;
  }
  Take(lock, structureId);
}

bool PollLink::Request(std::function<bool(ModbusConnection&)> work) {
  auto pending = std::make_shared<Pending>();
  pending->work = std::move(work);
  std::future<bool> done = pending->done.get_future();
  {
    std::lock_guard lock(mutex_);
    if (stop_ || !StartThread()) return false;
    requests_.push_back(pending);
    ++changes_;
  }
  cv_.notify_all();
  return done.get();
}

void PollLink::RemoveAll() {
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
  return thread_.joinable() && !stop_;
}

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
  std::vector<Modbus::PollingResult> results = RunPollCycle(
      job.details, read, startsRequest, [&slot] { return slot.dropped.load(); }, linkLost);
  if (!slot.dropped && job.sink) job.sink(results);
}

void PollLink::Loop() {
  LinkKeeper keeper;
  std::unique_lock lock(mutex_);
  while (!stop_) {
    if (!requests_.empty()) {
      const std::shared_ptr<Pending> request = requests_.front();
      requests_.pop_front();
      ModbusConnection& connection = InUse();
      lock.unlock();
      request->done.set_value(request->work(connection));
      lock.lock();
      continue;
    }
    if (slots_.empty()) {
      keeper.Reset();
      cv_.wait(lock, [this] { return stop_ || !slots_.empty() || !requests_.empty(); });
      continue;
    }
    // The earliest deadline first; of equal ones, the job added first.
    const std::shared_ptr<Slot> next =
        *std::min_element(slots_.begin(), slots_.end(),
                          [](const auto& a, const auto& b) { return a->deadline < b->deadline; });
    const auto now = Now();
    if (now < next->deadline) {
      const uint64_t seen = changes_;
      if (!sleep_) {
        cv_.wait_until(lock, next->deadline, [&] { return stop_ || changes_ != seen; });
      } else {
        lock.unlock();
        sleep_(std::chrono::ceil<std::chrono::milliseconds>(next->deadline - now));
        lock.lock();
      }
      continue;
    }
    current_ = next;
    ModbusConnection& connection = InUse();
    const bool own = other_ == nullptr;
    lock.unlock();
    // Reads of a lost link, or of the panel's connection while it is closed, fail as not
    // connected.
    RunCycle(*next, connection, own ? keeper.Lost() : !connection.IsConnected());
    lock.lock();
    current_.reset();
    cv_.notify_all();
    if (!next->dropped) {
      ++next->done;
      if (next->job.cycles > 0 && next->done >= next->job.cycles) {
        std::erase(slots_, next);
        ++changes_;
        if (next->job.finished) {
          lock.unlock();
          next->job.finished(next->job.structureId);
          lock.lock();
        }
      } else {
        const auto interval = std::chrono::milliseconds(next->job.intervalMs);
        next->deadline += interval;
        const auto t = Now();
        // Late: the next cycle is due at once, and the one after it is back on the grid.
        if (t >= next->deadline && interval.count() > 0) {
          next->deadline += ((t - next->deadline) / interval) * interval;
        }
      }
    }
    if (!own || slots_.empty()) continue;
    PollEngine::Reconnect reconnect;
    reconnect.takeLoss = [this] { return own_.TakeLinkLoss(); };
    reconnect.close = [this] { own_.Disconnect(); };
    reconnect.reopen = [this] { return OpenOwn(); };
    reconnect.log = logCallback;
    reconnect.maxBackoff = std::chrono::seconds(std::max(1, settings_.reconnectMaxS));
    const bool running = !stop_;
    lock.unlock();
    keeper.AfterCycle(reconnect, Now(), running, clock_);
    lock.lock();
  }
}

LinkRegistry::LinkRegistry(PollEngine::Clock clock, PollEngine::Sleep sleep)
    : clock_(std::move(clock)), sleep_(std::move(sleep)) {}

LinkRegistry::~LinkRegistry() = default;

std::shared_ptr<PollLink> LinkRegistry::Acquire(const ConnectionSettings& settings,
                                                std::string* difference) {
  const std::string key = LinkKey(settings);
  std::shared_ptr<PollLink> link;
  bool made = false;
  {
    std::lock_guard lock(mutex_);
    if (const auto found = links_.find(key); found != links_.end()) {
      link = found->second;
    } else {
      link = std::make_shared<PollLink>(settings, clock_, sleep_);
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
  size_t n = 0;
  for (const auto& link : Links()) n += link->ThreadRunning() ? 1 : 0;
  return n;
}

std::string LinkRegistry::PanelConnecting(const ConnectionSettings& settings) {
  if (panel_ == nullptr || !settings.IsMaster() || settings.UsesTcpLink()) return {};
  const std::shared_ptr<PollLink> link = Find(settings);
  if (!link) return {};
  link->UseConnection(panel_);
  {
    std::lock_guard lock(mutex_);
    panelKey_ = link->key();
  }
  return LinkSettingsDifference(settings, link->settings());
}

void LinkRegistry::PanelDisconnected() {
  std::shared_ptr<PollLink> link;
  {
    std::lock_guard lock(mutex_);
    if (panelKey_.empty()) return;
    if (const auto found = links_.find(panelKey_); found != links_.end()) link = found->second;
    panelKey_.clear();
  }
  if (!link) return;
  link->UseConnection(nullptr);
  // A serial port opens at once; a link without jobs opens when a poll starts on it.
  if (link->JobCount() > 0) link->Open();
}
