// SPDX-License-Identifier: GPL-3.0-or-later
// The RTU slave's listener: request frames from the serial line, ended by their function code
// and counts, or by the inter-frame silence where those cannot tell.
#include <algorithm>

#include "engine/frame_reader.hpp"
#include "engine/frames.hpp"
#include "engine/modbus_connection.hpp"
#include "engine/serial_link.hpp"
#include "platform/clock.hpp"
#include "text/language.hpp"

namespace {

using Steady = std::chrono::steady_clock;

constexpr platform::Micros kRtuRetryPause = 100000;
constexpr auto kRecvErrorLogInterval = std::chrono::seconds(1);

}  // namespace

bool ModbusConnection::OpenRtuSlave() {
  auto link = std::make_unique<SerialLink>(wake_, true);
  if (Logging()) Log(link->OpeningText(settings_));
  std::string failure;
  if (!link->Open(settings_, failure)) {
    Log(failure);
    return false;
  }
  silence_ = RtuSilenceMicros(settings_.baudRate, settings_.dataBits, settings_.parity,
                              settings_.stopBits);
  {
    std::lock_guard linkLock(linkMutex_);
    link_ = std::move(link);
  }
  if (StartListener(&ModbusConnection::SlaveRtuListener)) return true;
  std::lock_guard linkLock(linkMutex_);
  link_.reset();
  return false;
}

void ModbusConnection::SlaveRtuListener() {
  Log(Tr("Slave RTU thread started.", "Slave RTU-Thread gestartet."));
  std::vector<uint8_t> pending;
  std::vector<uint8_t> frame;
  SlaveReply reply;  // kept from request to request for its buffers
  // A frame of known length whose bytes stop coming for the frame gap is broken and dropped;
  // what follows starts a new one.
  const platform::Micros frameGap =
      platform::Micros{settings_.rtuFrameGapMs > 0 ? settings_.rtuFrameGapMs
                                                   : ConnectionSettings::kDefaultRtuFrameGapMs} *
      1000;
  const FrameRules rules{RtuRequestLength, kRtuFraming.maxFrame, Steady::time_point::max(),
                         silence_, std::max(frameGap, silence_)};
  auto lastErrorText = Steady::now() - kRecvErrorLogInterval;
  while (running_) {
    const FrameRead r = ReadFrame(*link_, rules, pending, frame);
    if (r.status == FrameStatus::Cancelled || r.status == FrameStatus::Failed ||
        r.status == FrameStatus::Closed) {
      // A line that fails at once every time (an unplugged adapter gives EIO) must neither spin
      // nor flood the log: pause, and repeat the text at most once a second. The failure that
      // Disconnect causes is always written.
      const auto now = Steady::now();
      if (r.status == FrameStatus::Cancelled || now - lastErrorText >= kRecvErrorLogInterval) {
        Log(link_->ReceiveFailureText(r.io));
        lastErrorText = now;
      }
      pending.clear();
      platform::SleepFor(kRtuRetryPause, wake_);
      continue;
    }
    if (frame.empty()) continue;
    const auto complete = Steady::now();
    const int64_t completeUs = platform::SystemMicros();
    if (Logging()) Log("RX: " + HexDump(frame));
    if (frame.size() < 4) continue;
    if (!RtuCrcValid(frame)) {
      Log(Tr("RTU CRC error.", "RTU CRC Fehler."));
      mainBank_.WithDevice([](SlaveDevice& d) { ++d.counters.busCommErrors; });
      continue;
    }
    const uint8_t unit = frame[0];
    Answer(frame, false, reply);
    // One master on the line: an injected delay may simply wait (Disconnect cuts it short).
    if (reply.delayMs > 0) platform::SleepFor(platform::Micros{reply.delayMs} * 1000, wake_);
    // A broadcast (unit 0) is carried out and never answered.
    bool answered = false;
    if (!reply.frame.empty() && unit != 0) {
      std::vector<uint8_t> store;
      const std::vector<uint8_t>& wire = reply.Wire(store);
      const size_t first =
          reply.splitAfter > 0 && reply.splitAfter < wire.size() ? reply.splitAfter : wire.size();
      std::string failure;
      bool sent = link_->Send(wire.data(), first, failure);
      if (sent && first < wire.size()) {
        platform::SleepFor(platform::Micros{reply.splitGapMs} * 1000, wake_);
        sent = link_->Send(wire.data() + first, wire.size() - first, failure);
      }
      if (sent) {
        answered = true;
        if (Logging()) Log("TX: " + HexDump(wire));
      } else {
        Log(failure);
      }
    }
    AfterAnswer(reply, frame, false, answered, settings_.serialPort, 502, complete, completeUs);
  }
  Log(Tr("Slave RTU thread stopped.", "Slave RTU-Thread beendet."));
}
