// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/master_device_parse.hpp"

#include <algorithm>

#include "engine/frames.hpp"
#include "text/language.hpp"

namespace {

// Checks the answers to device, file, echo and raw requests and copies their payload out. The
// parsers share one layout: the unit id at `base`, the function code at `base + 1`, data from
// `base + 2`. The exception test comes first, then lengths before the fields they cover, and the
// output is written last, so a rejected answer leaves it as it was. ParseRawResponse differs: it
// copies first and judges afterwards. The function code is looked at here just for its exception
// bit; MatchAnswer compares it with the request's.
Parsed Fine() {
  return {ResponseKind::Ok, 0, {}};
}

// Sets only the problem text, for example "byte count 4, expected 6"; the kind stays at the
// default of Parsed.
Parsed Wrong(const char* english, const char* german, long got, long want) {
  Parsed p;
  p.problem = std::string(Tr(english, german)) + " " + std::to_string(got) +
              Tr(", expected ", ", erwartet ") + std::to_string(want);
  return p;
}

// The length as the MBAP header counts it: unit id, function code and data.
Parsed WrongLength(size_t size, size_t base, size_t want) {
  // The sizes are unsigned, so a frame shorter than `base` would wrap to a huge number; it is
  // reported as 0.
  const long got = size >= base ? static_cast<long>(size - base) : 0;
  return Wrong("length", "Länge", got, static_cast<long>(want));
}

// True when the answer is an exception (then `parsed` says which, or that it is misshaped).
bool IsExceptionAnswer(const uint8_t* r, size_t size, size_t base, Parsed& parsed) {
  // A frame too short to hold a function code is no exception; `parsed` stays untouched and the
  // caller's own length check reports it.
  if (size < base + 2 || !(r[base + 1] & 0x80)) return false;
  // With bit 7 set the answer must be unit id, function code and exception code, 3 bytes. Any
  // other size still returns true, so the caller stops and does not read it as a normal answer.
  parsed = size == base + 3 ? Parsed{ResponseKind::Exception, r[base + 2], {}}
                            : WrongLength(size, base, 3);
  return true;
}

// A byte count at base + 2 of at least `least`, and exactly that many bytes after it.
bool ByteCountFits(const uint8_t* r, size_t size, size_t base, size_t least, Parsed& parsed) {
  if (size < base + 3) {
    parsed = WrongLength(size, base, 3 + least);
    return false;
  }
  const size_t byteCount = r[base + 2];
  if (byteCount < least) {
    parsed =
        Wrong("byte count", "Byteanzahl", static_cast<long>(byteCount), static_cast<long>(least));
    return false;
  }
  // Missing and surplus bytes both fail, so after a true result `r + size` is the exact end of the
  // counted data.
  if (size != base + 3 + byteCount) {
    parsed = WrongLength(size, base, 3 + byteCount);
    return false;
  }
  return true;
}

}  // namespace

Parsed ParseExceptionStatusResponse(const uint8_t* r, size_t size, size_t base, uint8_t& out) {
  Parsed parsed;
  if (IsExceptionAnswer(r, size, base, parsed)) return parsed;
  if (size != base + 3) return WrongLength(size, base, 3);
  out = r[base + 2];
  return Fine();
}

Parsed ParseDiagnosticsResponse(const uint8_t* r, size_t size, size_t base,
                                const std::vector<uint8_t>& requestData,
                                std::vector<uint8_t>& out) {
  Parsed parsed;
  if (IsExceptionAnswer(r, size, base, parsed)) return parsed;
  // Both sides must hold a sub-function before the two reads below.
  if (requestData.size() < 2 || size < base + 4) return WrongLength(size, base, 4);
  const uint16_t sub = GetU16(r + base + 2);
  const uint16_t wantSub = GetU16(requestData.data());
  if (sub != wantSub) return Wrong("sub-function", "Unterfunktion", sub, wantSub);
  const bool echo = sub == 0 || sub == 1 || sub == 10 || sub == 20;
  // The request data begins with the sub-function, so an echo has its full size: data 00 00 AB CD
  // gives 4. Other sub-functions also give 4: the sub-function and one 16-bit word.
  const size_t want = echo ? requestData.size() : 4;
  if (size != base + 2 + want) return WrongLength(size, base, 2 + want);
  // Comparing comes after the length check, which ensures that the answer holds as many bytes as
  // the request data.
  if (echo && !std::equal(requestData.begin(), requestData.end(), r + base + 2)) {
    Parsed p;
    p.problem = Tr("the echo differs from the request", "das Echo weicht von der Anfrage ab");
    return p;
  }
  // The sub-function is left out; an echo of a request without further data gives an empty `out`.
  out.assign(r + base + 4, r + size);
  return Fine();
}

Parsed ParseCommEventCounterResponse(const uint8_t* r, size_t size, size_t base, uint16_t& status,
                                     uint16_t& eventCount) {
  Parsed parsed;
  if (IsExceptionAnswer(r, size, base, parsed)) return parsed;
  // Unit id, function code and two 16-bit words.
  if (size != base + 6) return WrongLength(size, base, 6);
  status = GetU16(r + base + 2);
  eventCount = GetU16(r + base + 4);
  return Fine();
}

