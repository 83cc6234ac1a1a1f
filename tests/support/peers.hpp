// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

// Test peers on loopback and pseudo-terminals.

// Reads exactly n bytes from fd within timeoutMs; fewer on time-out or close.
std::vector<uint8_t> ReadExactly(int fd, size_t n, int timeoutMs = 2000);
// Reads whatever arrives until gapMs of silence (or totalMs in all).
std::vector<uint8_t> ReadUntilSilent(int fd, int gapMs, int totalMs);
void WriteAll(int fd, const std::vector<uint8_t>& bytes);
void SleepMs(int ms);

// Connects a plain blocking client socket to 127.0.0.1:port; -1 on failure.
int ConnectLoopback(uint16_t port);
// A port that was free a moment ago.
uint16_t FreePort();

// A scripted Modbus TCP device on 127.0.0.1: serves one connection after another; for each
// complete MBAP request (read by its length field) it calls the script with the client socket,
// which writes whatever the test wants, closes, or stays silent. Stops on destruction. With rtu,
// a device behind a serial-to-Ethernet converter: requests are RTU frames, read by their length.
class FakeTcpSlave {
 public:
  using Script = std::function<void(int client, const std::vector<uint8_t>& request)>;
  explicit FakeTcpSlave(Script script, bool rtu = false);
  ~FakeTcpSlave();
  uint16_t port() const { return port_; }
  int requests() const { return requests_.load(); }

 private:
  void Run();
  Script script_;
  bool rtu_ = false;
  int listenFd_ = -1;
  int stopFd_ = -1;
  uint16_t port_ = 0;
  std::atomic<int> requests_{0};
  std::thread thread_;
};

// A pseudo-terminal: the connection opens `path` as its serial port, the test plays the device
// on `deviceFd`.
struct PtyPair {
  PtyPair();
  ~PtyPair();
  int deviceFd = -1;
  int keepOpenFd = -1;  // our own handle on the port side, so the line stays up between opens
  std::string path;
};

// Two linked pseudo-terminals with names, made by socat, for peers that open a device by name
// (libmodbus). Ends socat on destruction.
class SocatPair {
 public:
  SocatPair();
  // The pair at the given link paths (whose folder the caller keeps): made again there, it is a
  // serial adapter put back under the same name.
  SocatPair(std::string linkA, std::string linkB);
  ~SocatPair();
  bool ok() const { return ok_; }
  std::string a, b;

 private:
  int pid_ = -1;
  bool ok_ = false;
  std::string dir_;
};

// socat between a named pseudo-terminal and TCP on 127.0.0.1:port, as a serial-to-Ethernet
// converter stands between a line and the network (RTU over TCP). listen: socat accepts one
// connection on the port (a master connects to it); otherwise socat connects to the port (a slave
// listens there). Ends socat on destruction.
class SocatTcpPty {
 public:
  SocatTcpPty(uint16_t port, bool listen);
  ~SocatTcpPty();
  bool ok() const { return ok_; }
  std::string pty;

 private:
  int pid_ = -1;
  bool ok_ = false;
  std::string dir_;
};

// RTU devices that misbehave on purpose, whose holding registers each hold their own address
// (so a value shifted onto another request shows). FirstAnswerLate: the first answer comes
// 1.5 s after its request; AnswersTwice: every answer is sent twice in a row.
enum class RtuMisbehaviour { FirstAnswerLate, AnswersTwice };
// Answers one FC 0x03 request (an RTU frame) on fd as the device does; first: its first request.
void AnswerMisbehaving(int fd, const std::vector<uint8_t>& request, RtuMisbehaviour how,
                       bool first);
// Such a device on a serial line (the device end of a pseudo-terminal) until destroyed.
class MisbehavingSerialDevice {
 public:
  MisbehavingSerialDevice(int fd, RtuMisbehaviour how);
  ~MisbehavingSerialDevice();

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Hostile masters against a TCP slave on 127.0.0.1:port, until destroyed.
// One that sends read requests (125 registers each) as fast as the slave takes them and never
// reads an answer, with a small receive buffer so that the answers pile up on the slave's side.
class NonReadingMaster {
 public:
  explicit NonReadingMaster(uint16_t port);
  ~NonReadingMaster();
  bool connected() const { return fd_ >= 0; }
  long sent() const { return sent_.load(); }  // requests written so far

 private:
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<long> sent_{0};
  std::thread thread_;
};

// `count` masters that each send a read request one byte every byteGapMs, over and over.
class TricklingMasters {
 public:
  TricklingMasters(uint16_t port, int count, int byteGapMs);
  ~TricklingMasters();

 private:
  std::vector<int> fds_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};
