// SPDX-License-Identifier: GPL-3.0-or-later
// Serial lines through the Win32 communications API: the port opened for overlapped I/O, so
// that every read and write waits on its own event plus the wake event, and Disconnect ends a
// pending one with CancelIoEx.
#include "platform/io_win.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "platform/clock.hpp"
#include "text/utf.hpp"

namespace platform {

std::string SerialDevicePath(const std::string& name) {
  if (name.size() > 3 && (name.compare(0, 3, "COM") == 0 || name.compare(0, 3, "com") == 0) &&
      name.find_first_not_of("0123456789", 3) == std::string::npos) {
    return "\\\\.\\" + name;
  }
  return name;
}

namespace {

std::wstring Wide(const std::string& utf8) {
  const std::u16string utf16 = Utf8ToUtf16(utf8);
  return std::wstring(utf16.begin(), utf16.end());
}

// The line settings on the driver's DCB: every field not named here keeps the driver's value.
void ApplyLineSettings(HANDLE handle, const SerialLineSettings& line) {
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!GetCommState(handle, &dcb)) return;  // not a serial device: nothing to set
  dcb.BaudRate = line.baudRate;
  if (line.dataBits >= 5 && line.dataBits <= 8) dcb.ByteSize = line.dataBits;
  dcb.StopBits = line.stopBits == 2 ? TWOSTOPBITS : ONESTOPBIT;
  dcb.Parity = line.parity == 'E' ? EVENPARITY : line.parity == 'O' ? ODDPARITY : NOPARITY;
  dcb.fBinary = TRUE;
  dcb.fParity = line.parity == 'E' || line.parity == 'O';
  dcb.fOutxCtsFlow = FALSE;
  dcb.fOutxDsrFlow = FALSE;
  dcb.fDtrControl = DTR_CONTROL_ENABLE;
  dcb.fRtsControl = RTS_CONTROL_ENABLE;
  dcb.fOutX = FALSE;
  dcb.fInX = FALSE;
  SetCommState(handle, &dcb);
}

// Waits for an overlapped operation, or cancels it when wake fires first. The result is the
// byte count; status and error say how it ended.
IoStatus FinishOverlapped(HANDLE handle, OVERLAPPED& ov, DWORD waitMs, const WakeEvent& wake,
                          DWORD& count, int& error) {
  HANDLE events[2] = {ov.hEvent, wake.event()};
  const DWORD n = wake.event() ? 2 : 1;
  const DWORD r = WaitForMultipleObjects(n, events, FALSE, waitMs);
  if (r != WAIT_OBJECT_0) {
    CancelIoEx(handle, &ov);
    // The operation has to finish before its OVERLAPPED and buffer go away.
    GetOverlappedResult(handle, &ov, &count, TRUE);
    if (r == WAIT_OBJECT_0 + 1) {
      error = kErrorCancelled;
      return IoStatus::Cancelled;
    }
    if (r == WAIT_TIMEOUT) {
      error = kErrorTimeout;
      return IoStatus::Timeout;
    }
    error = static_cast<int>(GetLastError());
    return IoStatus::Failed;
  }
  if (!GetOverlappedResult(handle, &ov, &count, FALSE)) {
    error = static_cast<int>(GetLastError());
    return error == ERROR_OPERATION_ABORTED ? IoStatus::Cancelled : IoStatus::Failed;
  }
  return IoStatus::Ok;
}

}  // namespace

void SerialPort::Close() {
  if (handle_) CloseHandle(handle_);
  if (readEvent_) CloseHandle(readEvent_);
  if (writeEvent_) CloseHandle(writeEvent_);
  handle_ = nullptr;
  readEvent_ = nullptr;
  writeEvent_ = nullptr;
  readTimeoutMs_ = -2;
}

bool IsPortInUseError(int error) {
  // A COM port another program has open refuses the next opener with access denied.
  return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION;
}

bool SerialPort::Open(const std::string& devicePath, const SerialLineSettings& line, int& error) {
  Close();
  // Share mode 0: exclusive, as a COM port always is.
  HANDLE handle = CreateFileW(Wide(devicePath).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    error = static_cast<int>(GetLastError());
    return false;
  }
  handle_ = handle;
  readEvent_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  writeEvent_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!readEvent_ || !writeEvent_) {
    error = static_cast<int>(GetLastError());
    Close();
    return false;
  }
  ApplyLineSettings(handle, line);
  PurgeComm(handle, PURGE_TXCLEAR | PURGE_RXCLEAR);
  return true;
}

