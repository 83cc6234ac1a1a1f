// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/connection_settings.hpp"
#include "engine/modbus_connection.hpp"
#include "model/modbus_structure.hpp"
#include "monitoring/poll_engine.hpp"

// The name of the link a connection goes over: "serial:<port>" for RTU on a serial line (one
// port, whatever its line settings), "tcp:<host>:<port>" or "rtu-over-tcp:<host>:<port>".
std::string LinkKey(const ConnectionSettings& settings);

// What of wanted a link connected with held does not honour, as the user reads it: for a
// serial port its line ("line 9600 8N1 instead of 19200 8E1"), for any link the response
// time-out and the retries; parts joined by ", ", empty when the link serves wanted as asked.
std::string LinkSettingsDifference(const ConnectionSettings& held,
                                   const ConnectionSettings& wanted);

class PollWorkers;

// One link to devices (a TCP connection or a serial line) with one thread that polls every job
// assigned to it in turn (its own, or one of a PollWorkers pool shared by many links): each job (a
// structure) at its own interval on its own grid of absolute deadlines, the earliest due first.
// Reads of all jobs go one after another over the one connection, so several structures can share a
// line. A lost link is reconnected with the back-off of PollEngine::Reconnect. Operations other
// than the callbacks run on any thread but the link's own.
class PollLink {
 public:
  struct Job {
    int32_t structureId = 0;
    std::vector<Modbus::ModbusDetail> details;
    uint8_t unitId = 1;
    uint16_t maxGap = 0;  // block reads, as BlockReader takes them
    uint16_t maxBlock = 125;
    uint32_t intervalMs = 1000;
    uint64_t cycles = 0;  // above 0: the job ends by itself after that many cycles
    bool texts = true;    // results carry valueText and displayText
    // Set: the job's cycles fall on origin + k * intervalMs (its first one at once), so jobs
    // given one origin are due together; unset: the grid starts when the job is added.
    std::chrono::steady_clock::time_point origin{};
    // Poll thread: each cycle's results, failed reads included; never after Remove returned.
    PollEngine::ResultSink sink;
    // Poll thread: after the last of `cycles` was delivered.
    std::function<void(int32_t structureId)> finished;
    // Replaces the block reader when set (tessivo-cli keeps each answer's failure text).
    std::function<bool(ModbusConnection&, const Modbus::ModbusDetail&, std::vector<uint16_t>&)>
        read;
    // With read: whether a detail's read sends a request (PollEngine::SetStartsRequest).
    std::function<bool(const Modbus::ModbusDetail&)> startsRequest;
  };

  // clock and sleep as PollEngine takes them (tests drive the schedule); empty: real time.
  // workers: the link is polled by that pool instead of a thread of its own (real time only).
  explicit PollLink(ConnectionSettings settings, PollEngine::Clock clock = {},
                    PollEngine::Sleep sleep = {}, std::shared_ptr<PollWorkers> workers = nullptr);
  ~PollLink();  // stops the thread and closes the link's own connection
  PollLink(const PollLink&) = delete;
  PollLink& operator=(const PollLink&) = delete;

  const ConnectionSettings& settings() const { return settings_; }
  const std::string& key() const { return key_; }
  // The connection the link owns (traceCallback and logCallback are the owner's to set before
  // Open).
  ModbusConnection& ownConnection() { return own_; }
  // Polls go over another connection from now on (the panel's, connected to this port), or
  // back over the link's own one (null); the own one is closed while another is used, and
  // opened again by the reconnect once it is back.
  void UseConnection(ModbusConnection* other);
  bool UsesOtherConnection() const;

