// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "platform/handles.hpp"
#include "platform/wake_event.hpp"
#include "support/peers.hpp"

namespace {

using platform::IoStatus;
using platform::ReadySet;

// A listener on loopback and the masters that connect to it, as the slave's loop has them.
struct Loopback {
  platform::TcpListener listener;
  uint16_t port = 0;
  Loopback() {
    port = FreePort();
    platform::TcpListener::Step step{};
    int error = 0;
    EXPECT_TRUE(listener.Open("127.0.0.1", port, 4, step, error)) << error;
  }
  // Connects a client and accepts it; the client's descriptor (the test's to close).
  int Accept(platform::TcpStream& served) {
    const int client = ConnectLoopback(port);
    std::string address;
    uint16_t peerPort = 0;
    int error = 0;
    EXPECT_TRUE(listener.Accept(served, address, peerPort, error)) << error;
    return client;
  }
};

// Fills the set as the slave's loop does for each wait and says which of the streams are ready.
std::string Wait(ReadySet& set, const platform::WakeEvent& wake,
                 std::initializer_list<const platform::TcpStream*> streams, IoStatus& status,
                 platform::Micros timeout = 2'000'000) {
  set.Clear();
  std::vector<size_t> slots;
  for (const platform::TcpStream* s : streams) slots.push_back(set.Add(*s));
  int error = 0;
  status = set.Wait(timeout, wake, error);
  std::string ready;
  for (size_t i = 0; i < slots.size(); ++i) ready += set.Ready(slots[i]) ? '1' : '0';
  return ready;
}

class ReadySetKept : public testing::TestWithParam<bool> {};

INSTANTIATE_TEST_SUITE_P(ReadySet, ReadySetKept, testing::Bool(),
                         [](const auto& info) { return info.param ? "Kept" : "EachWait"; });

// What a wait reports, whether the set hands its sockets over for each wait or keeps them
// registered: the stream whose master wrote, not one left out of this wait; a wake; the time-out.
TEST_P(ReadySetKept, ReportsWhatWasAddedForThisWait) {
  Loopback net;
  platform::TcpStream a, b;
  const int clientA = net.Accept(a);
  const int clientB = net.Accept(b);
  platform::WakeEvent wake;
  ReadySet set(GetParam());
  IoStatus status{};
  EXPECT_EQ(Wait(set, wake, {&a, &b}, status, 20'000), "00");
  EXPECT_EQ(status, IoStatus::Timeout);
  ASSERT_EQ(write(clientB, "x", 1), 1);
  EXPECT_EQ(Wait(set, wake, {&a, &b}, status), "01");
  EXPECT_EQ(status, IoStatus::Ok);
  // b readable still, and its master gone meanwhile, but added as waiting for nothing this time
  // (a master whose answer is held back): neither ready nor waking the wait.
  close(clientB);
  for (int round = 0; round < 2; ++round) {
    set.Clear();
    set.Add(a);
    const size_t quiet = set.Add(b, 0);
    int error = 0;
    EXPECT_EQ(set.Wait(20'000, wake, error), IoStatus::Timeout);
    EXPECT_FALSE(set.Ready(quiet));
  }
  EXPECT_EQ(Wait(set, wake, {&a, &b}, status), "01");
  wake.Signal();
  Wait(set, wake, {&a}, status);
  EXPECT_EQ(status, IoStatus::Cancelled);
  close(clientA);
}

// A master that went and another that came in its place get the same descriptor from the
// system: the set waits on the new socket, not on what it knew of the old one.
TEST_P(ReadySetKept, ADescriptorGivenAgainIsANewSocket) {
  Loopback net;
  platform::TcpStream first;
  const int firstClient = net.Accept(first);
  platform::WakeEvent wake;
  ReadySet set(GetParam());
  IoStatus status{};
  EXPECT_EQ(Wait(set, wake, {&first}, status, 20'000), "0");
  first.Close();
  close(firstClient);
  platform::TcpStream second;
  const int secondClient = net.Accept(second);
  ASSERT_EQ(write(secondClient, "x", 1), 1);
  EXPECT_EQ(Wait(set, wake, {&second}, status), "1");
  EXPECT_EQ(status, IoStatus::Ok);
  close(secondClient);
}

}  // namespace
