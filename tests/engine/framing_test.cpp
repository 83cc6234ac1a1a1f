// SPDX-License-Identifier: GPL-3.0-or-later
// Where frames end, from their function code and counts, in both framings and directions.
#include "engine/framing.hpp"

#include <gtest/gtest.h>

#include "engine/frames.hpp"

namespace {

// Feeds the first bytes of a frame to the length functions and expects a total length, a call for
// more bytes or a refusal. One loop, Check, runs the tables for RTU answers, RTU requests and both
// MBAP directions. RTU totals include the two checksum bytes, MBAP totals the six bytes before the
// unit id. The remaining tests cover the silence between RTU frames and the trace and log forms of
// the two framings.
struct LengthCase {
  const char* name;
  std::vector<uint8_t> prefix;  // the bytes that have arrived
  long length;                  // what the function says
};

// The special results are compared like lengths, so one expected number serves for all. An empty
// prefix may come with a null pointer, so a length function must look at the size before the
// bytes.
void Check(long (*lengthOf)(const uint8_t*, size_t), const std::vector<LengthCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(lengthOf(c.prefix.data(), c.prefix.size()), c.length);
  }
}

// FC03 with 4 data bytes: unit, code, count, 4 data and 2 checksum bytes make 9. FC18 has a
// two-byte count, so 1, 0 means 256 and is refused. FC2B has to be walked object by object: 8
// bytes up to the object count, then 2 + 1 and 2 + 2 for the objects, then 2 for the checksum, 17
// in all.
TEST(RtuFrameLength, AnswersEndByTheirCounts) {
  Check(RtuAnswerLength,
        {
            {"nothing yet", {}, kNeedMore},
            {"unit only", {1}, kNeedMore},
            {"FC03 before its byte count", {1, 3}, kNeedMore},
            {"FC03 with 4 data bytes", {1, 3, 4}, 9},
            {"FC01 with 2 data bytes", {1, 1, 2}, 7},
            {"FC02 empty", {1, 2, 0}, 5},
            {"FC04 with 250 data bytes", {1, 4, 250}, 255},
            {"FC17", {1, 0x17, 6}, 11},
            {"report server id", {1, 0x11, 3}, 8},
            {"FC05 echo", {1, 5}, 8},
            {"FC06 echo", {1, 6}, 8},
            {"FC0F answer", {1, 0x0F}, 8},
            {"FC10 answer", {1, 0x10}, 8},
            {"FC18 before its byte count", {1, 0x18, 0}, kNeedMore},
            {"FC18 with 6", {1, 0x18, 0, 6}, 12},
            {"FC18 beyond any frame", {1, 0x18, 1, 0}, kBadLength},
            {"exception", {1, 0x83}, 5},
            {"exception of an unknown code", {1, 0xA9}, 5},
            {"unknown code", {1, 0x29}, kUnknownLength},
            {"FC07", {1, 0x07}, 5},
            {"FC08 before its sub-function", {1, 0x08, 0}, kNeedMore},
            {"FC08 counter", {1, 0x08, 0, 11}, 8},
            {"FC08 echo of any length", {1, 0x08, 0, 0}, kUnknownLength},
            {"FC0B", {1, 0x0B}, 8},
            {"FC0C with 8", {1, 0x0C, 8}, 13},
            {"FC14 with 9", {1, 0x14, 9}, 14},
            {"FC15 with 9", {1, 0x15, 9}, 14},
            {"FC16", {1, 0x16}, 10},
            {"FC2B before its objects", {1, 0x2B, 0x0E, 1, 1, 0, 0}, kNeedMore},
            {"FC2B no objects", {1, 0x2B, 0x0E, 1, 1, 0, 0, 0}, 10},
            {"FC2B before the second length",
             {1, 0x2B, 0x0E, 1, 1, 0, 0, 2, 0, 1, 'A', 1},
             kNeedMore},
            {"FC2B two objects complete",
             {1, 0x2B, 0x0E, 1, 1, 0, 0, 2, 0, 1, 'A', 1, 2, 'B', 'C'},
             17},
            {"FC2B object beyond any frame", {1, 0x2B, 0x0E, 1, 1, 0, 0, 2, 0, 250, 1}, kBadLength},
            {"FC2B other MEI type", {1, 0x2B, 0x0D}, kUnknownLength},
        });
}