  // Connects the connection in use unless it is connected; false after its log said why.
  bool Open();
  // Adds a job, or replaces the one of that structure (its grid starts afresh), and starts the
  // thread when none runs; false when the thread could not be created.
  bool Add(Job job);
  // Ends a structure's job: a cycle of it in flight reads no further detail and is dropped;
  // returns once the thread no longer reads for it. Removing the last job closes the link,
  // which wakes a read in flight at once. finishCycle: a cycle in flight completes and is
  // delivered instead, and the link stays open.
  void Remove(int32_t structureId, bool finishCycle = false);
  void RemoveAll();
  // Ends a job like Remove but returns at once: a cycle of it in flight reads no further detail
  // and is dropped on the poll thread (its sink and read stay alive until then).
  void Detach(int32_t structureId);
  // Runs work on the link's thread between two cycles, over the connection in use, and returns
  // its result (a write among the reads of the jobs); false at once when the link is ending.
  // Blocks the caller until then, so not the window's thread.
  bool Request(std::function<bool(ModbusConnection&)> work);
  bool Has(int32_t structureId) const;
  size_t JobCount() const;
  std::vector<int32_t> StructureIds() const;
  bool ThreadRunning() const;

  // Reconnect lines ("Connection lost: ...", "Reconnected after ..."), poll thread.
  std::function<void(const std::string&)> logCallback;

 private:
  friend class PollWorkers;
  using TimePoint = std::chrono::steady_clock::time_point;
  struct Slot;
  struct Pending {
    std::function<bool(ModbusConnection&)> work;
    std::promise<bool> done;
  };
  void Loop();
  bool StartThread();  // with mutex_ held
  // Runs one pending request, or the cycle of the job that is due (and the reconnect after it),
  // with the lock released while it reads; false when nothing was due, wake then saying when
  // something will be (max: nothing to do). Only ever one thread at a time runs a link.
  bool RunDue(std::unique_lock<std::mutex>& lock, TimePoint& wake);
  // For the pool: when the link next has work (min: now), and running that work.
  TimePoint NextWake() const;
  void RunOnce();
  // After an Add, Remove, Request or change of connection, with mutex_ released.
  void Changed();
  // Takes the job off the list; the slot, when there was one, for Remove to wait on.
  std::shared_ptr<Slot> Take(std::unique_lock<std::mutex>& lock, int32_t structureId);
  void RunCycle(Slot& slot, ModbusConnection& connection, bool linkLost);
  ModbusConnection& InUse() { return other_ ? *other_ : own_; }
  // Connects the own connection unless another one is in use (false) or it is connected.
  bool OpenOwn();
  std::chrono::steady_clock::time_point Now() const;

  const ConnectionSettings settings_;
  const std::string key_;
  PollEngine::Clock clock_;
  PollEngine::Sleep sleep_;
  ModbusConnection own_;
  // Held while the own connection opens and while the link switches connections, so that a
  // reconnect never opens the port after the panel was given it.
  std::mutex ownMutex_;
  mutable std::mutex mutex_;  // guards everything below
  std::condition_variable cv_;
  ModbusConnection* other_ = nullptr;
  std::vector<std::shared_ptr<Slot>> slots_;
  std::shared_ptr<Slot> current_;  // the job whose cycle is being read
  std::deque<std::shared_ptr<Pending>> requests_;
  uint64_t changes_ = 0;  // raised by every Add, Remove and UseConnection
  bool stop_ = false;
  bool keeperStale_ = false;  // the last job went: the next one starts with a fresh keeper
  LinkKeeper keeper_;         // the thread running the link only
  const std::shared_ptr<PollWorkers> workers_;
  std::thread thread_;
};

// Threads shared by many links: a link whose work is due is run by a free worker, and a worker
// that finished one goes straight on to the next that is due, so links due together (a plant's
// devices on one grid) are read one after another by one thread instead of each waking its own.
// One idle worker watches the clock; when a due link has waited `slack` because every worker
// is busy (a silent device holds one for its time-out), the watcher takes it and another worker
// is started to watch, so a device that does not answer never holds up the others for longer
// than that. Workers are never more than the links plus one; one that has been idle for
// `retire` ends while more than two are left.
class PollWorkers {
 public:
  explicit PollWorkers(std::chrono::milliseconds slack = std::chrono::milliseconds(50),
                       std::chrono::milliseconds retire = std::chrono::seconds(10));
  ~PollWorkers();  // after every link using it is gone
  PollWorkers(const PollWorkers&) = delete;
  PollWorkers& operator=(const PollWorkers&) = delete;
  size_t Threads() const;  // workers running

