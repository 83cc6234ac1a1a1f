#include "engine/slave_handler.hpp"

#include <gtest/gtest.h>

#include "engine/frames.hpp"
#include "text/language.hpp"

namespace {

// A TCP request with transaction id 0x1234 for the given unit.
std::vector<uint8_t> TcpRequest(uint8_t unit, uint8_t fc, const std::vector<uint8_t>& data) {
  uint16_t id = 0x1234;
  return BuildTcpAdu(id, unit, fc, data);
}

std::vector<uint8_t> Pdu(const SlaveReply& reply) {
  return reply.frame.size() < 7 ? std::vector<uint8_t>{}
                                : std::vector<uint8_t>(reply.frame.begin() + 7, reply.frame.end());
}

struct Case {
  const char* name;
  uint8_t unit;
  uint8_t fc;
  std::vector<uint8_t> data;
  std::vector<uint8_t> responsePdu;  // function code onward; empty: no answer
  const char* text;                  // English log line; "" for none
};

TEST(AnswerRequest, AnswersEveryFunctionAsTheTableSays) {
  const bool saved = isEnglish;
  isEnglish = true;
  std::vector<uint8_t> fc03Response{0x03, 250};
  fc03Response.insert(fc03Response.end(), 250, 0);
  const Case cases[] = {
      {"FC01 zero quantity",
       1,
       0x01,
       {0, 0, 0, 0},
       {0x01, 0},
       "Slave: FC01 Coils read from 0, n=0"},
      {"FC01 capped at 2000",
       1,
       0x01,
       {0, 5, 0x0F, 0xA0},
       [] {
         std::vector<uint8_t> r{0x01, 250};
         r.insert(r.end(), 250, 0);
         return r;
       }(),
       "Slave: FC01 Coils read from 5, n=2000"},
      {"FC02 always zero", 1, 0x02, {0, 0, 0, 9}, {0x02, 2, 0, 0}, ""},
      {"FC03 capped at 125",
       1,
       0x03,
       {0, 10, 0, 200},
       fc03Response,
       "Slave: FC03 read from 10, n=125"},
      {"FC04 always zero", 1, 0x04, {0, 0, 0, 1}, {0x04, 2, 0, 0}, ""},
      {"FC05 odd value is off",
       1,
       0x05,
       {0, 3, 0x12, 0x34},
       {0x05, 0, 3, 0x12, 0x34},
       "Slave: FC05 Coil 3 = OFF"},
      {"FC05 on", 1, 0x05, {0, 4, 0xFF, 0x00}, {0x05, 0, 4, 0xFF, 0x00}, "Slave: FC05 Coil 4 = ON"},
      {"FC06",
       1,
       0x06,
       {0, 7, 0xFF, 0xFF},
       {0x06, 0, 7, 0xFF, 0xFF},
       "Slave: FC06 Register 7 = 65535"},
      {"FC0F", 1, 0x0F, {0, 1, 0, 3, 1, 0x05}, {0x0F, 0, 1, 0, 3}, "Slave: FC0F 3 Coils from 1"},
      {"FC10 quantity 3 byte count 4",
       1,
       0x10,
       {0, 20, 0, 3, 4, 0, 1, 0, 2},
       {0x10, 0, 20, 0, 3},
       "Slave: FC10 written from 20, n=3"},
      {"unit 0 answered", 0, 0x04, {0, 0, 0, 0}, {0x04, 0}, ""},
      {"other unit ignored", 5, 0x03, {0, 0, 0, 1}, {}, ""},
      {"FC03 too short", 1, 0x03, {0, 0, 0}, {}, ""},
      {"FC10 too short", 1, 0x10, {0, 0, 0, 1}, {}, ""},
      {"FC10 data short of byte count", 1, 0x10, {0, 0, 0, 2, 4, 0, 1, 0}, {}, ""},
      {"FC0F data short of byte count", 1, 0x0F, {0, 0, 0, 9, 2, 0xFF}, {}, ""},
      {"FC 0x2B", 1, 0x2B, {0x0E, 1, 0}, {0xAB, 1}, "Slave: Unknown FC 0x2b -> Exception"},
      {"FC 0x08 without data", 1, 0x08, {}, {0x88, 1}, "Slave: Unknown FC 0x8 -> Exception"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RegisterBank bank;
    const SlaveReply reply = AnswerRequest(bank, 1, TcpRequest(c.unit, c.fc, c.data), true, true);
    EXPECT_EQ(Pdu(reply), c.responsePdu);
    EXPECT_EQ(reply.text, c.text);
    if (!reply.frame.empty()) {
      EXPECT_EQ(GetU16(reply.frame.data()), 0x1234);  // transaction id copied
      EXPECT_EQ(GetU16(reply.frame.data() + 2), 0);
      EXPECT_EQ(GetU16(reply.frame.data() + 4), reply.frame.size() - 6);
      EXPECT_EQ(reply.frame[6], c.unit);  // unit id copied, also 0
    }
  }
  isEnglish = saved;
}

TEST(AnswerRequest, WritesReachTheBankWithWrapAround) {
  RegisterBank bank;
  // FC 0x10 from 65535 wraps to 0; an odd byte count ignores its last byte.
  auto reply = AnswerRequest(bank, 1, TcpRequest(1, 0x10, {0xFF, 0xFF, 0, 2, 5, 0, 1, 0, 2, 9}),
                             true, false);
  EXPECT_TRUE(reply.registersWritten);
  EXPECT_EQ(reply.writeStart, 0xFFFF);
  EXPECT_EQ(reply.writtenValues, (std::vector<uint16_t>{1, 2}));
  EXPECT_EQ(bank.GetHoldingRegisters(0xFFFF, 2), (std::vector<uint16_t>{1, 2}));
  EXPECT_TRUE(reply.text.empty());  // no text wanted, none built

  // FC 0x06 then FC 0x03 reads the value back.
  reply = AnswerRequest(bank, 1, TcpRequest(1, 0x06, {0, 7, 0xFF, 0xFF}), true, false);
  EXPECT_EQ(reply.writtenValues, (std::vector<uint16_t>{0xFFFF}));
  reply = AnswerRequest(bank, 1, TcpRequest(1, 0x03, {0, 7, 0, 1}), true, false);
  EXPECT_EQ(Pdu(reply), (std::vector<uint8_t>{0x03, 2, 0xFF, 0xFF}));

  // FC 0x0F whose quantity needs more bits than arrived writes only the coils it carries.
  bank.SetCoils(100, std::vector<bool>(16, true));
  reply = AnswerRequest(bank, 1, TcpRequest(1, 0x0F, {0, 100, 0, 16, 1, 0x01}), true, false);
  EXPECT_FALSE(reply.registersWritten);
  const auto coils = bank.GetCoils(100, 16);
  EXPECT_TRUE(coils[0]);
  for (int i = 1; i < 8; ++i) EXPECT_FALSE(coils[i]) << i;
  for (int i = 8; i < 16; ++i) EXPECT_TRUE(coils[i]) << i;

  // Discrete inputs and input registers stay zero whatever was written.
  reply = AnswerRequest(bank, 1, TcpRequest(1, 0x02, {0, 100, 0, 8}), true, false);
  EXPECT_EQ(Pdu(reply), (std::vector<uint8_t>{0x02, 1, 0}));
}

TEST(AnswerRequest, RtuFramingAndUnitFilter) {
  RegisterBank bank;
  bank.SetHoldingRegisters(0, {0xBEEF});
  const auto request = BuildRtuAdu(3, 0x03, {0, 0, 0, 1});
  const auto reply = AnswerRequest(bank, 3, request, false, false);
  EXPECT_EQ(reply.frame, BuildRtuAdu(3, 0x03, {2, 0xBE, 0xEF}));
  EXPECT_TRUE(AnswerRequest(bank, 4, request, false, false).frame.empty());
  // The CRC bytes are not data: a request one byte short of its fields is ignored.
  EXPECT_TRUE(AnswerRequest(bank, 3, BuildRtuAdu(3, 0x03, {0, 0, 0}), false, false).frame.empty());
  const auto unknown = AnswerRequest(bank, 3, BuildRtuAdu(3, 0x2B, {}), false, true);
  EXPECT_EQ(unknown.frame, BuildRtuAdu(3, 0xAB, {1}));
  EXPECT_TRUE(unknown.textBeforeFrame);
}

TEST(AnswerRequest, GermanTexts) {
  const bool saved = isEnglish;
  isEnglish = false;
  RegisterBank bank;
  const std::pair<std::vector<uint8_t>, const char*> cases[] = {
      {TcpRequest(1, 0x01, {0, 2, 0, 3}), "Slave: FC01 Coils gelesen ab 2, n=3"},
      {TcpRequest(1, 0x03, {0, 2, 0, 3}), "Slave: FC03 gelesen ab 2, n=3"},
      {TcpRequest(1, 0x0F, {0, 2, 0, 1, 1, 1}), "Slave: FC0F 1 Coils ab 2"},
      {TcpRequest(1, 0x10, {0, 2, 0, 1, 2, 0, 1}), "Slave: FC10 geschrieben ab 2, n=1"},
      {TcpRequest(1, 0x05, {0, 2, 0xFF, 0}), "Slave: FC05 Coil 2 = ON"},
      {TcpRequest(1, 0x41, {}), "Slave: Unbekannter FC 0x41 -> Exception"},
  };
  for (const auto& [request, text] : cases) {
    EXPECT_EQ(AnswerRequest(bank, 1, request, true, true).text, text);
  }
  isEnglish = saved;
}

}  // namespace
