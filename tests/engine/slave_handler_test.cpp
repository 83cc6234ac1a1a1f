// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/slave_handler.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>

#include "engine/frames.hpp"
#include "support/language_guard.hpp"

namespace {

// A TCP request with transaction id 0x1234 for the given unit.
std::vector<uint8_t> TcpRequest(uint8_t unit, uint8_t fc, const std::vector<uint8_t>& data) {
  // The id is the same in every request built here, so the table tests can compare the first two
  // reply bytes with 0x1234.
  uint16_t id = 0x1234;
  return BuildTcpAdu(id, unit, fc, data);
}

// Cuts off the seven header bytes (transaction id, protocol id, length, unit id), so expected
// values start at the function code. A frame shorter than that, an empty one included, gives an
// empty vector, which is how the tables write "no answer".
std::vector<uint8_t> Pdu(const SlaveReply& reply) {
  return reply.frame.size() < 7 ? std::vector<uint8_t>{}
                                : std::vector<uint8_t>(reply.frame.begin() + 7, reply.frame.end());
}

// Request data: 16-bit fields high byte first, then, when given, a byte count and `payload`
// bytes of 0xA5 (so that a write that slipped through shows in the bank).
std::vector<uint8_t> Fields(std::initializer_list<uint16_t> fields) {
  std::vector<uint8_t> data;
  // Appends two bytes per field: Fields({0, 125}) gives 00 00 00 7D, a start address and a
  // quantity.
  for (uint16_t f : fields) PutU16(data, f);
  return data;
}
// Byte count and payload size are separate so that a request can announce more than it carries:
// Fields({0, 2}, 4, 3) gives 00 00 00 02 04 A5 A5 A5, four bytes promised and three sent.
std::vector<uint8_t> Fields(std::initializer_list<uint16_t> fields, int byteCount, size_t payload) {
  std::vector<uint8_t> data = Fields(fields);
  // The byte count has one byte on the wire, so it must stay below 256; the largest used in these
  // tables is 248.
  data.push_back(static_cast<uint8_t>(byteCount));
  data.insert(data.end(), payload, 0xA5);
  return data;
}
// The consistent form: as many payload bytes follow as the byte count says. A refusal of such a
// request then comes from its quantity, count or address and not from missing data.
std::vector<uint8_t> Fields(std::initializer_list<uint16_t> fields, int byteCount) {
  return Fields(fields, byteCount, static_cast<size_t>(byteCount));
}

// Round brackets pick the constructor that takes a count; braces would ask for a list of the two
// elements n and 0.
std::vector<uint8_t> Zeros(size_t n) {
  return std::vector<uint8_t>(n, 0);
}

// Takes `a` by value and appends to that copy, so a caller's own vector stays as it was.
std::vector<uint8_t> Concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Nothing at all was written: every coil off, every holding register 0.
bool BankUntouched(const RegisterBank& bank) {
  // 65536 is a quantity, one more than the highest address, so both reads cover addresses 0 to
  // 65535 completely.
  const auto coils = bank.GetCoils(0, 65536);
  const auto registers = bank.GetHoldingRegisters(0, 65536);
  return std::find(coils.begin(), coils.end(), true) == coils.end() &&
         std::find_if(registers.begin(), registers.end(), [](uint16_t v) { return v != 0; }) ==
             registers.end();
}

// One row of the table below: a request in parts and the full reaction expected. The slave under
// test is unit 1, so a row's `unit` decides whether the request is its own.
struct Case {
  const char* name;
  uint8_t unit;
  uint8_t fc;
  std::vector<uint8_t> data;
  std::vector<uint8_t> responsePdu;  // function code onward; empty: no answer
  const char* text;                  // English log line; "" for none
};

// Sends requests over TCP with texts wanted and checks answer, log line and header together. The
// rows sit at the largest quantities and the last address that are still accepted, next to
// misshaped ones.
TEST(AnswerRequest, AnswersEveryFunctionAsTheTableSays) {
  const English english;
  // The numbers follow from the limits. 2000 coils fill 2000 / 8 = 250 bytes, and so do 125
  // registers at two bytes. Starts are chosen so that the run ends at 65535: 63536 + 2000 and
  // 65411 + 125 are both 65536. Nine inputs need a second byte. 1968 coils take 246 bytes, and
  // their quantity comes back as 0x07, 0xB0. FC17 writes 121 registers with 242 bytes.
  const Case cases[] = {
      {"FC01 one coil",
       1,
       0x01,
       Fields({0, 1}),
       {0x01, 1, 0},
       "Slave: FC01 Coils read from 0, n=1"},
      {"FC01 2000 coils ending at the last address", 1, 0x01, Fields({63536, 2000}),
       Concat({0x01, 250}, Zeros(250)), "Slave: FC01 Coils read from 63536, n=2000"},
      {"FC02 always zero", 1, 0x02, Fields({0, 9}), {0x02, 2, 0, 0}, ""},
      {"FC03 125 registers ending at the last address", 1, 0x03, Fields({65411, 125}),
       Concat({0x03, 250}, Zeros(250)), "Slave: FC03 read from 65411, n=125"},
      {"FC04 always zero", 1, 0x04, Fields({65535, 1}), {0x04, 2, 0, 0}, ""},
      {"FC05 off", 1, 0x05, Fields({3, 0}), {0x05, 0, 3, 0, 0}, "Slave: FC05 Coil 3 = OFF"},
      {"FC05 on",
       1,
       0x05,
       Fields({4, 0xFF00}),
       {0x05, 0, 4, 0xFF, 0x00},
       "Slave: FC05 Coil 4 = ON"},
      {"FC06",
       1,
       0x06,
       Fields({7, 0xFFFF}),
       {0x06, 0, 7, 0xFF, 0xFF},
       "Slave: FC06 Register 7 = 65535"},
      {"FC0F", 1, 0x0F, {0, 1, 0, 3, 1, 0x05}, {0x0F, 0, 1, 0, 3}, "Slave: FC0F 3 Coils from 1"},
      {"FC0F 1968 coils",
       1,
       0x0F,
       Fields({0, 1968}, 246),
       {0x0F, 0, 0, 0x07, 0xB0},
       "Slave: FC0F 1968 Coils from 0"},
      {"FC10 ending at the last address",
       1,
       0x10,
       Fields({65534, 2}, 4),
       {0x10, 0xFF, 0xFE, 0, 2},
       "Slave: FC10 written from 65534, n=2"},
      {"FC10 123 registers",
       1,
       0x10,
       Fields({0, 123}, 246),
       {0x10, 0, 0, 0, 123},
       "Slave: FC10 written from 0, n=123"},
      {"FC17 125 read, 121 written", 1, 0x17, Fields({0, 125, 1000, 121}, 242),
       Concat({0x17, 250}, Zeros(250)), "Slave: FC17 read from 0, n=125, written from 1000, n=121"},
      {"unit 0 over TCP answered as our own", 0, 0x04, Fields({0, 1}), {0x04, 2, 0, 0}, ""},
      {"other unit ignored", 5, 0x03, Fields({0, 1}), {}, ""},
      // Misshaped requests are refused with exception 3, as a device that got them would.
      {"FC03 too short",
       1,
       0x03,
       {0, 0, 0},
       {0x83, 3},
       "Slave: FC 0x03 -> Exception 3 (illegal data value)"},
      {"FC10 too short",
       1,
       0x10,
       Fields({0, 1}),
       {0x90, 3},
       "Slave: FC 0x10 -> Exception 3 (illegal data value)"},
      {"FC17 too short",
       1,
       0x17,
       Fields({0, 1, 0, 1}),
       {0x97, 3},
       "Slave: FC 0x17 -> Exception 3 (illegal data value)"},
      {"FC10 data short of byte count",
       1,
       0x10,
       Fields({0, 2}, 4, 3),
       {0x90, 3},
       "Slave: FC 0x10 -> Exception 3 (illegal data value)"},
      {"FC0F data short of byte count",
       1,
       0x0F,
       Fields({0, 9}, 2, 1),
       {0x8F, 3},
       "Slave: FC 0x0F -> Exception 3 (illegal data value)"},
      {"FC17 data short of byte count",
       1,
       0x17,
       Fields({0, 1, 0, 2}, 4, 2),
       {0x97, 3},
       "Slave: FC 0x17 -> Exception 3 (illegal data value)"},
      {"FC 0x29", 1, 0x29, {0x0E, 1, 0}, {0xA9, 1}, "Slave: Unknown FC 0x29 -> Exception"},
      {"FC 0x08 without data",
       1,
       0x08,
       {},
       {0x88, 3},
       "Slave: FC 0x08 -> Exception 3 (illegal data value)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new bank for each row, because the read rows expect zeros: the row writing 123 registers
    // from 0 would otherwise show up in the FC17 read from 0 that follows it.
    RegisterBank bank;
    // The second argument is the slave's own unit. The two flags choose TCP framing and ask for
    // the log text.
    const SlaveReply reply = AnswerRequest(bank, 1, TcpRequest(c.unit, c.fc, c.data), true, true);
    EXPECT_EQ(Pdu(reply), c.responsePdu);
    EXPECT_EQ(reply.text, c.text);
    // An ignored request has an empty frame, so the header bytes are looked at only when there are
    // some.
    if (!reply.frame.empty()) {
      EXPECT_EQ(GetU16(reply.frame.data()), 0x1234);  // transaction id copied
      EXPECT_EQ(GetU16(reply.frame.data() + 2), 0);
      // The length field counts what follows it, unit id included. The FC05 answer has 7 + 5 = 12
      // bytes, so the field says 6.
      EXPECT_EQ(GetU16(reply.frame.data() + 4), reply.frame.size() - 6);
      EXPECT_EQ(reply.frame[6], c.unit);  // unit id copied, also 0
    }
  }
}

// Every request the slave must refuse: exception 3 for a quantity, byte count or value out of
// bounds, checked before exception 2 for a run past the last address. Nothing is written.
TEST(AnswerRequest, RefusesWhatTheProtocolForbids) {
  // A request to refuse and the exception code expected for it. The function code of the answer is
  // not in the row, since it follows from `fc`.
  struct Refusal {
    const char* name;
    uint8_t fc;
    std::vector<uint8_t> data;
    uint8_t code;
  };
  // Each row breaks a rule on purpose and keeps the rest consistent where it can. 1969 coils come
  // with the 247 bytes they need and 124 registers with 248, so the quantity is what gets refused.
  // 63537 + 2000 and 65412 + 125 are 65537, one address too far, which gives code 2. The rows
  // named "checked before the address" break both rules and must give 3: 200 registers at 65535,
  // or byte count 3 for two registers there.
  const Refusal cases[] = {
      {"FC01 no coils", 0x01, Fields({0, 0}), 3},
      {"FC01 2001 coils", 0x01, Fields({0, 2001}), 3},
      {"FC01 past the last address", 0x01, Fields({63537, 2000}), 2},
      {"FC02 no inputs", 0x02, Fields({0, 0}), 3},
      {"FC02 2001 inputs", 0x02, Fields({0, 2001}), 3},
      {"FC02 past the last address", 0x02, Fields({65535, 2}), 2},
      {"FC03 no registers", 0x03, Fields({10, 0}), 3},
      {"FC03 126 registers", 0x03, Fields({10, 126}), 3},
      {"FC03 200 registers", 0x03, Fields({10, 200}), 3},
      {"FC03 past the last address", 0x03, Fields({65412, 125}), 2},
      {"FC03 quantity checked before the address", 0x03, Fields({65535, 200}), 3},
      {"FC04 126 registers", 0x04, Fields({0, 126}), 3},
      {"FC04 past the last address", 0x04, Fields({65535, 2}), 2},
      {"FC05 value 0x0001", 0x05, Fields({3, 0x0001}), 3},
      {"FC05 value 0x00FF", 0x05, Fields({3, 0x00FF}), 3},
      {"FC05 value 0xFFFF", 0x05, Fields({3, 0xFFFF}), 3},
      {"FC0F no coils", 0x0F, Fields({0, 0}, 0), 3},
      {"FC0F 1969 coils", 0x0F, Fields({0, 1969}, 247), 3},
      {"FC0F byte count one short", 0x0F, Fields({0, 9}, 1), 3},
      {"FC0F byte count one over", 0x0F, Fields({0, 8}, 2), 3},
      {"FC0F past the last address", 0x0F, Fields({65535, 2}, 1), 2},
      {"FC10 no registers", 0x10, Fields({0, 0}, 0), 3},
      {"FC10 124 registers", 0x10, Fields({0, 124}, 248), 3},
      {"FC10 quantity 3 byte count 4", 0x10, Fields({20, 3}, 4), 3},
      {"FC10 odd byte count", 0x10, Fields({20, 2}, 5), 3},
      {"FC10 at 65535 with 123 registers", 0x10, Fields({65535, 123}, 246), 2},
      {"FC10 byte count checked before the address", 0x10, Fields({65535, 2}, 3), 3},
      {"FC17 nothing to read", 0x17, Fields({0, 0, 0, 1}, 2), 3},
      {"FC17 126 to read", 0x17, Fields({0, 126, 0, 1}, 2), 3},
      {"FC17 nothing to write", 0x17, Fields({0, 1, 0, 0}, 0), 3},
      {"FC17 122 to write", 0x17, Fields({0, 1, 0, 122}, 244), 3},
      {"FC17 byte count disagrees", 0x17, Fields({0, 1, 0, 2}, 2), 3},
      {"FC17 read past the last address", 0x17, Fields({65535, 2, 0, 1}, 2), 2},
      {"FC17 write past the last address", 0x17, Fields({0, 1, 65535, 2}, 4), 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both framings of a request go to this one bank, and it is inspected after the second, so a
    // write by either would show.
    RegisterBank bank;
    const SlaveReply tcp = AnswerRequest(bank, 1, TcpRequest(1, c.fc, c.data), true, false);
    // An exception answer is the function code with its top bit set and one code byte: 0x03
    // becomes 0x83. The extra round brackets keep the macro from splitting the braced list at its
    // comma.
    EXPECT_EQ(Pdu(tcp), (std::vector<uint8_t>{static_cast<uint8_t>(c.fc | 0x80), c.code}));
    EXPECT_EQ(GetU16(tcp.frame.data()), 0x1234);
    // A refused write must not be reported to the owner either.
    EXPECT_FALSE(tcp.registersWritten);
    // The same request in serial framing must get the same refusal, now as unit, function code,
    // exception code and CRC.
    const SlaveReply rtu = AnswerRequest(bank, 1, BuildRtuAdu(1, c.fc, c.data), false, false);
    EXPECT_EQ(rtu.frame, BuildRtuAdu(1, static_cast<uint8_t>(c.fc | 0x80), {c.code}));
    EXPECT_TRUE(BankUntouched(bank));
  }
}

TEST(AnswerRequest, RefusalTextsNameTheException) {
  // One bank serves all the requests here, since each of them is refused and leaves it unchanged.
  RegisterBank bank;
  // The first request fails on its quantity, 200 registers. The second has a quantity and byte
  // count that agree, two coils in one byte, and fails because 65535 + 2 runs past the last
  // address.
  const std::pair<std::vector<uint8_t>, const char*> english[] = {
      {TcpRequest(1, 0x03, Fields({0, 200})), "Slave: FC 0x03 -> Exception 3 (illegal data value)"},
      {TcpRequest(1, 0x0F, Fields({65535, 2}, 1)),
       "Slave: FC 0x0F -> Exception 2 (illegal data address)"},
  };
  {
    // The inner block ends this object's life before the German guard below is created, so the two
    // language settings do not overlap.
    const English guard;
    for (const auto& [request, text] : english) {
      const SlaveReply reply = AnswerRequest(bank, 1, request, true, true);
      EXPECT_EQ(reply.text, text);
      // For a refusal the text is flagged to come ahead of the frame in the log.
      EXPECT_TRUE(reply.textBeforeFrame);
    }
  }
  const LanguageGuard german(false);
  EXPECT_EQ(AnswerRequest(bank, 1, TcpRequest(1, 0x03, Fields({0, 200})), true, true).text,
            "Slave: FC 0x03 -> Ausnahme 3 (unzulässiger Datenwert)");
  // The write half of this request is in order, one register at 0 with two bytes; the read of two
  // registers from 65535 is what brings exception 2.
  EXPECT_EQ(
      AnswerRequest(bank, 1, TcpRequest(1, 0x17, Fields({65535, 2, 0, 1}, 2)), true, true).text,
      "Slave: FC 0x17 -> Ausnahme 2 (unzulässige Datenadresse)");
}

TEST(AnswerRequest, ReadWriteMultipleWritesFirstThenReads) {
  const English english;
  RegisterBank bank;
  // Five different values, so that the answer shows exactly which registers the write replaced.
  bank.SetHoldingRegisters(10, {1, 2, 3, 4, 5});
  // Read 10..14, write 12..13: the read sees the written values.
  const SlaveReply reply = AnswerRequest(
      bank, 1, TcpRequest(1, 0x17, {0, 10, 0, 5, 0, 12, 0, 2, 4, 0xAA, 0xAA, 0xBB, 0xBB}), true,
      true);
  // The byte count 10 stands for five registers. Registers 12 and 13 already carry the new values
  // in the answer; reading before writing would have returned 3 and 4 there.
  EXPECT_EQ(Pdu(reply), (std::vector<uint8_t>{0x17, 10, 0, 1, 0, 2, 0xAA, 0xAA, 0xBB, 0xBB, 0, 5}));
  EXPECT_TRUE(reply.registersWritten);
  // The report to the owner describes the write half alone: it starts at 12, not at 10 where the
  // read starts.
  EXPECT_EQ(reply.writeStart, 12);
  EXPECT_EQ(reply.writtenValues, (std::vector<uint16_t>{0xAAAA, 0xBBBB}));
  // The neighbours 10, 11 and 14 keep their values, so the write covered its two registers and no
  // more.
  EXPECT_EQ(bank.GetHoldingRegisters(10, 5), (std::vector<uint16_t>{1, 2, 0xAAAA, 0xBBBB, 5}));
  EXPECT_EQ(reply.text, "Slave: FC17 read from 10, n=5, written from 12, n=2");
}

TEST(AnswerRequest, WritesReachTheBank) {
  RegisterBank bank;
  // Writes two registers at 0xFFFE, the last pair there is: 65534 gets 1 and 65535 gets 2.
  auto reply =
      AnswerRequest(bank, 1, TcpRequest(1, 0x10, {0xFF, 0xFE, 0, 2, 4, 0, 1, 0, 2}), true, false);
  EXPECT_TRUE(reply.registersWritten);
  EXPECT_EQ(reply.writeStart, 0xFFFE);
  EXPECT_EQ(reply.writtenValues, (std::vector<uint16_t>{1, 2}));
  EXPECT_EQ(bank.GetHoldingRegisters(0xFFFE, 2), (std::vector<uint16_t>{1, 2}));
  EXPECT_EQ(bank.GetHoldingRegisters(0, 1), (std::vector<uint16_t>{0}));  // no wrap
  EXPECT_TRUE(reply.text.empty());  // no text wanted, none built

  // FC 0x06 then FC 0x03 reads the value back.
  reply = AnswerRequest(bank, 1, TcpRequest(1, 0x06, {0, 7, 0xFF, 0xFF}), true, false);
  // A single register write is reported in the same form as a multiple one, as a vector with one
  // value.
  EXPECT_EQ(reply.writtenValues, (std::vector<uint16_t>{0xFFFF}));
  reply = AnswerRequest(bank, 1, TcpRequest(1, 0x03, {0, 7, 0, 1}), true, false);
  EXPECT_EQ(Pdu(reply), (std::vector<uint8_t>{0x03, 2, 0xFF, 0xFF}));

  // FC 0x0F writes exactly its quantity, least significant bit first; the coils after stay.
  bank.SetCoils(100, std::vector<bool>(16, true));
  // Ten coils from 100, all on beforehand. 0x01 leaves coil 100 on and turns 101 to 107 off. Of
  // 0xFE the two lowest bits count, so 108 goes off and 109 on. The six bits above are beyond the
  // quantity, and coils 110 to 115 stay as they were.
  reply = AnswerRequest(bank, 1, TcpRequest(1, 0x0F, {0, 100, 0, 10, 2, 0x01, 0xFE}), true, false);
  // The flag is about holding registers; a coil write leaves it false.
  EXPECT_FALSE(reply.registersWritten);
  EXPECT_EQ(bank.GetCoils(100, 16),
            (std::vector<bool>{1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1}));

  // Discrete inputs and input registers stay zero whatever was written.
  reply = AnswerRequest(bank, 1, TcpRequest(1, 0x02, {0, 100, 0, 8}), true, false);
  // Coil 100 is on at this point, yet the discrete input of the same address reads 0: the inputs
  // are no view of the coils.
  EXPECT_EQ(Pdu(reply), (std::vector<uint8_t>{0x02, 1, 0}));
}

TEST(AnswerRequest, RtuFramingAndUnitFilter) {
  RegisterBank bank;
  bank.SetHoldingRegisters(0, {0xBEEF});
  const auto request = BuildRtuAdu(3, 0x03, {0, 0, 0, 1});
  // The own unit is now 3 and TCP framing is off, so the request is read, and the answer built,
  // with a CRC and no header.
  const auto reply = AnswerRequest(bank, 3, request, false, false);
  EXPECT_EQ(reply.frame, BuildRtuAdu(3, 0x03, {2, 0xBE, 0xEF}));
  EXPECT_TRUE(AnswerRequest(bank, 4, request, false, false).frame.empty());
  // The CRC bytes are not data: a request one byte short of its fields is misshaped.
  EXPECT_EQ(AnswerRequest(bank, 3, BuildRtuAdu(3, 0x03, {0, 0, 0}), false, false).frame,
            BuildRtuAdu(3, 0x83, {3}));
  // An unknown function gives exception 1 even without data, not the exception 3 of a known
  // function whose fields are missing. Its answer code is 0x29 with the top bit set, 0xA9.
  const auto unknown = AnswerRequest(bank, 3, BuildRtuAdu(3, 0x29, {}), false, true);
  EXPECT_EQ(unknown.frame, BuildRtuAdu(3, 0xA9, {1}));
  EXPECT_TRUE(unknown.textBeforeFrame);
}

// On a serial line unit 0 is a broadcast: writes are carried out and never answered, reads
// (FC 0x17 included) and refused requests are ignored.
TEST(AnswerRequest, RtuBroadcast) {
  const English english;
  struct Broadcast {
    const char* name;
    uint8_t fc;
    std::vector<uint8_t> data;
    // Whether the write is expected to take place; the bank check and the check of the owner's
    // report both derive from it.
    bool executed;
    const char* text;
  };
  // The writes carry bits that are not zero, so a changed bank can be told from an untouched one.
  // The payload byte 0xA5 turns coils on, and 0xA5A5 is the 42405 in the FC06 line.
  const Broadcast cases[] = {
      {"FC05", 0x05, Fields({9, 0xFF00}), true, "Slave: FC05 Coil 9 = ON"},
      {"FC06", 0x06, Fields({9, 0xA5A5}), true, "Slave: FC06 Register 9 = 42405"},
      {"FC0F", 0x0F, Fields({9, 8}, 1), true, "Slave: FC0F 8 Coils from 9"},
      {"FC10", 0x10, Fields({9, 2}, 4), true, "Slave: FC10 written from 9, n=2"},
      {"FC17", 0x17, Fields({0, 1, 9, 2}, 4), false, ""},
      {"FC01", 0x01, Fields({0, 8}), false, ""},
      {"FC03", 0x03, Fields({0, 1}), false, ""},
      {"FC05 with a forbidden value", 0x05, Fields({9, 1}), false, ""},
      {"FC10 past the last address", 0x10, Fields({65535, 2}, 4), false, ""},
      {"unknown function", 0x29, {0x0E}, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RegisterBank bank;
    // The slave is unit 1 and the frame is addressed to unit 0. The same unit 0 over TCP gets an
    // answer in the first table.
    const SlaveReply reply = AnswerRequest(bank, 1, BuildRtuAdu(0, c.fc, c.data), false, true);
    EXPECT_TRUE(reply.frame.empty());
    // Compares in both directions: a carried out write must have changed the bank, and an ignored
    // request must not have.
    EXPECT_EQ(BankUntouched(bank), !c.executed);
    EXPECT_EQ(reply.text, c.text);
    // The owner hears of a broadcast register write as of any other.
    EXPECT_EQ(reply.registersWritten, c.executed && (c.fc == 0x06 || c.fc == 0x10));
  }
}

TEST(AnswerRequest, GermanTexts) {
  const LanguageGuard german(false);
  // The requests share one bank although some of them write, because the texts name addresses and
  // quantities, and the one coil state among them comes from the request itself.
  RegisterBank bank;
  const std::pair<std::vector<uint8_t>, const char*> cases[] = {
      {TcpRequest(1, 0x01, {0, 2, 0, 3}), "Slave: FC01 Coils gelesen ab 2, n=3"},
      {TcpRequest(1, 0x03, {0, 2, 0, 3}), "Slave: FC03 gelesen ab 2, n=3"},
      {TcpRequest(1, 0x0F, {0, 2, 0, 1, 1, 1}), "Slave: FC0F 1 Coils ab 2"},
      {TcpRequest(1, 0x10, {0, 2, 0, 1, 2, 0, 1}), "Slave: FC10 geschrieben ab 2, n=1"},
      {TcpRequest(1, 0x17, {0, 2, 0, 1, 0, 4, 0, 1, 2, 0, 1}),
       "Slave: FC17 gelesen ab 2, n=1, geschrieben ab 4, n=1"},
      {TcpRequest(1, 0x05, {0, 2, 0xFF, 0}), "Slave: FC05 Coil 2 = ON"},
      {TcpRequest(1, 0x41, {}), "Slave: Unbekannter FC 0x41 -> Exception"},
  };
  for (const auto& [request, text] : cases) {
    EXPECT_EQ(AnswerRequest(bank, 1, request, true, true).text, text);
  }
}

}  // namespace

namespace {

// One reply answered into again and again keeps nothing of the request before: each answer
// equals the one a fresh reply gets from a bank in the same state.
TEST(AnswerRequest, AReplyUsedAgainAnswersAsAFreshOne) {
  // The order matters: a request that leaves something in the reply is followed by one that must
  // not show it. The noted write is followed by a read, the refusal by a normal answer, and the
  // request for unit 7 needs an empty frame after a filled one. The 19 coils take three bytes, the
  // last of which supplies coils 16 to 18.
  const std::vector<std::vector<uint8_t>> requests = {
      TcpRequest(1, 0x10, Concat(Fields({10, 3}), {6, 0, 1, 0, 2, 0, 3})),  // a write noted
      TcpRequest(1, 0x03, Fields({8, 5})),                                  // a plain read
      TcpRequest(1, 0x0F, Concat(Fields({0, 19}), {3, 0xA5, 0x5A, 0x07})),
      TcpRequest(1, 0x01, Fields({0, 19})),
      TcpRequest(1, 0x41, {}),               // refused: its text comes first
      TcpRequest(1, 0x04, Fields({0, 2})),   // answered again after a refusal
      TcpRequest(7, 0x03, Fields({0, 1})),   // another unit: no answer at all
      TcpRequest(1, 0x06, Fields({4, 99})),  // a single write noted
      TcpRequest(1, 0x05, Fields({3, 0xFF00})),
      TcpRequest(1, 0x02, Fields({1, 9})),
  };
  // Two banks get the same requests in the same order, so before each step they hold the same
  // values and differences can come only from the reply.
  RegisterBank reused;
  RegisterBank fresh;
  // Declared outside the loop on purpose: this is the object that is carried from request to
  // request.
  SlaveReply reply;
  for (size_t i = 0; i < requests.size(); ++i) {
    SCOPED_TRACE(i);
    AnswerRequest(reused, 1, requests[i], true, true, reply);
    const SlaveReply want = AnswerRequest(fresh, 1, requests[i], true, true);
    EXPECT_EQ(reply.frame, want.frame);
    EXPECT_EQ(reply.text, want.text);
    EXPECT_EQ(reply.textBeforeFrame, want.textBeforeFrame);
    EXPECT_EQ(reply.registersWritten, want.registersWritten);
    // Compared after reads too, so start and values of an earlier write must be back at what a new
    // reply holds.
    EXPECT_EQ(reply.writeStart, want.writeStart);
    EXPECT_EQ(reply.writtenValues, want.writtenValues);
  }
  // Checks against the written numbers themselves, as two banks that merely agree could both be
  // wrong.
  EXPECT_EQ(reused.GetHoldingRegisters(10, 3), (std::vector<uint16_t>{1, 2, 3}));
  EXPECT_EQ(reused.GetCoils(0, 19), fresh.GetCoils(0, 19));
}

}  // namespace

namespace {

// The bank's byte forms, as answers and requests carry them, read and write like its vectors,
// across the wrap from 65535 to 0 too; a table never written reads as zeros.
TEST(RegisterBank, ByteFormsMatchTheTablesAndWrap) {
  // A run of `n` entries from `start`. The second row covers 65530 to 65535 and goes on with 0 to
  // 6, six and seven entries.
  struct Row {
    const char* name;
    uint16_t start;
    size_t n;
  };
  for (const Row& row :
       {Row{"plain run", 100, 11}, Row{"across the wrap", 65530, 13}, Row{"one", 65535, 1}}) {
    SCOPED_TRACE(row.name);
    RegisterBank bank;
    // Two bytes per register, filled with 0xEE, so that a byte the bank fails to write does not
    // pass for a zero.
    std::vector<uint8_t> out(2 * row.n, 0xEE);
    bank.PutHoldingRegisters(row.start, row.n, out.data());
    EXPECT_EQ(out, Zeros(2 * row.n));
    // Coils need one byte for each eight begun: 11 or 13 coils take (n + 7) / 8 = 2 bytes, a
    // single one takes 1. The comparison below looks at these bytes and leaves the rest of the
    // buffer aside.
    bank.PutCoils(row.start, row.n, out.data());
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + (row.n + 7) / 8),
              Zeros((row.n + 7) / 8));

    std::vector<uint8_t> words;
    std::vector<uint16_t> values;
    std::vector<bool> bits;
    for (size_t i = 0; i < row.n; ++i) {
      // High and low byte differ and change from entry to entry (0x1234, 0x1335, 0x1436), so
      // swapped bytes or a shifted run would be noticed.
      values.push_back(static_cast<uint16_t>(0x0101 * i + 0x1234));
      PutU16(words, values.back());
      // Gives on, off, on, on, off, on: a pattern that does not repeat within a byte, so a run
      // displaced by one coil or one byte differs.
      bits.push_back(i % 3 != 1);
    }
    const std::vector<uint8_t> packed = PackBits(bits);
    // Written in byte form and then read back through the vectors below, which ties the two forms
    // to each other and not just to themselves.
    bank.SetHoldingRegistersFromBytes(row.start, row.n, words.data());
    bank.SetCoilsFromBytes(row.start, row.n, packed.data());
    EXPECT_EQ(bank.GetHoldingRegisters(row.start, row.n), values);
    EXPECT_EQ(bank.GetCoils(row.start, row.n), bits);
    bank.PutHoldingRegisters(row.start, row.n, out.data());
    EXPECT_EQ(out, words);
    std::vector<uint8_t> coilBytes(packed.size(), 0xEE);  // unused high bits come out 0
    bank.PutCoils(row.start, row.n, coilBytes.data());
    EXPECT_EQ(coilBytes, packed);
    // Nothing beyond the run was touched.
    EXPECT_EQ(bank.GetHoldingRegisters(static_cast<uint16_t>(row.start + row.n), 1),
              std::vector<uint16_t>{0});
    // The casts bring the neighbour's address back to 16 bits: 65530 + 13 is 65543 and becomes 7,
    // the first address after the wrapped run. Registers are checked behind the run, coils in
    // front of it.
    EXPECT_EQ(bank.GetCoils(static_cast<uint16_t>(row.start - 1), 1), std::vector<bool>{false});
  }
}

}  // namespace