 private:
  friend class PollLink;
  struct Entry {
    PollLink* link = nullptr;
    bool busy = false;
    std::chrono::steady_clock::time_point since{};  // when a worker took it, while busy
    std::chrono::steady_clock::time_point wake{};   // its NextWake, kept up to date
  };
  void Register(PollLink* link);
  void Unregister(PollLink* link);  // returns once no worker runs the link
  void Changed(PollLink* link);     // after the link's jobs or requests changed
  void Work();
  void StartWorker();  // with mutex_ held
  // With mutex_ held, by a worker about to read: someone watches the clock meanwhile.
  void EnsureWatcher();

  const std::chrono::milliseconds slack_;
  const std::chrono::milliseconds retire_;
  mutable std::mutex mutex_;         // guards the members below; taken before a link's own mutex
  std::condition_variable clockCv_;  // the watcher's
  std::condition_variable doneCv_;   // a worker left a link
  std::vector<Entry> links_;
  std::vector<std::thread> threads_;       // running and retired ones not yet joined
  std::vector<std::thread::id> finished_;  // retired, to be joined
  size_t live_ = 0;                        // running
  // An idle worker that does not watch waits on its own, so that the one woken is the last to
  // go idle.
  struct Idler {
    std::condition_variable cv;
    bool woken = false;
  };
  std::vector<Idler*> idlers_;  // the last to go idle last
  size_t coming_ = 0;           // started or woken, not yet at work
  bool watched_ = false;
  std::chrono::steady_clock::time_point watchUntil_{};  // when the watcher wakes by itself
  uint64_t changes_ = 0;
  bool stop_ = false;
};

// Hands every user of one endpoint (TCP host, port and transport, or serial port) the same
// link: the structure polls and, for a serial port, the connection panel. Any thread (a poll's
// start runs on the window's request worker); prepare is set before the first Acquire.
class LinkRegistry {
 public:
  // workers: every link polls on that pool of threads instead of a thread of its own.
  explicit LinkRegistry(PollEngine::Clock clock = {}, PollEngine::Sleep sleep = {},
                        std::shared_ptr<PollWorkers> workers = nullptr);
  ~LinkRegistry();
  LinkRegistry(const LinkRegistry&) = delete;
  LinkRegistry& operator=(const LinkRegistry&) = delete;

  // The link of the settings' endpoint, made (with prepare called on it) when there is none.
  // A serial port the panel holds as RTU master polls over the panel's connection. difference:
  // what of settings the link does not use, since it runs with the settings of whoever opened
  // it first (or with the panel's) - LinkSettingsDifference, empty when nothing.
  std::shared_ptr<PollLink> Acquire(const ConnectionSettings& settings,
                                    std::string* difference = nullptr);
  std::shared_ptr<PollLink> Find(const ConnectionSettings& settings) const;
  // Drops the links without jobs that nobody else holds.
  void Prune();
  std::vector<std::shared_ptr<PollLink>> Links() const;
  // Threads polling the links: the pool's, or one per link with jobs.
  size_t PollThreads() const;

  // The connection panel's hook for a serial port: before the panel connects as RTU master to a
  // port a link polls, the link closes its own connection and polls over the panel's; after the
  // panel disconnected, the link takes its own connection back. PanelConnecting returns what of
  // the link's settings the panel's connection does not use (LinkSettingsDifference of the
  // panel's settings against the link's), empty when no link polls there or nothing differs.
  void SetPanelConnection(ModbusConnection* panel) { panel_ = panel; }
  std::string PanelConnecting(const ConnectionSettings& settings);
  void PanelDisconnected();

  // Called on each new link before its first Open: trace and log callbacks of its connection.
  std::function<void(PollLink&)> prepare;

 private:
  PollEngine::Clock clock_;
  PollEngine::Sleep sleep_;
  std::shared_ptr<PollWorkers> workers_;
  ModbusConnection* panel_ = nullptr;
  mutable std::mutex mutex_;  // guards the two below, never held across a link's I/O
  std::map<std::string, std::shared_ptr<PollLink>> links_;
  std::string panelKey_;  // the serial link using the panel's connection
};
