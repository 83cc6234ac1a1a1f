// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/stop_signals.hpp"

#include <windows.h>

#include <atomic>

#include "text/language.hpp"

// Ctrl+C, Ctrl+Break and closing the console window as the request to finish. The handler
// runs on a thread of its own that the system starts; it only sets the event.
namespace {

std::atomic<HANDLE> stopEvent{nullptr};

BOOL WINAPI OnConsoleControl(DWORD type) {
  switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      if (HANDLE event = stopEvent.load()) SetEvent(event);
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      // The system ends the process as soon as this returns (or after about 5 s): wait here so
      // that the main thread can finish the run and exit first.
      if (HANDLE event = stopEvent.load()) SetEvent(event);
      Sleep(10000);
      return TRUE;
    default:
      return FALSE;
  }
}

HANDLE AsHandle(intptr_t value) {
  return reinterpret_cast<HANDLE>(value);
}

}  // namespace

std::string StopRequestName() {
  return Tr("Ctrl+C", "Strg+C");
}

StopSignals::StopSignals(bool) {
  // Auto-reset: each Ctrl+C is one request, as each SIGINT is on POSIX.
  const HANDLE signal = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  const HANDLE wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  signalFd_ = signal ? static_cast<int>(reinterpret_cast<intptr_t>(signal)) : -1;
  wakeFd_ = wake ? static_cast<int>(reinterpret_cast<intptr_t>(wake)) : -1;
  stopEvent.store(signal);
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

StopSignals::~StopSignals() {
  SetConsoleCtrlHandler(OnConsoleControl, FALSE);
  stopEvent.store(nullptr);
  if (signalFd_ >= 0) CloseHandle(AsHandle(signalFd_));
  if (wakeFd_ >= 0) CloseHandle(AsHandle(wakeFd_));
}

void StopSignals::Wake() {
  SetEvent(AsHandle(wakeFd_));
}

StopSignals::Reason StopSignals::Wait(std::chrono::milliseconds timeout) {
  using Clock = std::chrono::steady_clock;
  const bool forever = timeout.count() < 0;
  const auto end = Clock::now() + (forever ? std::chrono::milliseconds(0) : timeout);
  const HANDLE events[2] = {AsHandle(signalFd_), AsHandle(wakeFd_)};
  for (;;) {
    DWORD waitMs = INFINITE;
    if (!forever) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
      if (left <= 0) return Reason::Deadline;
      waitMs = left > 3'600'000 ? 3'600'000 : static_cast<DWORD>(left);
    }
    const DWORD r = WaitForMultipleObjects(2, events, FALSE, waitMs);
    if (r == WAIT_OBJECT_0) return Reason::Signal;
    if (r == WAIT_OBJECT_0 + 1) return Reason::Woken;
    if (r == WAIT_FAILED) return Reason::Signal;  // cannot wait: stop rather than hang
  }
}
