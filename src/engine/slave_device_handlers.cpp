// SPDX-License-Identifier: GPL-3.0-or-later
// The slave's answers about the device itself (FC 7, 8, 11, 12, 17, 43), its file records
// (FC 20, 21), the mask write (FC 22) and the FIFO queue (FC 24).
#include <algorithm>
#include <string>

#include "engine/slave_request.hpp"
#include "text/language.hpp"

namespace slave {

namespace {

// Serves the requests about the device, its files, the mask write and the FIFO queue. A handler
// checks the request, reads or changes the bank, appends its answer to data and returns kServed,
// an exception code or kNoAnswer. Both r.d and data begin after the function code. Device state is
// reached through WithDevice, whose lambda runs under the bank's non-recursive mutex, so calling
// another bank method inside it would deadlock.
constexpr uint8_t kFileReference = 6;
// Counts the function code, which data does not hold; that is why the size checks below add 1 for
// it.
constexpr size_t kMaxPdu = 253;
constexpr uint8_t kMeiDeviceIdentification = 0x0E;

void ClearCounters(SlaveDevice& device) {
  device.counters = {};
  device.diagnosticRegister = 0;
}

// A file sub-request's reference type, file and records: exception 2 when the records are not
// all there.
uint8_t CheckRecords(const SlaveDevice& device, const uint8_t* sub, size_t maxCount) {
  // Reads seven bytes: reference type, file number, first record, count. The callers have made
  // sure that they lie within the request. They also use the result as a condition, so kServed has
  // to be 0.
  const uint16_t file = GetU16(sub + 1);
  const size_t record = GetU16(sub + 3);
  const size_t count = GetU16(sub + 5);
  if (count < 1 || count > maxCount) return kIllegalDataValue;
  if (sub[0] != kFileReference || file == 0) return kIllegalDataAddress;
  const auto it = device.files.find(file);
  // find, unlike operator[], creates no file for an unknown number. With 10 records in the file,
  // record 8 and count 2 end at 10 and pass; count 3 is refused.
  if (it == device.files.end() || record + count > it->second.size()) return kIllegalDataAddress;
  return kServed;
}

std::string Number(size_t value) {
  return std::to_string(value);
}

}  // namespace

uint8_t ReadExceptionStatus(RegisterBank& bank, const Request& r, std::vector<uint8_t>& data,
                            SlaveReply&) {
  if (r.length != 0) return kIllegalDataValue;
  data.push_back(bank.WithDevice([](SlaveDevice& d) { return d.exceptionStatus; }));
  return kServed;
}

uint8_t Diagnostics(RegisterBank& bank, const Request& r, std::vector<uint8_t>& data,
                    SlaveReply& reply) {
  const uint16_t sub = r.Field(0);
  if (sub == 0) {  // return query data: the request as it came, if it fits one answer
    // The echo includes the sub-function, since r.d begins with it. At most 252 bytes fit beside
    // the function code.
    if (1 + r.length > kMaxPdu) return kIllegalDataValue;
    data.assign(r.d, r.d + r.length);
    return kServed;
  }
  if (r.length != 4) return kIllegalDataValue;
  const uint16_t value = r.Field(2);
  // Restart takes 0x0000 or 0xFF00, the other sub-functions only 0. This comes before the switch,
  // so an unknown sub-function with a nonzero value is refused for its value, not as an illegal
  // function.
  if (sub == 1 ? value != 0x0000 && value != 0xFF00 : value != 0) return kIllegalDataValue;
  return bank.WithDevice([&](SlaveDevice& d) -> uint8_t {
    const auto answer = [&](uint16_t word) {
      PutU16(data, sub);
      PutU16(data, word);
      return kServed;
    };
    switch (sub) {
      case 1:  // restart communications: out of listen-only, counters cleared
        d.listenOnly = false;
        ClearCounters(d);
        d.eventCounter = 0;
        // The log is emptied before the restart event is added, so that event is then its only
        // entry. With value 0x0000 the older events stay behind it.
        if (value == 0xFF00) d.events.clear();
        AddEvent(d, 0x00);
        if (r.withText) reply.text = Tr("Slave: FC 8 restart", "Slave: FC 8 Neustart");
        return answer(value);
      case 2:
        return answer(d.diagnosticRegister);
      case 4:  // force listen only: a serial-line mode, never answered
        // Refused before listenOnly is set, so the attempt over TCP leaves the device answering.
        if (r.tcp) return kIllegalFunction;
        d.listenOnly = true;
        AddEvent(d, 0x04);
        if (r.withText) reply.text = Tr("Slave: listen only", "Slave: nur zuhören");
        return kNoAnswer;
      case 10:
        ClearCounters(d);
        // Echoes the request's value, which the check above has already proved to be 0.
        return answer(0);
      case 11:
        return answer(d.counters.busMessages);
      case 12:
        return answer(d.counters.busCommErrors);
      case 13:
        return answer(d.counters.busExceptions);
      case 14:
        return answer(d.counters.serverMessages);
      case 15:
        return answer(d.counters.serverNoResponse);
      case 16:
        return answer(d.counters.serverNak);
      case 17:
        return answer(d.counters.serverBusy);
      case 18:
        return answer(d.counters.characterOverruns);
      case 20:
        d.counters.characterOverruns = 0;
        return answer(0);
      default:
        return kIllegalFunction;
    }
  });
}

uint8_t GetCommEventCounter(RegisterBank& bank, const Request& r, std::vector<uint8_t>& data,
                            SlaveReply&) {
  if (r.length != 0) return kIllegalDataValue;
  PutU16(data, 0);  // status: no program command in progress
  PutU16(data, bank.WithDevice([](SlaveDevice& d) { return d.eventCounter; }));
  return kServed;
}

uint8_t GetCommEventLog(RegisterBank& bank, const Request& r, std::vector<uint8_t>& data,
                        SlaveReply&) {
  if (r.length != 0) return kIllegalDataValue;
  bank.WithDevice([&](SlaveDevice& d) {
    // Counts the bytes after itself: three 16-bit words make 6, plus one per event, so a full log
    // of 64 gives 70. One lock covers the whole answer, so the count and the events belong
    // together.
    data.push_back(static_cast<uint8_t>(6 + d.events.size()));
    PutU16(data, 0);
    PutU16(data, d.eventCounter);
    PutU16(data, d.counters.busMessages);
    data.insert(data.end(), d.events.begin(), d.events.end());
  });
  return kServed;
}

uint8_t ReportServerId(RegisterBank& bank, const Request& r, std::vector<uint8_t>& data,
                       SlaveReply&) {
  if (r.length != 0) return kIllegalDataValue;
  bank.WithDevice([&](SlaveDevice& d) {
    std::vector<uint8_t> body = d.serverId;
    body.push_back(d.runIndicator ? 0xFF : 0x00);
    body.insert(body.end(), d.additionalData.begin(), d.additionalData.end());
    // The function code and the count byte take 2 of the 253, leaving 251 for the body. A longer
    // one is cut at its end, so additionalData is lost first.
    body.resize(std::min<size_t>(body.size(), kMaxPdu - 2));
    data.push_back(static_cast<uint8_t>(body.size()));
    data.insert(data.end(), body.begin(), body.end());
  });
  return kServed;
}

uint8_t ReadFileRecord(RegisterBank& bank, const Request& r, std::vector<uint8_t>& data,
                       SlaveReply& reply) {
  const size_t byteCount = r.d[0];
  // One count byte, then 7 bytes per sub-request, at most 245 / 7 = 35 of them. The exact multiple
  // of 7 is what keeps the loops below, which step by 7, inside the request.
  if (r.length != 1 + byteCount || byteCount < 7 || byteCount > 0xF5 || byteCount % 7 != 0) {
    return kIllegalDataValue;
  }
  const size_t maxCount = Modbus::InfoOf(r.fc).maxRead;
  size_t answerLength = 0;
  // A group costs its length byte, the reference type and 2 bytes per record: sub-requests for 2
  // and 3 records need 6 + 8 = 14.
  for (size_t at = 1; at < r.length; at += 7) answerLength += 2 + 2 * size_t{r.Field(at + 5)};
  return bank.WithDevice([&](SlaveDevice& d) -> uint8_t {
    // All sub-requests are checked before the first byte is appended, so a refusal leaves no
    // half-built answer in data.
    for (size_t at = 1; at < r.length; at += 7) {
      if (const uint8_t refusal = CheckRecords(d, r.d + at, maxCount)) return refusal;
    }
    // The 2 stands for the function code and the length byte. Passing this also means that the
    // lengths pushed below fit into one byte.
    if (2 + answerLength > kMaxPdu) return kIllegalDataValue;
    data.push_back(static_cast<uint8_t>(answerLength));
    for (size_t at = 1; at < r.length; at += 7) {
      // operator[] inserts nothing here: CheckRecords found the file under this same lock.
      const std::vector<uint16_t>& file = d.files[r.Field(at + 1)];
      const size_t record = r.Field(at + 3);
      const size_t count = r.Field(at + 5);
      // Covers the reference type and the records but not itself, so 3 records give 7.
      data.push_back(static_cast<uint8_t>(1 + 2 * count));
      data.push_back(kFileReference);
      for (size_t i = 0; i < count; ++i) PutU16(data, file[record + i]);
    }
    if (r.withText) {
      // Offsets 2 and 4 belong to the first sub-request; further ones are not named in the text.
      reply.text = Tr("Slave: FC 20 file ", "Slave: FC 20 Datei ") + Number(r.Field(2)) +
                   Tr(" read from record ", " gelesen ab Satz ") + Number(r.Field(4));
    }
    return kServed;
  });
}

uint8_t WriteFileRecord(RegisterBank& bank, const Request& r, std::vector<uint8_t>& data,
                        SlaveReply& reply) {
  const size_t byteCount = r.d[0];
  // The smallest write is a 7-byte header with one record, hence 9.
  if (r.length != 1 + byteCount || byteCount < 9 || byteCount > 0xFB) return kIllegalDataValue;
  // The sub-requests must fill the byte count exactly.
  for (size_t at = 1; at < r.length;) {
    // The header has to fit before its count, at offset 5, may be read.
    if (at + 7 > r.length) return kIllegalDataValue;
    // A sub-request with 2 records takes 7 + 4 = 11 bytes.
    const size_t next = at + 7 + 2 * size_t{r.Field(at + 5)};
    if (next > r.length) return kIllegalDataValue;
    at = next;
  }
  const size_t maxCount = Modbus::InfoOf(r.fc).maxWrite;
  return bank.WithDevice([&](SlaveDevice& d) -> uint8_t {
    for (size_t at = 1; at < r.length; at += 7 + 2 * size_t{r.Field(at + 5)}) {
      if (const uint8_t refusal = CheckRecords(d, r.d + at, maxCount)) return refusal;
    }
    // Writing starts only after every sub-request has passed, and under the same lock, so a
    // refused request changes no record. Where sub-requests overlap, the later one wins.
    for (size_t at = 1; at < r.length; at += 7 + 2 * size_t{r.Field(at + 5)}) {
      std::vector<uint16_t>& file = d.files[r.Field(at + 1)];
      const size_t record = r.Field(at + 3);
      const size_t count = r.Field(at + 5);
      for (size_t i = 0; i < count; ++i) file[record + i] = r.Field(at + 7 + 2 * i);
    }
    data.assign(r.d, r.d + r.length);
    if (r.withText) {
      reply.text = Tr("Slave: FC 21 file ", "Slave: FC 21 Datei ") + Number(r.Field(2)) +
                   Tr(" written from record ", " geschrieben ab Satz ") + Number(r.Field(4));
    }
    return kServed;
  });
}

uint8_t MaskWriteRegister(RegisterBank& bank, const Request& r, std::vector<uint8_t>& data,
                          SlaveReply& reply) {
  if (r.length != 6) return kIllegalDataValue;
  const uint16_t address = r.Field(0);
  const uint16_t andMask = r.Field(2);
  const uint16_t orMask = r.Field(4);
  // The bank does the change in one call and returns the result, so no other write can slip in
  // between. A register of 0x00FF with AND 0x0F0F and OR 0xF000 becomes 0x000F | 0xF000 = 0xF00F.
  const uint16_t value = bank.MaskHoldingRegister(address, andMask, orMask);
  reply.registersWritten = true;
  reply.writeStart = address;
  reply.writtenValues = {value};
  // The answer repeats the address and both masks; the new value goes only into reply.
  data.assign(r.d, r.d + 6);
  if (r.withText) {
    reply.text = "Slave: FC 22 Register " + Number(address) + " = " + Number(value);
  }
  return kServed;
}

// The queue lives in the holding registers: its count at the pointer address, its values after.
uint8_t ReadFifoQueue(RegisterBank& bank, const Request& r, std::vector<uint8_t>& data,
                      SlaveReply&) {
  if (r.length != 2) return kIllegalDataValue;
  const uint16_t pointer = r.Field(0);
  const size_t count = bank.GetHoldingRegisters(pointer, 1).front();
  // The count is whatever the register holds, so it is bounded before it sizes the read.
  if (count > Modbus::InfoOf(r.fc).maxRead) return kIllegalDataValue;
  // Without this the bank would wrap round and deliver registers from 0 on. Pointer 65534 with
  // count 1 just fits; at 65535 only an empty queue does.
  if (pointer + 1 + count > 65536) return kIllegalDataAddress;
  // The byte count includes the two bytes of the queue count: 3 values give 8.
  PutU16(data, static_cast<uint16_t>(2 + 2 * count));
  PutU16(data, static_cast<uint16_t>(count));
  if (count == 0) return kServed;
  for (uint16_t v : bank.GetHoldingRegisters(static_cast<uint16_t>(pointer + 1), count)) {
    PutU16(data, v);
  }
  return kServed;
}

uint8_t ReadDeviceIdentification(RegisterBank& bank, const Request& r, std::vector<uint8_t>& data,
                                 SlaveReply&) {
  if (r.d[0] != kMeiDeviceIdentification) return kIllegalFunction;
  if (r.length != 3) return kIllegalDataValue;
  const uint8_t readCode = r.d[1];
  const uint8_t objectId = r.d[2];
  if (readCode < 1 || readCode > 4) return kIllegalDataValue;
  return bank.WithDevice([&](SlaveDevice& d) -> uint8_t {
    const auto object = [&](uint8_t id) {
      // at throws for an unknown id, so callers pass only ids they have found in the map.
      const std::string& v = d.objects.at(id);
      return v.substr(0, kMaxObjectLength);
    };
    data = {kMeiDeviceIdentification, readCode, ConformityLevel(d)};
    if (readCode == 4) {
      if (d.objects.count(objectId) == 0) return kIllegalDataAddress;
      const std::string v = object(objectId);
      // More-follows flag, next id and object count, then the object. The longest one just fits:
      // function code 1, header 6, id and length 2, value 244, together 253.
      data.insert(data.end(), {0x00, 0x00, 0x01, objectId, static_cast<uint8_t>(v.size())});
      data.insert(data.end(), v.begin(), v.end());
      return kServed;
    }
    // The categories are nested: regular includes the basic objects, extended includes everything.
    const unsigned last = readCode == 1 ? 0x02 : readCode == 2 ? 0x7F : 0xFF;
    // An object the category does not hold restarts the stream at its beginning.
    const uint8_t first = objectId <= last && d.objects.count(objectId) ? objectId : 0;
    // Gathered apart, because the flag, the next id and the count precede the objects but are
    // known only after the loop.
    std::vector<uint8_t> objects;
    uint8_t number = 0;
    bool more = false;
    uint8_t next = 0;
    // If id 0 does not exist, lower_bound begins at the lowest id there is.
    for (auto it = d.objects.lower_bound(first); it != d.objects.end() && it->first <= last; ++it) {
      const std::string v = object(it->first);
      // The function code, six header bytes, the objects so far and this one.
      if (1 + data.size() + 3 + objects.size() + 2 + v.size() > kMaxPdu) {
        // The master continues by asking for this id. A single object always fits, so an answer
        // never stops before its first one and the stream advances.
        more = true;
        next = it->first;
        break;
      }
      objects.push_back(it->first);
      objects.push_back(static_cast<uint8_t>(v.size()));
      objects.insert(objects.end(), v.begin(), v.end());
      ++number;
    }
    data.push_back(more ? 0xFF : 0x00);
    data.push_back(next);
    data.push_back(number);
    data.insert(data.end(), objects.begin(), objects.end());
    return kServed;
  });
}

}  // namespace slave