// The same code ends differently in this direction: an FC03 request is a fixed 8 bytes, with no
// count to wait for. FC17 has its byte count at index 10, so 2 bytes of values give 11 + 2 + 2 =
// 15.
TEST(RtuFrameLength, RequestsEndByTheirCounts) {
  Check(RtuRequestLength,
        {
            {"nothing yet", {}, kNeedMore},
            {"FC01", {1, 1}, 8},
            {"FC03", {1, 3}, 8},
            {"FC06", {1, 6}, 8},
            {"FC0F before its byte count", {1, 0x0F, 0, 0, 0, 10}, kNeedMore},
            {"FC0F with 2 bytes", {1, 0x0F, 0, 0, 0, 10, 2}, 11},
            {"FC10 with 4 bytes", {1, 0x10, 0, 0, 0, 2, 4}, 13},
            {"FC17 before its byte count", {1, 0x17, 0, 0, 0, 1, 0, 0, 0, 1}, kNeedMore},
            {"FC17 with 2 bytes", {1, 0x17, 0, 0, 0, 1, 0, 0, 0, 1, 2}, 15},
            {"FC18", {1, 0x18}, 6},
            {"unknown code", {1, 0x29}, kUnknownLength},
            {"FC08 before its sub-function", {1, 0x08}, kNeedMore},
            {"FC08 counter", {1, 0x08, 0, 12}, 8},
            {"FC08 query data of any length", {1, 0x08, 0, 0}, kUnknownLength},
            {"FC07", {1, 0x07}, 4},
            {"FC0B", {1, 0x0B}, 4},
            {"FC0C", {1, 0x0C}, 4},
            {"FC11", {1, 0x11}, 4},
            {"FC14 with 7", {1, 0x14, 7}, 12},
            {"FC15 with 11", {1, 0x15, 11}, 16},
            {"FC16", {1, 0x16}, 10},
            {"FC2B", {1, 0x2B}, 7},
        });
}

// The total is 6 plus the length field, so 7 gives 13. With the repair, FC03 and a byte count of
// 20 give 6 + 3 + 20 = 29. An exception really has length 3 and stays at 9, so the function code
// must be looked at before repairing.
TEST(MbapFrameLength, LengthFieldWithTheShortLengthRepair) {
  Check(MbapAnswerLength,
        {
            {"header incomplete", {0, 1, 0, 0, 0}, kNeedMore},
            {"length 7", {0, 1, 0, 0, 0, 7, 1, 3, 4}, 13},
            {"length 0", {0, 1, 0, 0, 0, 0}, kBadLength},
            {"length 261", {0, 1, 0, 0, 1, 5}, kBadLength},
            {"length 3 before the byte count", {0, 1, 0, 0, 0, 3, 1, 3}, kNeedMore},
            // Only unit id, function code and byte count counted: the data the
            // byte count announces belongs to the frame.
            {"FC03 short length", {0, 1, 0, 0, 0, 3, 1, 3, 20}, 29},
            {"FC04 short length", {0, 1, 0, 0, 0, 3, 1, 4, 2}, 11},
            {"FC01 short length not repaired", {0, 1, 0, 0, 0, 3, 1, 1, 2}, 9},
            {"exception", {0, 1, 0, 0, 0, 3, 1, 0x83, 2}, 9},
        });
  Check(MbapRequestLength, {
                               {"length 6", {0, 1, 0, 0, 0, 6}, 12},
                               {"length 260, the largest", {0, 1, 0, 0, 1, 4}, 266},
                               {"length 0", {0, 1, 0, 0, 0, 0}, kBadLength},
                           });
}

TEST(RtuSilence, ThreeAndAHalfCharactersOrOneMillisecondSevenFive) {
  struct Case {
    uint32_t baud;
    uint8_t dataBits;
    char parity;
    uint8_t stopBits;
    platform::Micros micros;
  } cases[] = {
      {9600, 8, 'N', 1, 3646},   // 10 bits a character
      {9600, 8, 'E', 1, 4011},   // 11 bits
      {1200, 7, 'N', 2, 29167},  // 10 bits
      {19200, 8, 'N', 1, 1823}, {38400, 8, 'N', 1, 1750}, {115200, 8, 'E', 2, 1750},
  };
  // 3.5 characters of 11 bits at 9600 baud take 4010.4 microseconds, expected as 4011: fractions
  // round up. At 38400 baud the formula would give about 912, but the fixed 1750 applies there.
  for (const auto& c : cases) {
    EXPECT_EQ(RtuSilenceMicros(c.baud, c.dataBits, c.parity, c.stopBits), c.micros) << c.baud;
  }
}

TEST(Framings, TraceFormAndLogLines) {
  const auto rtu = BuildRtuAdu(1, 3, {2, 0, 7});
  std::vector<uint8_t> trace{0xAA};  // what it held before is replaced
  // The checksum is dropped and a header with transaction id 9 put in front; length 5 counts what
  // remains.
  kRtuFraming.toTrace(rtu, 9, trace);
  EXPECT_EQ(trace, (std::vector<uint8_t>{0, 9, 0, 0, 0, 5, 1, 3, 2, 0, 7}));
  std::vector<std::string> lines;
  kMbapFraming.appendRxLines({0, 1, 0, 0, 0, 3, 1, 3, 2, 0, 7}, lines);
  EXPECT_EQ(lines,
            (std::vector<std::string>{"RX: 00 01 00 00 00 03", "RX: 01 03 02", "RX: 00 07"}));
  std::vector<uint8_t> repaired{0, 1, 0, 0, 0, 3, 1, 3, 2, 0, 7};
  // The length is rewritten in place from the real size: 11 bytes less the 6 before the unit id.
  kMbapFraming.fixLength(repaired);
  EXPECT_EQ(GetU16(&repaired[4]), 5);
}

}  // namespace
