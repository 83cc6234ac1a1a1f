// SPDX-License-Identifier: GPL-3.0-or-later
#include "model/interpretations.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <string>
#include <vector>

#include "model/address_notation.hpp"
#include "model/typed_write.hpp"
#include "text/language.hpp"

namespace {

using Modbus::ByteOrder;
using Modbus::DataType;
using Registers = std::vector<uint16_t>;

// The four layouts for a value with the bytes 12 34 56 78: BE gives registers 1234 5678, LE 7856
// 3412, BES 3412 7856 and LES 5678 1234. With a single register LES equals BE and BES equals LE,
// as only the order inside the register is left to matter.
constexpr ByteOrder BE = ByteOrder::BIG_ENDIAN;
constexpr ByteOrder LE = ByteOrder::LITTLE_ENDIAN;
constexpr ByteOrder BES = ByteOrder::BIG_ENDIAN_SWAP;
constexpr ByteOrder LES = ByteOrder::LITTLE_ENDIAN_SWAP;

// -123.456f, a quiet NaN, minus infinity, -123 and "AB", and an odd register at the end.
const Registers kBlock = {0xC2F6, 0xE979, 0x7FC0, 0x0000, 0xFF80, 0x0000, 0xFF85, 0x4142, 0xBFF0};

// Reads expected and shown text with the same locale-independent parser, which also takes nan and
// -inf. The check on the end pointer reports text with something left over; it does not stop the
// test, and text that is no number gives 0.
double Parse(const std::string& text) {
  double v = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  EXPECT_EQ(r.ptr, text.data() + text.size()) << text;
  return v;
}

// Expected values worked out by hand from the bytes (big endian T as the byte order arranges
// it); floats as their exact decimal value, "" where the block ends before the type's registers.
TEST(Interpretations, EveryTypeAndOrderOfAFixedBlock) {
  struct Case {
    size_t index;
    DataType type;
    // Kept in the order of the orders array below; the inner loop indexes both with the same
    // number.
    const char* text[4];  // BE, LE, BES, LES
  } cases[] = {
      {0, DataType::INT16, {"-15626", "-2366", "-2366", "-15626"}},
      {0, DataType::UINT16, {"49910", "63170", "63170", "49910"}},
      {0, DataType::INT32, {"-1024005767", "2045376194", "-155026967", "-377896202"}},
      {0, DataType::UINT32, {"3270961529", "2045376194", "4139940329", "3917071094"}},
      {0,
       DataType::FLOAT32,
       {"-123.45600128173828", "1.5185125138308011e+35", "-1.9722230903899692e+33",
        "-1.8871450380047594e+25"}},
      {0,
       DataType::INT64,
       {"-4398071278037106688", "211653738755778", "-665835750033522688", "140466527519478"}},
      {0,
       DataType::UINT64,
       {"14048672795672444928", "211653738755778", "17780908323676028928", "140466527519478"}},
      {0,
       DataType::FLOAT64,
       {"-403072345702400.0", "1.04570841133088e-309", "-1.1635884735951562e+264",
        "6.9399685637988e-310"}},
      {2,
       DataType::FLOAT32,
       {"nan", "6.905458702346266e-41", "-3.984375", "4.582806497727882e-41"}},
      {2,
       DataType::FLOAT64,
       {"2.247118557409529e+307", "7.00746670293932e-310", "-496.0001230202615",
        "1.387955007116145e-309"}},
      {4,
       DataType::FLOAT32,
       {"-inf", "4.627507918739843e-41", "-2.341805152028776e-38", "9.165612995455763e-41"}},
      {6, DataType::INT16, {"-123", "-31233", "-31233", "-123"}},
      {6, DataType::INT32, {"-8044222", "1111590399", "-2046868927", "1094909829"}},
      {6, DataType::INT64, {"", "", "", ""}},
      {6, DataType::FLOAT64, {"", "", "", ""}},
      {8, DataType::UINT16, {"49136", "61631", "61631", "49136"}},
      {8, DataType::INT32, {"", "", "", ""}},
      {8, DataType::FLOAT32, {"", "", "", ""}},
      {8, DataType::UINT64, {"", "", "", ""}},
  };
  const ByteOrder orders[] = {BE, LE, BES, LES};
  // The NaN at index 2 shows how much the order matters: registers 7FC0 0000 read in BES give
  // C07F0000, the ordinary number -3.984375. At index 6 an INT64 would need registers 6 to 9, but
  // the block ends at 8, so the text is empty.
  for (const Case& c : cases) {
    for (int o = 0; o < 4; ++o) {
      SCOPED_TRACE(std::to_string(c.index) + " " + DataTypeName(c.type) + " " +
                   ByteOrderName(orders[o]));
      const std::string text = InterpretationText(kBlock, c.index, c.type, orders[o]);
      const std::string expected = c.text[o];
      // Integers and missing values have one right text. Floats may be written with fewer digits
      // than the table holds, so they go on to a comparison by value.
      if (expected.empty() || (c.type != DataType::FLOAT32 && c.type != DataType::FLOAT64)) {
        EXPECT_EQ(text, expected);
        continue;
      }
      // Floats: the text must read back as exactly the value (NaN as NaN).
      const double want = Parse(expected);
      const double got = Parse(text);
      // NaN is unequal to itself, so it needs its own test.
      if (std::isnan(want)) {
        EXPECT_TRUE(std::isnan(got)) << text;
      } else if (c.type == DataType::FLOAT32) {
        // The table holds a longer decimal value than the text may show: -123.456 and
        // -123.45600128173828 differ as doubles but become the same float, so both are narrowed
        // first.
        EXPECT_EQ(static_cast<float>(got), static_cast<float>(want)) << text;
      } else {
        EXPECT_EQ(got, want) << text;
      }
    }
  }
  // Pins the short form of the text, which the comparison by value above would not notice.
  EXPECT_EQ(InterpretationText(kBlock, 0, DataType::FLOAT32, BE), "-123.456");
  EXPECT_EQ(InterpretationText(kBlock, 9, DataType::INT16, BE), "");
  EXPECT_EQ(InterpretationText({}, 0, DataType::INT16, BE), "");
}

TEST(Interpretations, AsciiOfTheBlockShowsUnprintableBytesAsDots) {
  // Two characters per register, high byte first: 0xE979 gives a dot and y, 0x4142 gives AB. Bytes
  // from 0x80 up and 0x7F count as unprintable, as does the zero byte after Hello.
  EXPECT_EQ(BlockAscii(kBlock), "...y..........AB..");
  EXPECT_EQ(BlockAscii(Registers{0x4865, 0x6C6C, 0x6F00}), "Hello.");
  EXPECT_EQ(BlockAscii({}), "");
}

struct WriteCase {
  const char* name;
  const char* text;
  DataType type;
  ByteOrder order;
  // The typed value is raw * scale + offset, so writing reverses it: 12.3 with scale 0.1 and
  // offset 10 gives (12.3 - 10) / 0.1 = 23, register 0x0017.
  double scale, offset;
  Registers registers;  // empty: refused
};

TEST(TypedWrite, ValuesBecomeTheRegistersThatDecodeBackToThem) {
  isEnglish = true;
  // Unscaled 64-bit integers must not pass through a double: 9007199254740993 is 2^53 + 1, which
  // would become 9007199254740992. Halves round away from zero, so -12.35 with scale 0.1 is the
  // tie -123.5 and becomes -124, register 0xFF84. The range applies to the rounded value, which
  // lets 32767.4 through as 32767.
  const WriteCase cases[] = {
      {"INT32 BE", "305419896", DataType::INT32, BE, 1, 0, {0x1234, 0x5678}},
      {"INT32 LE", "305419896", DataType::INT32, LE, 1, 0, {0x7856, 0x3412}},
      {"INT32 BES", "305419896", DataType::INT32, BES, 1, 0, {0x3412, 0x7856}},
      {"INT32 LES", "305419896", DataType::INT32, LES, 1, 0, {0x5678, 0x1234}},
      {"FLOAT32 1.5 BE", "1.5", DataType::FLOAT32, BE, 1, 0, {0x3FC0, 0x0000}},
      {"FLOAT32 1.5 LE", "1.5", DataType::FLOAT32, LE, 1, 0, {0x0000, 0xC03F}},
      {"FLOAT64 1.0 LES", "1", DataType::FLOAT64, LES, 1, 0, {0x0000, 0x0000, 0x0000, 0x3FF0}},
      {"INT16 -123", "-123", DataType::INT16, BE, 1, 0, {0xFF85}},
      {"INT16 -123 LE", " -123 ", DataType::INT16, LE, 1, 0, {0x85FF}},
      {"UINT16 max", "65535", DataType::UINT16, BE, 1, 0, {0xFFFF}},
      {"BYTE BE", "171", DataType::BYTE, BE, 1, 0, {0x00AB}},
      {"BYTE LE", "171", DataType::BYTE, LE, 1, 0, {0xAB00}},
      {"INT64 min, exact",
       "-9223372036854775808",
       DataType::INT64,
       BE,
       1,
       0,
       {0x8000, 0x0000, 0x0000, 0x0000}},
      {"UINT64 max, exact",
       "18446744073709551615",
       DataType::UINT64,
       LE,
       1,
       0,
       {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}},
      {"UINT64 above 2^53, exact",
       "9007199254740993",
       DataType::UINT64,
       BE,
       1,
       0,
       {0x0020, 0x0000, 0x0000, 0x0001}},
      {"half rounds up", "2.5", DataType::INT16, BE, 1, 0, {0x0003}},
      {"negative half rounds away from zero", "-2.5", DataType::INT16, BE, 1, 0, {0xFFFD}},
      {"just below a half", "2.49", DataType::UINT16, BE, 1, 0, {0x0002}},
      {"scale and offset reversed", "12.3", DataType::INT16, BE, 0.1, 10, {0x0017}},
      // -12.35 / 0.1 is -123.49999999999999 in doubles: still the tie that was typed.
      {"scaled decimal tie", "-12.35", DataType::INT16, BE, 0.1, 0, {0xFF84}},
      {"scaled decimal tie, positive", "0.15", DataType::UINT16, BE, 0.1, 0, {0x0002}},
      {"float scale reversed", "3", DataType::FLOAT32, BE, 2, 0, {0x3FC0, 0x0000}},
      {"rounds into range", "32767.4", DataType::INT16, BE, 1, 0, {0x7FFF}},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    Registers registers;
    std::string error;
    ASSERT_TRUE(EncodeTypedValue(c.text, c.type, c.order, c.scale, c.offset, registers, error))
        << error;
    EXPECT_EQ(registers, c.registers);
  }

  // Every numeric type in every order reads back through decodeRegisters as the value written.
  for (DataType type : kInterpretedTypes) {
    for (ByteOrder order : kByteOrders) {
      SCOPED_TRACE(std::string(DataTypeName(type)) + " " + ByteOrderName(order));
      const bool isSigned = type == DataType::INT16 || type == DataType::INT32 ||
                            type == DataType::INT64 || type == DataType::FLOAT32 ||
                            type == DataType::FLOAT64;
      // Unsigned types cannot hold -1234. 4660 is 0x1234, whose two bytes differ, so swapped bytes
      // in a 16-bit value would read as 13330.
      const char* text = isSigned ? "-1234" : "4660";
      Registers registers;
      std::string error;
      ASSERT_TRUE(EncodeTypedValue(text, type, order, 1, 0, registers, error)) << error;
      EXPECT_EQ(registers.size(), static_cast<size_t>(RegistersPerElement(type)));
      Modbus::ModbusDetail detail;
      detail.dataType = type;
      detail.byteOrder = order;
      EXPECT_EQ(numericValue(decodeRegisters(registers, detail)), isSigned ? -1234.0 : 4660.0);
    }
  }
}

TEST(TypedWrite, RefusesWhatTheTypeCannotHoldWithAReason) {
  // The texts are parts of the message in each language. The integer limits are tried one step
  // outside the type, such as 32768 for INT16, and 32767.5 lands there by rounding. 1e39 is a
  // finite double but above the FLOAT32 maximum of about 3.4e38.
  struct Case {
    const char* name;
    const char* text;
    DataType type;
    const char* english;
    const char* german;
  } cases[] = {
      {"INT16 above", "32768", DataType::INT16, "out of the range of INT16", "außerhalb"},
      {"INT16 below", "-32769", DataType::INT16, "out of the range", "außerhalb"},
      {"UINT16 negative", "-1", DataType::UINT16, "out of the range", "außerhalb"},
      {"UINT32 above", "4294967296", DataType::UINT32, "out of the range", "außerhalb"},
      {"INT64 above", "9223372036854775808", DataType::INT64, "out of the range", "außerhalb"},
      {"UINT64 above", "18446744073709551616", DataType::UINT64, "out of the range", "außerhalb"},
      {"rounds out of range", "32767.5", DataType::INT16, "out of the range", "außerhalb"},
      {"BYTE above", "256", DataType::BYTE, "out of the range", "außerhalb"},
      {"NaN integer", "nan", DataType::INT32, "NaN and infinity", "NaN und Unendlich"},
      {"infinity integer", "inf", DataType::UINT64, "NaN and infinity", "NaN und Unendlich"},
      // A device takes NaN and infinity as bit patterns no engineer means to send.
      {"NaN FLOAT32", "nan", DataType::FLOAT32, "NaN and infinity cannot be written as FLOAT32",
       "NaN und Unendlich können nicht geschrieben werden als FLOAT32"},
      {"minus infinity FLOAT32", "-inf", DataType::FLOAT32, "NaN and infinity",
       "NaN und Unendlich"},
      {"NaN FLOAT64", "NaN", DataType::FLOAT64, "NaN and infinity", "NaN und Unendlich"},
      {"infinity FLOAT64", "+Infinity", DataType::FLOAT64, "NaN and infinity", "NaN und Unendlich"},
      {"FLOAT32 too large", "1e39", DataType::FLOAT32, "out of the range of FLOAT32", "außerhalb"},
      {"not a number", "12abc", DataType::INT16, "not a number", "keine Zahl"},
      {"empty", "", DataType::FLOAT64, "not a number", "keine Zahl"},
      {"string type", "1", DataType::STRING, "cannot be written", "kann nicht"},
  };
  for (bool english : {true, false}) {
    // The message language follows this global, so it has to be set before the call that makes the
    // message.
    isEnglish = english;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (english ? " en" : " de"));
      Registers registers;
      std::string error;
      EXPECT_FALSE(EncodeTypedValue(c.text, c.type, BE, 1, 0, registers, error));
      EXPECT_NE(error.find(english ? c.english : c.german), std::string::npos) << error;
    }
  }
  // Back to English before the text check below and for tests that run after this one in the same
  // process.
  isEnglish = true;
  Registers registers;
  // 100 / 0.001 is 100000, above the INT16 limit of 32767; 1e300 / 1e-300 overflows a double,
  // whose largest value is near 1.8e308.
  std::string error;
  // A scale that turns an in-range value into an out-of-range raw one is refused too.
  EXPECT_FALSE(EncodeTypedValue("100", DataType::INT16, BE, 0.001, 0, registers, error));
  // So is a finite value that a scale makes infinite.
  EXPECT_FALSE(EncodeTypedValue("1e300", DataType::FLOAT64, BE, 1e-300, 0, registers, error));
  EXPECT_NE(error.find("NaN and infinity"), std::string::npos) << error;
}

