// SPDX-License-Identifier: GPL-3.0-or-later
#include "bridge/mqtt_client.hpp"
#include "text/language.hpp"

namespace mqtt {

// Turns a Status into one translated line of text; retryInS is read only for Reconnecting and
// error only for Error. The return after the switch answers for a state value that matches none of
// the enumerators.
std::string StatusText(const Status& status) {
  switch (status.state) {
    case State::Stopped:
      return Tr("MQTT: off", "MQTT: aus");
    case State::Connecting:
      return Tr("MQTT: connecting", "MQTT: verbinde");
    case State::Connected:
      return Tr("MQTT: connected", "MQTT: verbunden");
    case State::Reconnecting:
      return Tr("MQTT: reconnecting in ", "MQTT: neuer Versuch in ") +
             std::to_string(status.retryInS) + " s";
    case State::Error:
      return Tr("MQTT: error: ", "MQTT: Fehler: ") + status.error;
  }
  return "MQTT: ?";
}

}  // namespace mqtt
