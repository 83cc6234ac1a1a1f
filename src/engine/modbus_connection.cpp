// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/modbus_connection.hpp"

#include "engine/serial_link.hpp"
#include "engine/slave_tls.hpp"
#include "engine/tcp_link.hpp"
#include "engine/tls_link.hpp"
#include "text/language.hpp"

// Opens and closes one endpoint and hands out its register banks. As master, the first Connect
// picks a link and passes it to the second, which opens it and resets the per-link state; as
// slave, it sets up the served units and starts listening. Both hold transactionMutex_ while they
// change settings, and Disconnect takes that lock only after waking and cancelling whatever may be
// waiting under it.
ModbusConnection::ModbusConnection() = default;

ModbusConnection::~ModbusConnection() {
  // Set first, so that Disconnect's own log text no longer reaches a callback.
  closing_ = true;
  Disconnect();
}

bool ModbusConnection::Connect(const ConnectionSettings& settings) {
  if (settings.IsMaster()) {
    std::unique_ptr<Link> link;
    if (settings.IsTls()) {
      link = std::make_unique<TlsLink>(wake_);
    } else if (settings.UsesTcpLink()) {
      link = std::make_unique<TcpLink>(wake_);
    } else {
      link = std::make_unique<SerialLink>(wake_, false);
    }
    return Connect(settings, std::move(link));
  }
  // Before the lock below: Disconnect takes transactionMutex_ itself, and one thread cannot lock a
  // std::mutex twice.
  if (connected_) Disconnect();
  std::lock_guard lock(transactionMutex_);
  settings_ = settings;
  framing_ = settings_.UsesRtuFraming() ? &kRtuFraming : &kMbapFraming;
  {
    std::lock_guard banksLock(banksMutex_);
    // With units 5 and 9, flags 5 and 9 are set and unit 5 becomes the main one, so bank(5) gives
    // mainBank_ and bank(9) a slot of its own. front() needs at least one unit.
    units_ = settings_.ServedUnits();
    served_.fill(false);
    for (uint8_t u : units_) served_[u] = true;
    settings_.unitId = units_.front();
    mainUnit_ = units_.front();
  }
  slaveTls_.reset();
  if (settings_.IsTls() && !OpenSlaveTls()) return false;
  const bool opened = settings_.UsesTcpLink() ? OpenTcpListener() : OpenRtuSlave();
  if (!opened) return false;
  connected_ = true;
  Log(Tr("Connected.", "Verbunden."));
  return true;
}

bool ModbusConnection::Connect(const ConnectionSettings& settings, std::unique_ptr<Link> link) {
  if (connected_) Disconnect();
  std::lock_guard lock(transactionMutex_);
  settings_ = settings;
  settings_.role = ConnectionSettings::Master;
  framing_ = settings_.UsesRtuFraming() ? &kRtuFraming : &kMbapFraming;
  if (Logging()) Log(link->OpeningText(settings_));
  std::string failure;
  if (!link->Open(settings_, failure)) {
    Log(failure);
    return false;
  }
  pending_.clear();
  discardBeforeNext_ = false;
  linkLoss_ = -1;
  silence_ = link->KeepsSilence() ? RtuSilenceMicros(settings_.baudRate, settings_.dataBits,
                                                     settings_.parity, settings_.stopBits)
                                  : 0;
  charTime_ = link->KeepsSilence() ? RtuCharacterMicros(settings_.baudRate, settings_.dataBits,
                                                        settings_.parity, settings_.stopBits)
                                   : 0;
  lastAnswerLength_ = 0;
  lateAnswerWaits_ = 0;
  lineQuietSince_ = std::chrono::steady_clock::now();
  {
    // Only a link that opened is kept. linkMutex_ is taken as well because Disconnect reads link_
    // without transactionMutex_.
    std::lock_guard linkLock(linkMutex_);
    link_ = std::move(link);
  }
  connected_ = true;
  Log(Tr("Connected.", "Verbunden."));
  return true;
}

ConnectionSettings ModbusConnection::LastSettings() {
  std::lock_guard lock(transactionMutex_);
  return settings_;
}

void ModbusConnection::Disconnect() {
  running_ = false;
  connected_ = false;
  // Wake whatever waits on this connection: a transaction of another thread fails at once with
  // its usual texts, a listener leaves its accept, receive or serial read and ends.
  wake_.Signal();
  {
    std::lock_guard linkLock(linkMutex_);
    // Under linkMutex_ alone, since a transaction still waiting on the link may hold
    // transactionMutex_.
    if (link_) link_->Cancel();
  }
  // A thread cannot join itself, so a call from the listener thread skips the wait.
  if (listener_.joinable() && listener_.get_id() != std::this_thread::get_id()) listener_.join();
  {
    // Taken only after the waiting transaction has let go, so no descriptor is closed while in use.
    std::lock_guard lock(transactionMutex_);
    std::unique_ptr<Link> link;
    {
      std::lock_guard linkLock(linkMutex_);
      link = std::move(link_);
    }
    if (link) link->Close();
    listenSocket_.Close();
    pending_.clear();
    // Cleared only after the waits above, as a waiter could otherwise miss the signal.
    wake_.Clear();
  }
  Log(Tr("Disconnected.", "Getrennt."));
}

uint16_t ModbusConnection::TransactionCounter() {
  std::lock_guard lock(transactionMutex_);
  return transactionCounter_;
}

RegisterBank& ModbusConnection::bank(uint8_t unitId) {
  if (unitId == mainUnit_.load()) return mainBank_;
  std::lock_guard lock(banksMutex_);
  auto& slot = banks_[unitId];
  // Held by pointer, so the reference stays good after the lock is released.
  if (!slot) slot = std::make_unique<RegisterBank>();
  return *slot;
}

std::vector<uint8_t> ModbusConnection::ServedUnits() const {
  std::lock_guard lock(banksMutex_);
  return units_;
}