TEST(AddressNotation, AddressesBothWays) {
  isEnglish = true;
  using N = AddressNotation;
  // In Modicon notation fc picks the leading digit: 0 for coils, 1 for discrete inputs, 3 for
  // input registers, 4 for holding registers, with write codes sharing the digit of their table.
  // The rest is the address plus one: 9998 gives 9999 and the five-digit 49999, while 9999 gives
  // 10000 and needs the six-digit 410000.
  struct Case {
    const char* name;
    N notation;
    uint8_t fc;
    uint16_t address;
    const char* text;
  } cases[] = {
      {"protocol", N::PROTOCOL, 3, 0, "0"},
      {"protocol top", N::PROTOCOL, 3, 65535, "65535"},
      {"1-based", N::ONE_BASED, 3, 0, "1"},
      {"1-based top", N::ONE_BASED, 1, 65535, "65536"},
      {"holding register 0", N::MODICON, 3, 0, "40001"},
      {"holding register through FC10", N::MODICON, 0x10, 99, "40100"},
      {"last five-digit", N::MODICON, 3, 9998, "49999"},
      {"first six-digit", N::MODICON, 3, 9999, "410000"},
      {"last holding register", N::MODICON, 6, 65535, "465536"},
      {"coil", N::MODICON, 1, 4, "00005"},
      {"coil through FC0F", N::MODICON, 0x0F, 0, "00001"},
      {"discrete input", N::MODICON, 2, 19, "10020"},
      {"input register", N::MODICON, 4, 9, "30010"},
      {"input register six digits", N::MODICON, 4, 12345, "312346"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FormatAddress(c.address, c.notation, c.fc), c.text);
    // A start value that no case expects, so a parser that returned true without setting the
    // address would be caught.
    uint16_t address = 1234;
    std::string error;
    ASSERT_TRUE(ParseAddress(c.text, c.notation, c.fc, address, error)) << error;
    EXPECT_EQ(address, c.address);
  }
  uint16_t address = 0;
  std::string error;
  // Six digits are accepted for low addresses as well, though FormatAddress writes this one as
  // 40001.
  EXPECT_TRUE(ParseAddress("400001", N::MODICON, 3, address, error));
  EXPECT_EQ(address, 0);
  // Protocol addresses keep reading as before: modulo 65536, 0 for none.
  EXPECT_TRUE(ParseAddress("65537", N::PROTOCOL, 3, address, error));
  EXPECT_EQ(address, 1);
  EXPECT_TRUE(ParseAddress("", N::PROTOCOL, 3, address, error));
  // The address was 1 before this call, so 0 shows that the empty text sets it.
  EXPECT_EQ(address, 0);
  // Setting 7 stands for no notation here and falls back to protocol addresses.
  EXPECT_EQ(NotationFromSetting(7), N::PROTOCOL);
  EXPECT_EQ(NotationFromSetting(2), N::MODICON);
}

