#include "engine/modbus_connection.hpp"

#include "platform/io_posix.hpp"
#include "text/language.hpp"

ModbusConnection::~ModbusConnection() {
  closing_ = true;
  Disconnect();
}

bool ModbusConnection::Connect(const ConnectionSettings& settings) {
  if (connected_) Disconnect();
  std::lock_guard lock(transactionMutex_);
  settings_ = settings;
  bool opened = false;
  if (settings_.IsTcp()) {
    opened = settings_.IsMaster() ? OpenTcpClient() : OpenTcpListener();
  } else {
    opened = settings_.IsMaster() ? OpenRtuMaster() : OpenRtuSlave();
  }
  if (!opened) return false;
  connected_ = true;
  Log(Tr("Connected.", "Verbunden."));
  return true;
}

void ModbusConnection::Disconnect() {
  running_ = false;
  connected_ = false;
  // Wake whatever waits on this connection: a transaction of another thread fails at once with
  // its usual texts, a listener leaves its accept, receive or serial read and ends.
  wake_.Signal();
  if (listener_.joinable() && listener_.get_id() != std::this_thread::get_id()) listener_.join();
  {
    // Taken only after the waiting transaction has let go, so no descriptor is closed while in use.
    std::lock_guard lock(transactionMutex_);
    platform::CloseFd(masterSocket_);
    platform::CloseFd(listenSocket_);
    platform::CloseFd(clientSocket_);
    platform::CloseFd(serialFd_);
    wake_.Clear();
  }
  Log(Tr("Disconnected.", "Getrennt."));
}

uint16_t ModbusConnection::TransactionCounter() {
  std::lock_guard lock(transactionMutex_);
  return transactionCounter_;
}
