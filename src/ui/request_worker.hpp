// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/connection_settings.hpp"
#include "engine/function_code.hpp"
#include "model/modbus_structure.hpp"
#include "monitoring/structure_poll.hpp"

// The outcome of one hand request (or of stopping the Register tab's cyclic poll, which may
// wait for a read on a silent device), handed from the request worker to the window
// (WM_APP_REQUEST_RESULT). It repeats what was asked, so the window can report it without
// reading its fields again.
struct RequestResult {
  enum Kind {
    Read,
    Write,
    Connect,
    Disconnect,
    StopPoll,
    StartStructPoll,
    Device,
    ViewConnect,  // a poll view's connect before its poll starts
    ViewWrite,    // a value written in place in a poll view
    ViewScan,     // one unit asked by the unit scan
  };
  Kind kind = Read;
  bool ok = false;
  // Read and Write: the request's function code, as the read or write function list chose it.
  Modbus::FunctionCode function = Modbus::FunctionCode::ReadHoldingRegisters;
  uint16_t address = 0;  // read start (Read) or write start (Write)
  // Read: the registers returned; Write and the write part of FC17: the values sent.
  std::vector<uint16_t> registers;
  std::vector<uint16_t> written;  // FC17: what the write group held
  uint16_t writeAddress = 0;      // FC17: the write group's start address
  std::vector<bool> bits;         // Read of coils or discrete inputs
  Modbus::ModbusDetail detail;    // Read: data type, byte order, count, scale and offset asked for
  std::string note;               // Write of a typed value: its type, byte order and value
  ConnectionSettings settings;    // Connect: the record used
  StructPollStart pollStart = StructPollStart::NoStructureWithDetails;  // StartStructPoll
  std::string text;  // Device: the answer as the Device panel shows it; View*: the failure's cause
  int view = 0;      // View*: the poll view's id
  uint8_t unit = 0;  // ViewScan: the unit asked
  int32_t pollStructureId = 0;  // StartStructPoll
};

// A thread of the window side that runs hand requests one after another, so that the window
// thread never waits on a device: the window keeps one for reads, writes and connect, and one
// for disconnect (which must be able to wake a request of the first). Jobs run in the order
// submitted; each reports its own result (it posts to the window). Qt-free.
class RequestWorker {
 public:
  using Job = std::function<void()>;

  RequestWorker();
  ~RequestWorker();  // Stop
  RequestWorker(const RequestWorker&) = delete;
  RequestWorker& operator=(const RequestWorker&) = delete;

  // False after Stop: the job is dropped.
  bool Submit(Job job);
  // Drops the jobs not yet started, then waits for the running one to end. Whoever calls it
  // wakes a job that waits on a device first (by disconnecting its connection).
  void Stop();
  // Drops the jobs not yet started; the worker keeps running.
  void DropQueued();

 private:
  void Loop();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  bool stopping_ = false;
  std::thread thread_;
};
