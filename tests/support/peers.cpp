// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/peers.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>

#include "engine/frames.hpp"
#include "engine/framing.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Never negative, because poll takes a negative timeout as waiting forever. A deadline that has
// passed gives 0, which makes poll look once without waiting.
int MsLeft(Clock::time_point end) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

// The deadline covers the whole read, so a peer that sends slowly can't stretch it. On timeout,
// end of file or an error the bytes read so far are returned, and callers have to check the size.
std::vector<uint8_t> ReadExactly(int fd, size_t n, int timeoutMs) {
  std::vector<uint8_t> out;
  const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (out.size() < n) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, MsLeft(end)) <= 0) break;
    uint8_t buffer[512];
    // Asks for no more than is missing, so bytes of a following frame stay in the descriptor for
    // the next call. With n = 600 and 512 bytes read, the next read takes at most 88.
    const ssize_t got = read(fd, buffer, std::min(sizeof buffer, n - out.size()));
    if (got <= 0) break;
    out.insert(out.end(), buffer, buffer + got);
  }
  return out;
}

// The gap only counts once something has arrived; until then the whole totalMs may pass. With
// gapMs 50 and totalMs 1000, an answer that comes at 300 ms and is followed by nothing ends the
// read at about 350 ms.
std::vector<uint8_t> ReadUntilSilent(int fd, int gapMs, int totalMs) {
  std::vector<uint8_t> out;
  const auto end = Clock::now() + std::chrono::milliseconds(totalMs);
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    const int wait = out.empty() ? MsLeft(end) : std::min(gapMs, MsLeft(end));
    if (poll(&p, 1, wait) <= 0) break;
    uint8_t buffer[512];
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got <= 0) break;
    out.insert(out.end(), buffer, buffer + got);
  }
  return out;
}

// Goes on after short writes until everything is out, and returns without a report when the peer
// is gone.
void WriteAll(int fd, const std::vector<uint8_t>& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // MSG_NOSIGNAL turns a closed peer into an error return; the SIGPIPE sent otherwise would by
    // default end the test process. A pty is no socket, so send fails with ENOTSOCK there and
    // write takes over for the same bytes.
    const ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == ENOTSOCK) {
      const ssize_t w = write(fd, bytes.data() + done, bytes.size() - done);
      if (w <= 0) return;
      done += static_cast<size_t>(w);
      continue;
    }
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

