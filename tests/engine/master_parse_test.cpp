// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/master_parse.hpp"

#include <gtest/gtest.h>

#include <random>

#include "support/language_guard.hpp"
#include "text/language.hpp"

namespace {

// A TCP response: MBAP header (content irrelevant to parsing) and the PDU.
std::vector<uint8_t> Tcp(std::vector<uint8_t> pdu) {
  // Six header bytes put the unit id at index 6, which is the base the tests pass to the parsers.
  std::vector<uint8_t> r{0, 1, 0, 0, 0, static_cast<uint8_t>(pdu.size())};
  for (uint8_t b : pdu) r.push_back(b);
  return r;
}

// The exception code comes last and has a default, so only rows that expect a code need to name
// it.
struct RegisterCase {
  const char* name;
  std::vector<uint8_t> pdu;  // unit id onward
  ResponseKind kind;
  std::vector<uint16_t> registers;
  std::string problem;
  uint8_t exceptionCode = 0;
};

// A read of two registers: only an answer of exactly that shape is taken.
TEST(ParseRegisterResponse, TakesOnlyTheShapeTheRequestAskedFor) {
  English english;
  const RegisterCase cases[] = {
      {"two registers", {1, 3, 4, 0x12, 0x34, 0xAB, 0xCD}, ResponseKind::Ok, {0x1234, 0xABCD}, ""},
      {"byte count below quantity",
       {1, 3, 2, 0, 1},
       ResponseKind::Malformed,
       {},
       "byte count 2, expected 4"},
      {"byte count above quantity",
       {1, 3, 6, 0, 1, 0, 2, 0, 3},
       ResponseKind::Malformed,
       {},
       "byte count 6, expected 4"},
      {"odd byte count",
       {1, 3, 3, 0, 9, 7},
       ResponseKind::Malformed,
       {},
       "byte count 3, expected 4"},
      {"extra bytes",
       {1, 3, 4, 0, 5, 0, 6, 0xEE},
       ResponseKind::Malformed,
       {},
       "length 8, expected 7"},
      {"data short of byte count",
       {1, 3, 4, 0, 1, 0},
       ResponseKind::Malformed,
       {},
       "length 6, expected 7"},
      {"no byte count", {1, 3}, ResponseKind::Malformed, {}, "length 2, expected 7"},
      {"exception 2", {1, 0x83, 2}, ResponseKind::Exception, {}, "", 2},
      {"exception without code", {1, 0x83}, ResponseKind::Malformed, {}, "length 2, expected 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A recognisable old value: if a parser fails, the output must still hold exactly this.
    const std::vector<uint16_t> before{42};
    std::vector<uint16_t> out = before;
    const auto tcp = Tcp(c.pdu);
    // Two registers need a byte count of 4 and a length of 3 + 4 = 7, counted from the unit id and
    // not from the header. The byte count is judged before the length: an answer with count 2 is
    // also too short, yet the count is what gets reported.
    const Parsed p = ParseRegisterResponse(tcp.data(), tcp.size(), 6, 2, out);
    EXPECT_EQ(p.kind, c.kind);
    EXPECT_EQ(p.exceptionCode, c.exceptionCode);
    EXPECT_EQ(p.problem, c.problem);
    EXPECT_EQ(out, c.kind == ResponseKind::Ok ? c.registers : before);
    // The same PDU in RTU framing (size without the CRC) parses the same way.
    std::vector<uint16_t> rtuOut = before;
    // Base 0 means there is no header in front; the size passed must already exclude the CRC.
    EXPECT_EQ(ParseRegisterResponse(c.pdu.data(), c.pdu.size(), 0, 2, rtuOut).kind, c.kind);
    EXPECT_EQ(rtuOut, out);
  }
  // The problem text is made in the language set at the time of the call, so the same fault now
  // reads in German.
  isEnglish = false;
  std::vector<uint16_t> out;
  const auto tcp = Tcp({1, 3, 2, 0, 1});
  EXPECT_EQ(ParseRegisterResponse(tcp.data(), tcp.size(), 6, 2, out).problem,
            "Byteanzahl 2, erwartet 4");
}

// Ten bits need two bytes, rounded up, and so a length of 3 + 2 = 5; eight bits fit exactly into
// one.
TEST(ParseBitResponse, ByteCountMustFitTheQuantity) {
  English english;
  struct Case {
    const char* name;
    uint16_t quantity;
    std::vector<uint8_t> pdu;
    ResponseKind kind;
    std::string problem;
  } cases[] = {
      {"ten in two bytes", 10, {1, 1, 2, 0xFF, 0x03}, ResponseKind::Ok, ""},
      {"ten in one byte", 10, {1, 1, 1, 0xFF}, ResponseKind::Malformed, "byte count 1, expected 2"},
      {"eight in one byte", 8, {1, 1, 1, 0xFF}, ResponseKind::Ok, ""},
      {"short data", 10, {1, 1, 2, 0xFF}, ResponseKind::Malformed, "length 4, expected 5"},
      {"too short", 10, {1, 1}, ResponseKind::Malformed, "length 2, expected 5"},
      {"exception", 10, {1, 0x81, 3}, ResponseKind::Exception, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<bool> out{true, true, true};
    const auto tcp = Tcp(c.pdu);
    const Parsed p = ParseBitResponse(tcp.data(), tcp.size(), 6, c.quantity, out);
    EXPECT_EQ(p.kind, c.kind);
    EXPECT_EQ(p.problem, c.problem);
    // On success the output has one entry per requested bit: ten, not the sixteen that two bytes
    // hold. On failure the three old entries remain.
    EXPECT_EQ(out.size(), c.kind == ResponseKind::Ok ? c.quantity : 3u);
  }
  std::vector<bool> out;
  // Lowest bit first: 0b101 sets bits 0 and 2, and 0b10 in the second byte sets bit 9. The padding
  // bits after that are not handed out.
  const auto tcp = Tcp({1, 2, 2, 0b00000101, 0b00000010});
  ASSERT_EQ(ParseBitResponse(tcp.data(), tcp.size(), 6, 10, out).kind, ResponseKind::Ok);
  EXPECT_EQ(out, (std::vector<bool>{1, 0, 1, 0, 0, 0, 0, 0, 0, 1}));
}

TEST(ParseWriteResponse, TheEchoMustRepeatTheRequest) {
  English english;
  // The four bytes that follow the function code in the request. The parser gets only a pointer to
  // them, so a caller has to supply all four.
  const std::vector<uint8_t> request{0, 5, 0xFF, 0x00};  // address 5, value 0xFF00
  struct Case {
    const char* name;
    std::vector<uint8_t> pdu;
    ResponseKind kind;
    std::string problem;
  } cases[] = {
      {"exact echo", {1, 5, 0, 5, 0xFF, 0x00}, ResponseKind::Ok, ""},
      {"other address", {1, 5, 0, 6, 0xFF, 0x00}, ResponseKind::Malformed, "address 6, expected 5"},
      {"other value", {1, 5, 0, 5, 0x00, 0x00}, ResponseKind::Malformed, "value 0, expected 65280"},
      {"other quantity",
       {1, 0x10, 0, 5, 0xFF, 0x01},
       ResponseKind::Malformed,
       "quantity 65281, expected 65280"},
      {"too short", {1, 5, 0, 5}, ResponseKind::Malformed, "length 4, expected 6"},
      {"exception", {1, 0x85, 1}, ResponseKind::Exception, ""},
      {"exception without code", {1, 0x85}, ResponseKind::Malformed, "length 2, expected 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto tcp = Tcp(c.pdu);
    // The second pair of bytes is called a value for function 5 and a quantity for 0x10, where
    // 0xFF01 is reported as 65281 against 65280.
    const Parsed p = ParseWriteResponse(tcp.data(), tcp.size(), 6, request.data());
    EXPECT_EQ(p.kind, c.kind);
    EXPECT_EQ(p.problem, c.problem);
  }
}

// The byte count covers the two-byte queue count and the registers, so two queued values give 2 +
// 2 * 2 = 6. A queue count of 3 with a byte count of 6 contradicts itself and is refused.
TEST(ParseFifoResponse, CountsMustAgree) {
  English english;
  struct Case {
    const char* name;
    std::vector<uint8_t> pdu;
    ResponseKind kind;
    std::vector<uint16_t> registers;
  } cases[] = {
      {"two queued", {1, 0x18, 0, 6, 0, 2, 0, 7, 0, 8}, ResponseKind::Ok, {7, 8}},
      {"empty queue", {1, 0x18, 0, 2, 0, 0}, ResponseKind::Ok, {}},
      {"count above data", {1, 0x18, 0, 6, 0, 3, 0, 7, 0, 8}, ResponseKind::Malformed, {}},
      {"byte count above data", {1, 0x18, 0, 8, 0, 3, 0, 7, 0, 8}, ResponseKind::Malformed, {}},
      {"more than 31 queued", {1, 0x18, 0, 66, 0, 32}, ResponseKind::Malformed, {}},
      {"no fifo count", {1, 0x18, 0, 2, 0}, ResponseKind::Malformed, {}},
      {"exception", {1, 0x98, 2}, ResponseKind::Exception, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty queue is a success and must empty this list, whereas a failure must leave the 99 in
    // it.
    std::vector<uint16_t> out{99};
    const auto tcp = Tcp(c.pdu);
    EXPECT_EQ(ParseFifoResponse(tcp.data(), tcp.size(), 6, out).kind, c.kind);
    EXPECT_EQ(out, c.kind == ResponseKind::Ok ? c.registers : std::vector<uint16_t>{99});
  }
}

// Every length from 0 to 300 with random content, in both framings: nothing reads beyond the
// response (the asan preset makes that a failure) and nothing but success touches the output.
TEST(MasterParsers, RandomResponsesOfEveryLengthAreSafe) {
  // The fixed seed makes each run use the same bytes, so a failure can be repeated.
  std::mt19937 random(20261218);
  for (size_t length = 0; length <= 300; ++length) {
    for (int round = 0; round < 20; ++round) {
      std::vector<uint8_t> bytes(length);
      for (auto& b : bytes) b = static_cast<uint8_t>(random());
      // An exact-size heap copy so that any overread is caught.
      std::unique_ptr<uint8_t[]> exact(new uint8_t[length ? length : 1]);
      std::copy(bytes.begin(), bytes.end(), exact.get());
      // With base 6 and lengths 0 to 5 the response ends before the unit id. A parser that
      // subtracted the base from the size without comparing them first would wrap round to a huge
      // length.
      for (size_t base : {size_t{0}, size_t{6}}) {
        std::vector<uint16_t> regs{1};
        std::vector<bool> bits{true};
        // Quantities run from 0 to 129 here, and over the whole 16-bit range for the bits below.
        if (ParseRegisterResponse(exact.get(), length, base, static_cast<uint16_t>(random() % 130),
                                  regs)
                .kind != ResponseKind::Ok) {
          EXPECT_EQ(regs, std::vector<uint16_t>{1});
        }
        if (ParseBitResponse(exact.get(), length, base, static_cast<uint16_t>(random()), bits)
                .kind != ResponseKind::Ok) {
          EXPECT_EQ(bits, std::vector<bool>{true});
        }
        // This parser has no output to check, so its result is ignored; the call is there for its
        // memory accesses.
        const uint8_t request[4] = {0, 1, 0, 2};
        ParseWriteResponse(exact.get(), length, base, request);
        std::vector<uint16_t> fifo{1};
        if (ParseFifoResponse(exact.get(), length, base, fifo).kind == ResponseKind::Ok) {
          // Six bytes come before the registers: unit, function, byte count and queue count, the
          // last two taking two bytes each. With two bytes per register, the result can only be
          // this long if the response really held the data.
          EXPECT_LE(base + 6 + 2 * fifo.size(), length);
        }
      }
    }
  }
}

}  // namespace
