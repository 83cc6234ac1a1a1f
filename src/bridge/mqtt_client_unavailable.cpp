// SPDX-License-Identifier: GPL-3.0-or-later
// The client of a build without libmosquitto (the Windows build): it takes no connection and says
// so, and whatever is published goes nowhere.
#include "bridge/mqtt_client.hpp"
#include "text/language.hpp"

namespace mqtt {

std::string LibraryVersion() {
  return {};
}

Client::Client() = default;

Client::~Client() = default;

bool Client::Start(ClientConfig config) {
  config_ = std::move(config);
  Status status;
  status.state = State::Error;
  status.error =
      Tr("MQTT is not available in this build", "MQTT ist in diesem Build nicht verfügbar");
  SetStatus(status);
  return false;
}

void Client::Stop(int /*flushMs*/) {}

void Client::Publish(Message /*message*/) {}

void Client::PublishLatched(const std::string& /*key*/, Message /*message*/) {}

void Client::Unlatch(const std::string& /*key*/) {}

void Client::Subscribe(const std::string& /*filter*/, int /*qos*/) {}

Status Client::CurrentStatus() const {
  std::lock_guard lock(mutex_);
  return status_;
}

size_t Client::Buffered() const {
  return 0;
}

void Client::SetStatus(Status status) {
  {
    std::lock_guard lock(mutex_);
    status_ = status;
  }
  if (logCallback) logCallback(StatusText(status));
}

}  // namespace mqtt