void SleepMs(int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// The caller owns the descriptor and closes it; -1 means the connection was not made.
int ConnectLoopback(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Binding to port 0 lets the system pick the port. Nothing holds it once this returns, so the
// caller can listen on it or use it as one where nobody answers.
uint16_t FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

// The socket listens before the thread starts, so a test can connect as soon as the constructor
// returns; the connection waits in the backlog until Run accepts it.
FakeTcpSlave::FakeTcpSlave(Script script, bool rtu) : script_(std::move(script)), rtu_(rtu) {
  listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      listen(listenFd_, 8) != 0) {
    throw std::runtime_error("fake slave: bind/listen failed");
  }
  socklen_t len = sizeof a;
  getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  stopFd_ = eventfd(0, EFD_CLOEXEC);
  thread_ = std::thread([this] { Run(); });
}

FakeTcpSlave::~FakeTcpSlave() {
  const uint64_t one = 1;
  [[maybe_unused]] ssize_t w = write(stopFd_, &one, sizeof one);
  thread_.join();
  close(listenFd_);
  close(stopFd_);
}

// Serves one client after another. It cuts the byte stream into whole requests and hands each to
// the script, together with the client's descriptor. A client that closes, stalls for a second
// within the header or sends an unusable length is dropped, and the next one is accepted.
void FakeTcpSlave::Run() {
  for (;;) {
    pollfd p[2] = {{listenFd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
    if (poll(p, 2, -1) <= 0 || (p[1].revents & POLLIN)) return;
    const int client = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    for (;;) {
      pollfd q[2] = {{client, POLLIN, 0}, {stopFd_, POLLIN, 0}};
      if (poll(q, 2, -1) <= 0 || (q[1].revents & POLLIN)) {
        close(client);
        return;
      }
      std::vector<uint8_t> request = ReadExactly(client, rtu_ ? 2 : 6, 1000);
      if (request.size() < (rtu_ ? 2u : 6u)) break;
      // In Modbus TCP, bytes 4 and 5 count what follows them: 00 06 gives 6 + 6 = 12 bytes in all.
      // RTU has no such field, so the length has to be worked out from the request itself.
      long length = rtu_ ? RtuRequestLength(request.data(), request.size())
                         : 6 + static_cast<long>(request[4] << 8 | request[5]);
      while (length == kNeedMore) {  // an RTU frame tells its length after a few bytes
        const auto more = ReadExactly(client, 1, 1000);
        if (more.empty()) break;
        request.push_back(more[0]);
        length = RtuRequestLength(request.data(), request.size());
      }
      // Also keeps the subtraction below from wrapping round when more bytes were read than the
      // frame has.
      if (length <= 0 || request.size() > static_cast<size_t>(length)) break;
      const std::vector<uint8_t> body =
          ReadExactly(client, static_cast<size_t>(length) - request.size(), 1000);
      request.insert(request.end(), body.begin(), body.end());
      // Counted before the script runs, so a test that has received the answer already finds this
      // request in the count.
      ++requests_;
      script_(client, request);
    }
    close(client);
  }
}

PtyPair::PtyPair() {
  char name[256] = {};
  int portFd = -1;
  if (openpty(&deviceFd, &portFd, name, nullptr, nullptr) != 0) {
    throw std::runtime_error("openpty failed");
  }
  termios tio{};
  tcgetattr(deviceFd, &tio);
  // Raw mode switches off echo and character translation, which would send frames back or alter
  // bytes such as 0x0D in them.
  cfmakeraw(&tio);
  tcsetattr(deviceFd, TCSANOW, &tio);
  fcntl(deviceFd, F_SETFD, FD_CLOEXEC);
  fcntl(portFd, F_SETFD, FD_CLOEXEC);
  // With this descriptor open the pty doesn't hang up when the program under test closes its end,
  // and the port can be opened again.
  keepOpenFd = portFd;
  path = name;
}

PtyPair::~PtyPair() {
  close(deviceFd);
  close(keepOpenFd);
}

namespace {

// Starts socat between two addresses; -1 when it cannot be forked.
pid_t StartSocat(const std::string& left, const std::string& right) {
  const pid_t pid = fork();
  if (pid == 0) {
    execlp("socat", "socat", "-b256", left.c_str(), right.c_str(), static_cast<char*>(nullptr));
    // Only reached when execlp fails. _exit skips the exit handlers and the unflushed output the
    // child inherited from the test, and WaitForSocat then sees the child end.
    _exit(127);
  }
  return pid;
}

// Waits up to two seconds for `ready`; true when it came. A socat that ended on the way is
// reaped and pid set to -1.
bool WaitForSocat(pid_t& pid, const std::function<bool()>& ready) {
  for (int i = 0; i < 200; ++i) {
    if (ready()) return true;
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      pid = -1;
      return false;
    }
    SleepMs(10);
  }
  return false;
}

// The check on pid matters beyond saving a call: kill with -1 would signal every process the user
// may signal. An empty dir means there is no directory to remove.
void StopSocat(pid_t pid, const std::string& dir) {
  if (pid > 0) {
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
  }
  if (!dir.empty()) std::filesystem::remove_all(dir);
}

}  // namespace

// A fresh directory gives each pair its own link names, so tests running side by side don't meet.
// The pair is ready once both links exist.
SocatPair::SocatPair() {
  char pattern[] = "/tmp/tessivo-socat-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return;
  dir_ = pattern;
  a = dir_ + "/a";
  b = dir_ + "/b";
  pid_ = StartSocat("pty,raw,echo=0,link=" + a, "pty,raw,echo=0,link=" + b);
  ok_ =
      WaitForSocat(pid_, [&] { return std::filesystem::exists(a) && std::filesystem::exists(b); });
}

// The caller chooses the link names here. dir_ stays empty, so the destructor stops socat but
// removes no directory.
SocatPair::SocatPair(std::string linkA, std::string linkB)
    : a(std::move(linkA)), b(std::move(linkB)) {
  pid_ = StartSocat("pty,raw,echo=0,link=" + a, "pty,raw,echo=0,link=" + b);
  ok_ =
      WaitForSocat(pid_, [&] { return std::filesystem::exists(a) && std::filesystem::exists(b); });
}

SocatPair::~SocatPair() {
  StopSocat(pid_, dir_);
}

// With listen, socat waits for a connection on the port; without it, socat connects out, so
// something has to be listening there already.
SocatTcpPty::SocatTcpPty(uint16_t port, bool listen) {
  char pattern[] = "/tmp/tessivo-socat-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return;
  dir_ = pattern;
  pty = dir_ + "/pty";
  pid_ = StartSocat("pty,raw,echo=0,link=" + pty,
                    listen ? "tcp-listen:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr"
                           : "tcp:127.0.0.1:" + std::to_string(port));
  ok_ = WaitForSocat(pid_, [&] { return std::filesystem::exists(pty); });
  if (ok_) SleepMs(100);  // socat opens its second address right after the first
}

SocatTcpPty::~SocatTcpPty() {
  StopSocat(pid_, dir_);
}

// Answers a read of holding registers with each register's own address as its value: start 0x0102
// and quantity 2 give the byte count 4, then 01 02 01 03. Other functions and requests under 8
// bytes get no answer.
void AnswerMisbehaving(int fd, const std::vector<uint8_t>& request, RtuMisbehaviour how,
                       bool first) {
  if (request.size() < 8 || request[1] != 0x03) return;
  const uint16_t start = static_cast<uint16_t>(request[2] << 8 | request[3]);
  const uint16_t quantity = static_cast<uint16_t>(request[4] << 8 | request[5]);
  std::vector<uint8_t> data{static_cast<uint8_t>(2 * quantity)};
  for (uint16_t i = 0; i < quantity; ++i) {
    data.push_back(static_cast<uint8_t>((start + i) >> 8));
    data.push_back(static_cast<uint8_t>((start + i) & 0xFF));
  }
  std::vector<uint8_t> answer = BuildRtuAdu(request[0], 0x03, data);
  if (how == RtuMisbehaviour::FirstAnswerLate && first) SleepMs(1500);
  if (how == RtuMisbehaviour::AnswersTwice) {
    const std::vector<uint8_t> copy = answer;
    // Both copies leave in one WriteAll, so the second frame follows the first without a
    // deliberate pause.
    answer.insert(answer.end(), copy.begin(), copy.end());
  }
  WriteAll(fd, answer);
}

// Gathers requests byte by byte, since a serial line has no message boundaries; the 50 ms limit on
// each read lets the loop notice stop_. The descriptor is borrowed and has to stay open until the
// destructor has joined. The thread starts in the initializer list, so stop_ must be declared
// ahead of thread_.
MisbehavingSerialDevice::MisbehavingSerialDevice(int fd, RtuMisbehaviour how)
    : thread_([this, fd, how] {
        bool first = true;
        std::vector<uint8_t> buffer;
        while (!stop_) {
          const std::vector<uint8_t> more = ReadExactly(fd, 1, 50);
          buffer.insert(buffer.end(), more.begin(), more.end());
          const long length = RtuRequestLength(buffer.data(), buffer.size());
          // A negative length throws away everything gathered, so the next byte starts a new
          // frame.
          if (length < 0) buffer.clear();
          if (length <= 0 || buffer.size() < static_cast<size_t>(length)) continue;
          AnswerMisbehaving(fd, buffer, how, first);
          first = false;
          buffer.clear();
        }
      }) {}

MisbehavingSerialDevice::~MisbehavingSerialDevice() {
  stop_ = true;
  thread_.join();
}

namespace {

// Builds a Modbus TCP request for unit 1, function 3, from address 0. The 6 counts the bytes from
// the unit id on. Id 258 with quantity 125 starts with 01 02 and ends with 00 7D.
std::vector<uint8_t> ReadRequestFrame(uint16_t id, uint16_t quantity) {
  return {static_cast<uint8_t>(id >> 8),
          static_cast<uint8_t>(id & 0xFF),
          0,
          0,
          0,
          6,
          1,
          3,
          0,
          0,
          static_cast<uint8_t>(quantity >> 8),
          static_cast<uint8_t>(quantity & 0xFF)};
}

}  // namespace

NonReadingMaster::NonReadingMaster(uint16_t port) {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int small = 4096;
  // Has to come before connect, as the window offered to the slave is settled from then on. A
  // small buffer fills after few unread answers, so the slave's sends back up soon.
  setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd_);
    fd_ = -1;
    return;
  }
  thread_ = std::thread([this] {
    uint16_t id = 0;
    while (!stop_) {
      // 125 registers are the most one read may ask for, so each 12-byte request calls for an
      // answer of 7 + 2 + 250 = 259 bytes. The id wraps from 65535 to 0.
      const std::vector<uint8_t> request = ReadRequestFrame(id++, 125);
      size_t done = 0;
      while (done < request.size() && !stop_) {
        // A blocking send could hang once the buffers are full, and the thread would then not see
        // stop_.
        const ssize_t n =
            send(fd_, request.data() + done, request.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
          done += static_cast<size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
          SleepMs(5);  // the slave reads no more from us for now
        } else {
          return;  // dropped
        }
      }
      ++sent_;
    }
  });
}

