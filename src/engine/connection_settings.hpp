// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "text/host_text.hpp"

// The record handed to Connect. Every caller starts from the defaults and overwrites what it knows.
struct ConnectionSettings {
  // RtuOverTcp: RTU framing (with CRC) carried over a TCP connection, as serial-to-Ethernet
  // converters speak it.
  // Tls: MBAP frames over TLS 1.2 or later with certificates on both sides (port 802).
  enum class Transport : int32_t { Tcp = 0, Rtu = 1, RtuOverTcp = 2, Tls = 3 };
  enum Role : int32_t { Master = 0, Slave = 1 };  // any value other than Master means slave

  static constexpr int kDefaultTcpTimeoutMs = 3000;     // TCP and RTU over TCP
  static constexpr int kDefaultSerialTimeoutMs = 1000;  // RTU on a serial line
  static constexpr int kDefaultClientIdleS = 60;
  static constexpr int kDefaultMaxClients = 8;
  static constexpr int kDefaultRequestCompleteS = 5;
  static constexpr int kDefaultDisplaceIdleS = 10;
  static constexpr int kDefaultRtuFrameGapMs = 20;
  static constexpr uint16_t kDefaultTlsPort = 802;

  Transport transport = Transport::Tcp;
  int32_t role = Master;
  std::string ipAddress = "192.168.56.101";  // slave to connect to (TCP master)
  uint16_t port = 1502;                      // port to connect to (master) or listen on (slave)
  std::string serialPort = "COM1";           // "COMn" is /dev/ttyS(n-1); otherwise a device path
  uint32_t baudRate = 9600;
  uint8_t dataBits = 8;
  uint8_t stopBits = 1;  // 2 selects two stop bits, every other value one
  char parity = 'N';     // 'E' even, 'O' odd, anything else none
  uint8_t unitId = 1;    // the slave's own address; a master takes unit ids per request
  // A slave that answers several units: them all, in the order listed, the first being unitId.
  // Empty: unitId alone.
  std::vector<uint8_t> unitIds;

  // Master: from the request to the complete answer, however its bytes arrive. Zero or negative
  // picks the transport's default.
  int responseTimeoutMs = 0;
  int retries = 0;         // repeats of a request that timed out; never of one that got an answer
  int reconnectMaxS = 30;  // a poll's longest wait between attempts to get a lost link back
  bool lineEcho = false;   // the line returns every sent byte first (some RS-485 adapters)
  // Master over TCP: an answer with the right transaction id from another unit id is taken (for
  // gateways that rewrite the unit id) instead of refused.
  bool acceptOtherUnit = false;
  // Slave over TCP: a master's connection is dropped after this long without a request.
  int clientIdleS = kDefaultClientIdleS;
  int maxClients = kDefaultMaxClients;  // masters served at once; one more is closed at once
  // Slave over TCP: a request begun must be complete within this time, or its master is dropped.
  int requestCompleteS = kDefaultRequestCompleteS;
  // Slave over TCP with every place taken: a newcomer displaces the longest-idle master if that
  // one has sent no request for longer than this; otherwise the newcomer is closed.
  int displaceIdleS = kDefaultDisplaceIdleS;
  // RTU slave on a serial line: a partial frame after this much silence is dropped. Longer than
  // 3.5 characters, as USB adapters deliver the bytes of one frame in bursts.
  int rtuFrameGapMs = kDefaultRtuFrameGapMs;
  // Slave over TCP: the numeric address listened on; empty listens on every address.
  std::string listenAddress;
  // Slave over TCP: the masters let in; empty lets in every master.
  std::vector<AddressRule> allowList;
  // Slave: every write function code is answered with exception 1 and nothing is written.
  bool readOnly = false;
  // Slave over TCP and RTU over TCP: a request for a unit not served is answered with this
  // exception, as a gateway does (10: path unavailable, 11: target failed to respond); 0 leaves
  // it unanswered. On a serial line such a request is never answered.
  uint8_t gatewayException = 0;
  // TLS, master and slave: PEM files. The key's pass phrase comes from the secret store.
  std::string tlsCaFile;
  std::string tlsCertFile;
  std::string tlsKeyFile;
  std::string tlsKeyPassphrase;
  // Master: the slave's certificate must name the host connected to.
  bool tlsVerifyHost = true;
  // Slave: what each role may do; empty lets every master the CA vouches for do everything.
  std::string tlsRolesFile;
  // Slave: the role of a master whose certificate carries none.
  std::string tlsDefaultRole = "default";

  bool IsTcp() const { return transport == Transport::Tcp; }
  bool IsTls() const { return transport == Transport::Tls; }
  bool IsRtuOverTcp() const { return transport == Transport::RtuOverTcp; }
  bool UsesTcpLink() const { return IsTcp() || IsRtuOverTcp() || IsTls(); }
  bool UsesRtuFraming() const { return !IsTcp() && !IsTls(); }
  bool IsMaster() const { return role == Master; }
  std::vector<uint8_t> ServedUnits() const {
    return unitIds.empty() ? std::vector<uint8_t>{unitId} : unitIds;
  }
  int EffectiveResponseTimeoutMs() const {
    if (responseTimeoutMs > 0) return responseTimeoutMs;
    return UsesTcpLink() ? kDefaultTcpTimeoutMs : kDefaultSerialTimeoutMs;
  }
};
