#include "engine/master_parse.hpp"

#include <gtest/gtest.h>

#include <random>

namespace {

// A TCP response: MBAP header (content irrelevant to parsing) and the PDU.
std::vector<uint8_t> Tcp(std::vector<uint8_t> pdu) {
  std::vector<uint8_t> r{0, 1, 0, 0, 0, static_cast<uint8_t>(pdu.size())};
  for (uint8_t b : pdu) r.push_back(b);
  return r;
}

struct RegisterCase {
  const char* name;
  std::vector<uint8_t> pdu;  // unit id onward
  ResponseKind kind;
  std::vector<uint16_t> registers;
  uint8_t exceptionCode = 0;
};

TEST(ParseRegisterResponse, FollowsTheByteCount) {
  const RegisterCase cases[] = {
      {"two registers", {1, 3, 4, 0x12, 0x34, 0xAB, 0xCD}, ResponseKind::Ok, {0x1234, 0xABCD}},
      {"byte count below quantity", {1, 3, 4, 0, 1, 0, 2}, ResponseKind::Ok, {1, 2}},
      {"odd byte count drops last byte", {1, 3, 3, 0, 9, 7}, ResponseKind::Ok, {9}},
      {"zero byte count", {1, 3, 0}, ResponseKind::Ok, {}},
      {"extra bytes ignored", {1, 3, 2, 0, 5, 0xEE}, ResponseKind::Ok, {5}},
      {"data short of byte count", {1, 3, 4, 0, 1, 0}, ResponseKind::Malformed, {}},
      {"no byte count", {1, 3}, ResponseKind::Malformed, {}},
      {"no function code", {1}, ResponseKind::Malformed, {}},
      {"exception 2", {1, 0x83, 2}, ResponseKind::Exception, {}, 2},
      {"exception without code", {1, 0x83}, ResponseKind::Malformed, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint16_t> before{42};
    std::vector<uint16_t> out = before;
    const auto tcp = Tcp(c.pdu);
    const Parsed p = ParseRegisterResponse(tcp.data(), tcp.size(), 6, out);
    EXPECT_EQ(p.kind, c.kind);
    EXPECT_EQ(p.exceptionCode, c.exceptionCode);
    EXPECT_EQ(out, c.kind == ResponseKind::Ok ? c.registers : before);
    // The same PDU in RTU framing (size without the CRC) parses the same way.
    std::vector<uint16_t> rtuOut = before;
    EXPECT_EQ(ParseRegisterResponse(c.pdu.data(), c.pdu.size(), 0, rtuOut).kind, c.kind);
    EXPECT_EQ(rtuOut, out);
  }
}

TEST(ParseBitResponse, TakesAtMostQuantityBits) {
  struct Case {
    const char* name;
    uint16_t quantity;
    std::vector<uint8_t> pdu;
    ResponseKind kind;
    size_t bits;
  } cases[] = {
      {"ten of sixteen", 10, {1, 1, 2, 0xFF, 0x03}, ResponseKind::Ok, 10},
      {"byte count one gives eight", 10, {1, 1, 1, 0xFF}, ResponseKind::Ok, 8},
      {"zero quantity", 0, {1, 1, 0}, ResponseKind::Ok, 0},
      {"short data", 10, {1, 1, 2, 0xFF}, ResponseKind::Malformed, 0},
      {"too short", 10, {1, 1}, ResponseKind::Malformed, 0},
      {"exception", 10, {1, 0x81, 3}, ResponseKind::Exception, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<bool> out{true, true, true};
    const auto tcp = Tcp(c.pdu);
    EXPECT_EQ(ParseBitResponse(tcp.data(), tcp.size(), 6, c.quantity, out).kind, c.kind);
    if (c.kind == ResponseKind::Ok) {
      EXPECT_EQ(out.size(), c.bits);
    } else {
      EXPECT_EQ(out.size(), 3u);
    }
  }
  std::vector<bool> out;
  const auto tcp = Tcp({1, 2, 2, 0b00000101, 0b00000010});
  ASSERT_EQ(ParseBitResponse(tcp.data(), tcp.size(), 6, 10, out).kind, ResponseKind::Ok);
  EXPECT_EQ(out, (std::vector<bool>{1, 0, 1, 0, 0, 0, 0, 0, 0, 1}));
}

TEST(ParseWriteResponse, AnythingButAnExceptionSucceeds) {
  const std::pair<std::vector<uint8_t>, ResponseKind> cases[] = {
      {{1, 6, 0, 1, 0, 2}, ResponseKind::Ok},
      {{1}, ResponseKind::Ok},  // too short to hold a function code
      {{}, ResponseKind::Ok},
      {{1, 0x86, 1}, ResponseKind::Exception},
      {{1, 0x86}, ResponseKind::Malformed},
  };
  for (const auto& [pdu, kind] : cases) {
    const auto tcp = Tcp(pdu);
    EXPECT_EQ(ParseWriteResponse(tcp.data(), tcp.size(), 6).kind, kind) << pdu.size();
  }
}

TEST(ParseFifoResponse, TakesRegistersThatArrivedWhole) {
  struct Case {
    const char* name;
    std::vector<uint8_t> pdu;
    ResponseKind kind;
    std::vector<uint16_t> registers;
  } cases[] = {
      {"two queued", {1, 0x18, 0, 6, 0, 2, 0, 7, 0, 8}, ResponseKind::Ok, {7, 8}},
      {"count above data", {1, 0x18, 0, 6, 0, 3, 0, 7, 0, 8, 0}, ResponseKind::Ok, {7, 8}},
      {"count below data", {1, 0x18, 0, 6, 0, 1, 0, 7, 0, 8}, ResponseKind::Ok, {7}},
      {"empty queue", {1, 0x18, 0, 2, 0, 0}, ResponseKind::Ok, {}},
      {"no fifo count", {1, 0x18, 0, 2, 0}, ResponseKind::Malformed, {}},
      {"exception", {1, 0x98, 2}, ResponseKind::Exception, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint16_t> out{99};
    const auto tcp = Tcp(c.pdu);
    EXPECT_EQ(ParseFifoResponse(tcp.data(), tcp.size(), 6, out).kind, c.kind);
    EXPECT_EQ(out, c.kind == ResponseKind::Ok ? c.registers : std::vector<uint16_t>{99});
  }
}

// Every length from 0 to 300 with random content, in both framings: nothing reads beyond the
// response (the asan preset makes that a failure) and nothing but success touches the output.
TEST(MasterParsers, RandomResponsesOfEveryLengthAreSafe) {
  std::mt19937 random(20261218);
  for (size_t length = 0; length <= 300; ++length) {
    for (int round = 0; round < 20; ++round) {
      std::vector<uint8_t> bytes(length);
      for (auto& b : bytes) b = static_cast<uint8_t>(random());
      // An exact-size heap copy so that any overread is caught.
      std::unique_ptr<uint8_t[]> exact(new uint8_t[length ? length : 1]);
      std::copy(bytes.begin(), bytes.end(), exact.get());
      for (size_t base : {size_t{0}, size_t{6}}) {
        std::vector<uint16_t> regs{1};
        std::vector<bool> bits{true};
        if (ParseRegisterResponse(exact.get(), length, base, regs).kind != ResponseKind::Ok) {
          EXPECT_EQ(regs, std::vector<uint16_t>{1});
        }
        if (ParseBitResponse(exact.get(), length, base, static_cast<uint16_t>(random()), bits)
                .kind != ResponseKind::Ok) {
          EXPECT_EQ(bits, std::vector<bool>{true});
        }
        ParseWriteResponse(exact.get(), length, base);
        std::vector<uint16_t> fifo{1};
        if (ParseFifoResponse(exact.get(), length, base, fifo).kind == ResponseKind::Ok) {
          EXPECT_LE(base + 6 + 2 * fifo.size(), length);
        }
      }
    }
  }
}

}  // namespace