Parsed ParseCommEventLogResponse(const uint8_t* r, size_t size, size_t base,
                                 Modbus::CommEventLog& out) {
  Parsed parsed;
  if (IsExceptionAnswer(r, size, base, parsed)) return parsed;
  // The least count, 6, covers the three 16-bit words before the events, and keeps the subtraction
  // below from wrapping.
  if (!ByteCountFits(r, size, base, 6, parsed)) return parsed;
  const size_t events = r[base + 2] - 6;
  // A byte count of 70 means 64 events and passes; 71 is refused.
  if (events > 64) return Wrong("events", "Ereignisse", static_cast<long>(events), 64);
  out.status = GetU16(r + base + 3);
  out.eventCount = GetU16(r + base + 5);
  out.messageCount = GetU16(r + base + 7);
  out.events.assign(r + base + 9, r + size);
  return Fine();
}

Parsed ParseServerIdResponse(const uint8_t* r, size_t size, size_t base,
                             std::vector<uint8_t>& out) {
  Parsed parsed;
  if (IsExceptionAnswer(r, size, base, parsed)) return parsed;
  // At least one byte must follow the count. What the bytes mean is left to the caller, as their
  // layout depends on the device.
  if (!ByteCountFits(r, size, base, 1, parsed)) return parsed;
  out.assign(r + base + 3, r + size);
  return Fine();
}

Parsed ParseFileRecordResponse(const uint8_t* r, size_t size, size_t base, uint16_t count,
                               std::vector<uint16_t>& out) {
  Parsed parsed;
  if (IsExceptionAnswer(r, size, base, parsed)) return parsed;
  // One length byte, one reference type byte, then 2 bytes a record. For 2 records the byte count
  // is 6, the inner length 5 and the whole answer 9 bytes from `base`. From 127 records on, the
  // sum exceeds 255 and cannot match the one-byte count.
  const size_t want = 2 + 2 * size_t{count};
  if (size < base + 3) return WrongLength(size, base, 3 + want);
  if (r[base + 2] != want) {
    return Wrong("byte count", "Byteanzahl", r[base + 2], static_cast<long>(want));
  }
  if (size != base + 3 + want) return WrongLength(size, base, 3 + want);
  // The inner length counts the reference type and the records, but not itself.
  if (r[base + 3] != want - 1) {
    return Wrong("file response length", "Länge der Dateiantwort", r[base + 3],
                 static_cast<long>(want - 1));
  }
  if (r[base + 4] != 6) return Wrong("reference type", "Referenztyp", r[base + 4], 6);
  out.clear();
  for (size_t i = 0; i < count; ++i) out.push_back(GetU16(r + base + 5 + 2 * i));
  return Fine();
}

Parsed ParseEchoResponse(const uint8_t* r, size_t size, size_t base,
                         const std::vector<uint8_t>& requestData) {
  Parsed parsed;
  if (IsExceptionAnswer(r, size, base, parsed)) return parsed;
  // The size must match first, as the comparison below reads as many answer bytes as the request
  // data has.
  if (size != base + 2 + requestData.size()) {
    return WrongLength(size, base, 2 + requestData.size());
  }
  if (!std::equal(requestData.begin(), requestData.end(), r + base + 2)) {
    Parsed p;
    p.problem = Tr("the echo differs from the request", "das Echo weicht von der Anfrage ab");
    return p;
  }
  return Fine();
}

Parsed ParseDeviceIdentificationResponse(const uint8_t* r, size_t size, size_t base,
                                         uint8_t readCode, Modbus::DeviceIdentification& out) {
  Parsed parsed;
  if (IsExceptionAnswer(r, size, base, parsed)) return parsed;
  // Unit id, function code and the six fixed bytes p[0] to p[5]; the last is the number of
  // objects, which start at `base + 8`.
  if (size < base + 8) return WrongLength(size, base, 8);
  const uint8_t* p = r + base + 2;
  if (p[0] != 0x0E) return Wrong("MEI type", "MEI-Typ", p[0], 0x0E);
  if (p[1] != readCode) return Wrong("read code", "Lesecode", p[1], readCode);
  if (p[3] != 0x00 && p[3] != 0xFF) return Wrong("more follows", "weitere folgen", p[3], 0xFF);
  // Filled apart from `out`, so a broken object later in the list leaves `out` unchanged. On
  // success `out` is replaced, not extended: joining continuations is up to the caller.
  Modbus::DeviceIdentification part;
  part.conformity = p[2];
  part.moreFollows = p[3] == 0xFF;
  part.nextObjectId = p[4];
  size_t at = base + 8;
  for (size_t i = 0; i < p[5]; ++i) {
    // The order matters: the object's id and length byte must lie inside the frame before the
    // length is read to check the text.
    if (at + 2 > size || at + 2 + r[at + 1] > size) return WrongLength(size, base, at + 2 - base);
    part.objects[r[at]] = std::string(reinterpret_cast<const char*>(r + at + 2), r[at + 1]);
    // An object with 3 bytes of text takes 5, so the next one after offset 8 starts at 13.
    at += 2 + r[at + 1];
  }
  // Bytes left over after the announced objects make the answer invalid.
  if (at != size) return WrongLength(size, base, at - base);
  out = std::move(part);
  return Fine();
}

Parsed ParseRawResponse(const uint8_t* r, size_t size, size_t base, std::vector<uint8_t>& out) {
  if (size < base + 2) return WrongLength(size, base, 2);
  // Copied before the exception test, so the caller also gets the PDU of an exception answer. The
  // unit id is left out.
  out.assign(r + base + 1, r + size);
  Parsed parsed;
  if (IsExceptionAnswer(r, size, base, parsed)) return parsed;
  return Fine();
}
