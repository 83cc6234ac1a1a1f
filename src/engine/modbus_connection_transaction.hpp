// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/modbus_connection.hpp"

enum class ExchangeOutcome { Answered, SendFailed, Timeout, Cancelled, CrcError, Invalid };

struct ModbusConnection::Exchange {
  // Borrows the connection's request and answer buffers for the exchange and gives them back,
  // so that a request allocates nothing once they have grown. Made under transactionMutex_.
  explicit Exchange(ModbusConnection& owner) : owner_(owner) {
    request.swap(owner.requestBuffer_);
    response.swap(owner.responseBuffer_);
    request.clear();
    response.clear();
  }
  ~Exchange() {
    owner_.requestBuffer_.swap(request);
    owner_.responseBuffer_.swap(response);
  }
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  uint8_t unitId = 0;
  std::vector<uint8_t> request;
  std::vector<uint8_t> response;  // the answer taken (an RTU frame with its CRC), or what arrived
  ExchangeOutcome outcome = ExchangeOutcome::Timeout;
  bool wasSent = false;
  bool broadcast = false;  // RTU unit 0: sent, never answered
  std::chrono::steady_clock::time_point sent;
  int64_t sentUs = 0;

 private:
  ModbusConnection& owner_;
};

// Shared by the request files: one request, its answer checked by `parse`.
template <class Parse>
bool ModbusConnection::RunMaster(const char* name, uint8_t unitId,
                                 Modbus::FunctionCode functionCode, std::span<const uint8_t> data,
                                 Parse&& parse, std::string (*exceptionText)(uint8_t code)) {
  if (!connected_) return false;
  std::lock_guard lock(transactionMutex_);
  // Checked again under the lock: a Disconnect may have closed the link while we waited.
  if (!connected_ || !settings_.IsMaster() || !link_) return false;
  Exchange ex(*this);
  answerRefused_ = false;
  if (!RunExchange(name, unitId, functionCode, data, ex)) {
    answerRefused_ = ex.outcome == ExchangeOutcome::Invalid;
    return false;
  }
  if (ex.broadcast) return true;
  const size_t base = framing_->header;
  const size_t size = ex.response.size() - framing_->trailer;
  const bool ok = CheckParsed(parse(ex.response.data(), size, base), exceptionText);
  answerRefused_ = !ok;
  return ok;
}
