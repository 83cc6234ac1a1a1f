// SPDX-License-Identifier: GPL-3.0-or-later
// The read and write requests chosen by function code, against our own slave handling as the
// device on a scripted RTU link.
#include <gtest/gtest.h>

#include "engine/fake_link.hpp"
#include "engine/modbus_connection.hpp"
#include "engine/slave_handler.hpp"
#include "support/language_guard.hpp"
#include "support/log_capture.hpp"

namespace {

using Modbus::FunctionCode;

// Joins the master to the slave handling without a real line. Each frame the connection sends
// reaches onSend, which lets AnswerRequest work on the bank and feeds the reply back into the link
// for the master to read. Tests fill or inspect the bank on one side and call the connection on
// the other. The link is handed over to Connect, so the pointer kept here is only borrowed, and
// the callback holds this, so a Device must stay where it was built.
struct Device {
  Device() {
    auto owned = std::make_unique<FakeLink>(true);
    link = owned.get();
    link->onSend = [this](FakeLink& l, const std::vector<uint8_t>& sent) {
      l.Feed(AnswerRequest(bank, 1, sent, false, false).frame);
    };
    log.Attach(c);
    ConnectionSettings s;
    s.transport = ConnectionSettings::Transport::Rtu;
    connected = c.Connect(s, std::move(owned));
  }
  // Bank and log stand before the connection and so are destroyed after it; the link's callback
  // works on the bank.
  RegisterBank bank;
  LogCapture log;
  ModbusConnection c;
  FakeLink* link = nullptr;
  bool connected = false;
};

TEST(ReadByFunctionCode, EachReadAndBitsAsOneRegisterEach) {
  struct Case {
    const char* name;
    FunctionCode code;
    std::vector<uint16_t> out;
  };
  const Case cases[] = {
      {"coils", FunctionCode::ReadCoils, {1, 0, 1}},
      {"discrete inputs", FunctionCode::ReadDiscreteInputs, {0, 1, 1}},
      {"holding registers", FunctionCode::ReadHoldingRegisters, {7, 8, 9}},
      {"input registers", FunctionCode::ReadInputRegisters, {4, 5, 6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Device d;
    ASSERT_TRUE(d.connected);
    // The four tables hold different values at the same addresses, so a read that went to the
    // wrong table would show.
    d.bank.SetCoils(10, {true, false, true});
    d.bank.SetDiscreteInputs(10, {false, true, true});
    d.bank.SetHoldingRegisters(10, {7, 8, 9});
    d.bank.SetInputRegisters(10, {4, 5, 6});
    // The old value must be replaced, not added to.
    std::vector<uint16_t> out{42};
    EXPECT_TRUE(d.c.Read(c.code, 1, 10, 3, out));
    EXPECT_EQ(out, c.out);
    ASSERT_EQ(d.link->sent.size(), 1u);
    EXPECT_EQ(d.link->sent[0][1], Modbus::CodeByte(c.code));
  }
}

TEST(WriteByFunctionCode, EachWriteReachesTheBank) {
  Device d;
  ASSERT_TRUE(d.connected);
  EXPECT_TRUE(d.c.Write(FunctionCode::WriteSingleCoil, 1, 3, {7}));  // nonzero is on
  EXPECT_TRUE(d.c.Write(FunctionCode::WriteSingleRegister, 1, 4, {65535}));
  EXPECT_TRUE(d.c.Write(FunctionCode::WriteMultipleCoils, 1, 20, {1, 0, 5}));
  EXPECT_TRUE(d.c.Write(FunctionCode::WriteMultipleRegisters, 1, 30, {10, 20}));
  EXPECT_EQ(d.bank.GetCoils(3, 1), std::vector<bool>{true});
  EXPECT_EQ(d.bank.GetCoils(20, 3), (std::vector<bool>{true, false, true}));
  EXPECT_EQ(d.bank.GetHoldingRegisters(4, 1), std::vector<uint16_t>{65535});
  EXPECT_EQ(d.bank.GetHoldingRegisters(30, 2), (std::vector<uint16_t>{10, 20}));
  std::vector<uint8_t> codes;
  // The bank alone could not tell one multiple write from several single ones; the codes sent show
  // one request for each call.
  for (const auto& frame : d.link->sent) codes.push_back(frame[1]);
  EXPECT_EQ(codes, (std::vector<uint8_t>{0x05, 0x06, 0x0F, 0x10}));
}

// A code the request does not stand for sends nothing and says so, instead of reading or
// writing something else.
TEST(ByFunctionCode, OtherCodesFailWithATextAndSendNothing) {
  const English english;
  Device d;
  ASSERT_TRUE(d.connected);
  // Drops the lines from connecting, so that the whole log can be compared below.
  d.log.Clear();
  std::vector<uint16_t> out{42};
  EXPECT_FALSE(d.c.Read(FunctionCode::WriteSingleCoil, 1, 0, 1, out));
  EXPECT_FALSE(d.c.Read(FunctionCode::ReadWriteMultipleRegisters, 1, 0, 1, out));
  EXPECT_FALSE(d.c.Read(static_cast<FunctionCode>(0x2B), 1, 0, 1, out));
  EXPECT_FALSE(d.c.Write(FunctionCode::ReadHoldingRegisters, 1, 0, {1}));
  // The code is right here but the list is empty, which has its own text.
  EXPECT_FALSE(d.c.Write(FunctionCode::WriteMultipleRegisters, 1, 0, {}));
  // A refused read leaves the caller's values as they were.
  EXPECT_EQ(out, std::vector<uint16_t>{42});
  EXPECT_TRUE(d.link->sent.empty());
  EXPECT_EQ(d.log.Lines(),
            (std::vector<std::string>{
                "FC 5 (0x05) is not a read request.", "FC 23 (0x17) is not a read request.",
                "FC 43 (0x2B) is not a read request.", "FC 3 (0x03) is not a write request.",
                "FC 16 (0x10): no value to write."}));
}

}  // namespace
