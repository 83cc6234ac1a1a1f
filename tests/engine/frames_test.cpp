// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/frames.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

// Holds the frame helpers to exact results: the checksum, the RTU and TCP frame builders, bit
// packing, hex text and function code names. The tests share no state. Expected frames are written
// out as literal bytes, while RtuCrcValid is tried on frames the builder has just made. This
// helper turns text into bytes for the checksum's check string.
std::vector<uint8_t> Bytes(const std::string& text) {
  return {text.begin(), text.end()};
}

TEST(Crc16, MatchesPublishedVectors) {
  const auto check = Bytes("123456789");
  EXPECT_EQ(Crc16(check.data(), check.size()), 0x4B37);  // the CRC-16/MODBUS check value
  EXPECT_EQ(Crc16(nullptr, 0), 0xFFFF);
  // A read of ten holding registers from unit 1, address 0, as on the wire: CRC C5 CD.
  const std::vector<uint8_t> request{0x01, 0x03, 0x00, 0x00, 0x00, 0x0A};
  // The checksum comes back as the number 0xCDC5; its low byte C5 goes first on the wire.
  EXPECT_EQ(Crc16(request.data(), request.size()), 0xCDC5);
}

TEST(BuildRtuAdu, AppendsCrcLowByteFirst) {
  EXPECT_EQ(BuildRtuAdu(1, 0x03, {0x00, 0x00, 0x00, 0x0A}),
            (std::vector<uint8_t>{0x01, 0x03, 0x00, 0x00, 0x00, 0x0A, 0xC5, 0xCD}));
  EXPECT_TRUE(RtuCrcValid(BuildRtuAdu(17, 0x10, {1, 2, 3})));
  auto broken = BuildRtuAdu(17, 0x10, {1, 2, 3});
  // One flipped bit in the first data byte, with the old checksum left in place, must be enough to
  // fail.
  broken[2] ^= 0x01;
  EXPECT_FALSE(RtuCrcValid(broken));
}

TEST(BuildTcpAdu, TakesAndAdvancesTheTransactionCounterWithWrap) {
  uint16_t counter = 0;
  // The frame carries the counter's value from before the call. Length 6 counts the unit id, the
  // function code and four data bytes.
  EXPECT_EQ(BuildTcpAdu(counter, 7, 0x03, {0x00, 0x10, 0x00, 0x02}),
            (std::vector<uint8_t>{0x00, 0x00, 0x00, 0x00, 0x00, 0x06, 0x07, 0x03, 0x00, 0x10, 0x00,
                                  0x02}));
  EXPECT_EQ(counter, 1);
  counter = 0xFFFF;
  const auto last = BuildTcpAdu(counter, 1, 0x03, {});
  EXPECT_EQ(last[0], 0xFF);
  EXPECT_EQ(last[1], 0xFF);
  EXPECT_EQ(last[5], 2);  // length: unit id and function code only
  EXPECT_EQ(counter, 0);
}

TEST(PackBits, LeastSignificantBitFirstWithZeroPadding) {
  std::vector<bool> bits(10, false);
  // Bits 0 and 3 make 1 + 8 = 0x09; bit 8 opens a second byte as 0x01, and the bits left over stay
  // zero.
  bits[0] = bits[3] = bits[8] = true;
  EXPECT_EQ(PackBits(bits), (std::vector<uint8_t>{0x09, 0x01}));
  EXPECT_TRUE(PackBits({}).empty());
  EXPECT_EQ(PackBits(std::vector<bool>(8, true)), (std::vector<uint8_t>{0xFF}));
}

TEST(HexDump, UpperCaseWithSingleBlanks) {
  const std::vector<uint8_t> bytes{0x0A, 0xFF, 0x00};
  EXPECT_EQ(HexDump(bytes), "0A FF 00");
  EXPECT_EQ(HexDump(nullptr, 0), "");
  EXPECT_EQ(HexDump(std::vector<uint8_t>{0x5}), "05");
}

TEST(FunctionCodeName, LooksUpTheLowByte) {
  const std::pair<int, const char*> cases[] = {
      {1, "FC 1 (0x01) Read Coils"},
      {2, "FC 2 (0x02) Read Discrete Inputs"},
      {3, "FC 3 (0x03) Read Holding Registers"},
      {4, "FC 4 (0x04) Read Input Registers"},
      {5, "FC 5 (0x05) Write Single Coil"},
      {6, "FC 6 (0x06) Write Single Register"},
      {7, "FC 7 (0x07) Read Exception Status"},
      {11, "FC 11 (0x0B) Get Comm Event Counter"},
      {12, "FC 12 (0x0C) Get Comm Event Log"},
      {15, "FC 15 (0x0F) Write Multiple Coils"},
      {16, "FC 16 (0x10) Write Multiple Registers"},
      {17, "FC 17 (0x11) Report Server ID"},
      {23, "FC 23 (0x17) Read/Write Multiple Registers"},
      {8, "FC 8 (0x08) Diagnostics"},
      {20, "FC 20 (0x14) Read File Record"},
      {21, "FC 21 (0x15) Write File Record"},
      {22, "FC 22 (0x16) Mask Write Register"},
      {24, "FC 24 (0x18) Read FIFO Queue"},
      {43, "FC 43 (0x2B) Read Device Identification"},
      {0x110, "FC 16 (0x10) Write Multiple Registers"},
  };
  for (const auto& [code, name] : cases) EXPECT_STREQ(FunctionCodeName(code), name) << code;
  int known = 0;
  // 0x110 above shows that higher bits are dropped. The sweep counts names, so a code that has a
  // name but no row above raises the total past 19.
  for (int code = 0; code < 256; ++code) {
    if (std::string(FunctionCodeName(code)) != "Unknown FC") ++known;
  }
  EXPECT_EQ(known, 19);
  EXPECT_STREQ(FunctionCodeName(9), "Unknown FC");
  EXPECT_STREQ(FunctionCodeName(0), "Unknown FC");
  // The exception bit is not stripped: 0x83 does not get the name of 0x03.
  EXPECT_STREQ(FunctionCodeName(0x83), "Unknown FC");
}

}  // namespace