// COMMTIMEOUTS for "wait up to the time-out for the first byte, then take what follows": the
// total time-out is the wait for the first byte, and a short interval time-out ends the read
// once the line falls silent after it. The engine times the gap that ends a frame itself, on the
// clock it is given, from the bytes as they come. (The MAXDWORD form that returns at the first
// byte is not used: Wine never completes it as an overlapped read.) Time-out 0 takes only what
// is there.
bool SerialPort::SetReadTimeout(Micros timeout) {
  const int64_t ms = timeout < 0 ? -1 : static_cast<int64_t>(WaitMillis(timeout));
  if (ms == readTimeoutMs_) return true;
  COMMTIMEOUTS t{};
  if (ms == 0) {
    t.ReadIntervalTimeout = MAXDWORD;
  } else {
    t.ReadIntervalTimeout = 1;
    t.ReadTotalTimeoutConstant = ms < 0 ? 0 : static_cast<DWORD>(ms);  // 0: no total limit
  }
  t.WriteTotalTimeoutMultiplier = 0;
  t.WriteTotalTimeoutConstant = 0;  // writes end by the caller's deadline
  if (!SetCommTimeouts(handle_, &t)) return false;
  readTimeoutMs_ = ms;
  return true;
}

bool SerialPort::WriteAll(const uint8_t* data, size_t length, int deadlineMs, const WakeEvent& wake,
                          int& error) {
  const Deadline deadline(deadlineMs);
  size_t written = 0;
  while (written < length) {
    OVERLAPPED ov{};
    ov.hEvent = writeEvent_;
    ResetEvent(writeEvent_);
    DWORD count = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(length - written, 1 << 20));
    if (!WriteFile(handle_, data + written, chunk, &count, &ov)) {
      if (GetLastError() != ERROR_IO_PENDING) {
        error = static_cast<int>(GetLastError());
        return false;
      }
      const DWORD waitMs = deadlineMs < 0 ? INFINITE : static_cast<DWORD>(deadline.RemainingMs());
      if (FinishOverlapped(handle_, ov, waitMs, wake, count, error) != IoStatus::Ok) return false;
    } else if (!GetOverlappedResult(handle_, &ov, &count, FALSE)) {
      error = static_cast<int>(GetLastError());
      return false;
    }
    if (count == 0) {
      error = kErrorTimeout;
      return false;
    }
    written += count;
  }
  return true;
}

IoResult SerialPort::ReadSome(uint8_t* buffer, size_t n, Micros timeout, const WakeEvent& wake) {
  IoResult result;
  if (!SetReadTimeout(timeout)) {
    result.status = IoStatus::Failed;
    result.error = static_cast<int>(GetLastError());
    return result;
  }
  OVERLAPPED ov{};
  ov.hEvent = readEvent_;
  ResetEvent(readEvent_);
  DWORD count = 0;
  const DWORD want = static_cast<DWORD>(std::min<size_t>(n, 1 << 20));
  if (!ReadFile(handle_, buffer, want, &count, &ov)) {
    if (GetLastError() != ERROR_IO_PENDING) {
      result.status = IoStatus::Failed;
      result.error = static_cast<int>(GetLastError());
      return result;
    }
    // The driver ends the read by its own time-out; the wait has a little more, for safety.
    const DWORD waitMs = timeout < 0 ? INFINITE : WaitMillis(timeout) + 1000;
    result.status = FinishOverlapped(handle_, ov, waitMs, wake, count, result.error);
    if (result.status != IoStatus::Ok) return result;
  } else if (!GetOverlappedResult(handle_, &ov, &count, FALSE)) {
    result.status = IoStatus::Failed;
    result.error = static_cast<int>(GetLastError());
    return result;
  }
  if (count == 0) {
    result.status = IoStatus::Timeout;
    result.error = kErrorTimeout;
    return result;
  }
  result.count = count;
  return result;
}

void SerialPort::DiscardInput() {
  PurgeComm(handle_, PURGE_RXCLEAR);
}

}  // namespace platform