TEST(AddressNotation, RefusesAddressesThatCannotMeanTheFunction) {
  using N = AddressNotation;
  // In Modicon notation the first digit must fit the function, so 40001 is refused for FC01
  // instead of being read as a coil. Numbers start at one: 40000 would mean address -1, and 465537
  // would mean 65536, which no 16-bit address holds. The same limits make 0 and 65537 invalid in
  // 1-based notation.
  struct Case {
    const char* name;
    N notation;
    uint8_t fc;
    const char* text;
    const char* english;
    const char* german;
  } cases[] = {
      {"holding register for FC01", N::MODICON, 1, "40001",
       "does not match FC 1 (0x01), which uses 0xxxx", "passt nicht zu FC 1 (0x01), das 0xxxx"},
      {"coil for FC03", N::MODICON, 3, "00001", "does not match FC 3 (0x03), which uses 4xxxx",
       "passt nicht zu FC 3 (0x03)"},
      {"input register for FC10", N::MODICON, 0x10, "30001", "FC 16 (0x10), which uses 4xxxx",
       "FC 16 (0x10)"},
      {"discrete input for FC04", N::MODICON, 4, "10001", "3xxxx", "3xxxx"},
      {"unknown table", N::MODICON, 3, "20001", "does not match", "passt nicht"},
      {"four digits", N::MODICON, 3, "4001", "five or six digits", "fünf oder sechs"},
      {"seven digits", N::MODICON, 3, "4000001", "five or six digits", "fünf oder sechs"},
      {"zero register", N::MODICON, 3, "40000", "x0001 to x9999", "x0001 bis x9999"},
      {"beyond 65536", N::MODICON, 3, "465537", "x00001 to x65536", "x00001 bis x65536"},
      {"not digits", N::MODICON, 3, "4000a", "five or six digits", "fünf oder sechs"},
      {"1-based zero", N::ONE_BASED, 3, "0", "between 1 and 65536", "zwischen 1 und 65536"},
      {"1-based beyond", N::ONE_BASED, 3, "65537", "between 1 and 65536", "zwischen 1 und 65536"},
      {"1-based empty", N::ONE_BASED, 3, "", "between 1 and 65536", "zwischen 1 und 65536"},
  };
  for (bool english : {true, false}) {
    isEnglish = english;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (english ? " en" : " de"));
      uint16_t address = 7;
      std::string error;
      EXPECT_FALSE(ParseAddress(c.text, c.notation, c.fc, address, error));
      EXPECT_NE(error.find(english ? c.english : c.german), std::string::npos) << error;
    }
  }
  // The language is shared by the tests in this process, so a later one must not inherit German.
  isEnglish = true;
}

}  // namespace