// The descriptor is closed after the join, so the thread can't send on a number that has meanwhile
// been given to another file.
NonReadingMaster::~NonReadingMaster() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (fd_ >= 0) close(fd_);
}

// One thread feeds all connections the same byte in turn, then pauses. With byteGapMs 100 a
// 12-byte request takes about 1.2 seconds to arrive. Connections that failed are kept as -1 and
// skipped.
TricklingMasters::TricklingMasters(uint16_t port, int count, int byteGapMs) {
  for (int i = 0; i < count; ++i) fds_.push_back(ConnectLoopback(port));
  thread_ = std::thread([this, byteGapMs] {
    const std::vector<uint8_t> request = ReadRequestFrame(1, 1);
    // After the last byte the index wraps to 0, so a new copy of the request follows on the same
    // connection.
    for (size_t at = 0; !stop_; at = (at + 1) % request.size()) {
      for (int fd : fds_) {
        if (fd >= 0) send(fd, &request[at], 1, MSG_NOSIGNAL | MSG_DONTWAIT);
      }
      SleepMs(byteGapMs);
    }
  });
}

// The join can take up to one byteGapMs, as the thread looks at stop_ only between two rounds.
TricklingMasters::~TricklingMasters() {
  stop_ = true;
  thread_.join();
  for (int fd : fds_) {
    if (fd >= 0) close(fd);
  }
}
