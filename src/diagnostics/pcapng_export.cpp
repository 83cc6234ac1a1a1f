// SPDX-License-Identifier: GPL-3.0-or-later
#include "diagnostics/pcapng_export.hpp"

#include <cstring>
#include <map>
#include <string_view>
#include <tuple>

#include "diagnostics/capture_writer.hpp"
#include "diagnostics/pcap_streams.hpp"
#include "diagnostics/trace_log.hpp"
#include "platform/atomic_file.hpp"
#include "tessivo_version.hpp"
#include "text/host_text.hpp"
#include "text/language.hpp"
#include "text/numbers.hpp"

namespace {

// Turns trace records into pcapng blocks, each framed by its length at both ends. Begin must come
// first, so that the section header leads the output; Add then sends each record through
// PcapStreams, which hands its packets to PutPacket one at a time. TextOf supplies a packet's
// label and interface number, writing the interface block first when its key is new, so packets
// refer only to interfaces already in the output. All blocks go through one CaptureBuffer to the
// flush function the caller gave, and a failure travels back as false. Flush must end the run.
constexpr uint32_t kSectionHeaderBlock = 0x0A0D0D0A;
constexpr uint32_t kInterfaceDescriptionBlock = 1;
constexpr uint32_t kEnhancedPacketBlock = 6;
constexpr uint16_t kOptEndOfOptions = 0;
constexpr uint16_t kOptComment = 1;
constexpr uint16_t kShbUserApplication = 4;
constexpr uint16_t kIfName = 2;
constexpr uint16_t kIfDescription = 3;

// Rounds up to a multiple of four, as pcapng aligns its fields: 5 becomes 8, while 0 and 8 stay as
// they are.
size_t Padded(size_t n) {
  return (n + 3) & ~size_t{3};
}

// Four bytes of code and length, then the padded value: a 14-byte name takes 4 + 16 = 20. Block
// lengths are computed from this before anything is written, so it must agree with what PutOption
// writes.
size_t OptionSize(std::string_view value) {
  return 4 + Padded(value.size());
}

uint8_t* PutOption(uint8_t* p, uint16_t code, std::string_view value) {
  p = PutLe16(p, code);
  // The stored length leaves out the padding, so that readers find the true end of the text. It
  // has 16 bits, so a value may hold at most 65535 bytes.
  p = PutLe16(p, static_cast<uint16_t>(value.size()));
  if (!value.empty()) std::memcpy(p, value.data(), value.size());
  std::memset(p + value.size(), 0, Padded(value.size()) - value.size());
  return p + Padded(value.size());
}

uint8_t* PutEndOfOptions(uint8_t* p) {
  p = PutLe16(p, kOptEndOfOptions);
  return PutLe16(p, 0);
}

// A block whose body is a fixed part and text options: header, body, options, end of options,
// trailing length. False once the output failed.
bool PutTextBlock(CaptureBuffer& out, uint32_t type, std::span<const uint8_t> fixed,
                  std::initializer_list<std::pair<uint16_t, std::string_view>> options) {
  // 8 bytes for type and leading length, 4 for the end of options, 4 for the trailing length. The
  // fixed part is not padded here, so its size must be a multiple of four; the callers pass 16 and
  // 8.
  size_t length = 8 + fixed.size() + 4 + 4;
  for (const auto& o : options) length += OptionSize(o.second);
  uint8_t* p = out.Room(length);
  if (p == nullptr) return false;
  p = PutLe32(p, type);
  p = PutLe32(p, static_cast<uint32_t>(length));
  std::memcpy(p, fixed.data(), fixed.size());
  p += fixed.size();
  for (const auto& o : options) p = PutOption(p, o.first, o.second);
  p = PutEndOfOptions(p);
  PutLe32(p, static_cast<uint32_t>(length));
  out.Advance(length);
  return true;
}

bool PutSectionHeader(CaptureBuffer& out) {
  uint8_t fixed[16];
  uint8_t* p = PutLe32(fixed, 0x1A2B3C4D);  // byte-order magic
  p = PutLe16(p, 1);
  p = PutLe16(p, 0);
  PutLe32(PutLe32(p, 0xFFFFFFFF), 0xFFFFFFFF);  // section length not given
  // Kept in a local variable because the option is only a view of the text, which must live until
  // the block is written.
  const std::string application = std::string("Tessivo ") + TESSIVO_VERSION;
  const char* comment =
      Tr("Modbus trace exported by Tessivo. Every device is written on port 502, the Modbus/TCP "
         "port; each interface and each packet comment name the real endpoint.",
         "Modbus-Aufzeichnung, exportiert von Tessivo. Jedes Gerät ist auf Port 502 geschrieben, "
         "dem Modbus/TCP-Port; jede Schnittstelle und jeder Paketkommentar nennen den echten "
         "Endpunkt.");
  return PutTextBlock(out, kSectionHeaderBlock, fixed,
                      {{kOptComment, comment}, {kShbUserApplication, application}});
}

// No time resolution option is written, so the pcapng default of microseconds applies, which is
// the unit of PcapPacket::timeUs.
bool PutInterface(CaptureBuffer& out, std::string_view name, std::string_view description) {
  uint8_t fixed[8];
  uint8_t* p = PutLe16(fixed, 1);  // Ethernet
  p = PutLe16(p, 0);
  PutLe32(p, 0);  // no snapshot length limit
  return PutTextBlock(out, kInterfaceDescriptionBlock, fixed,
                      {{kIfName, name}, {kIfDescription, description}});
}

std::string Endpoint(const std::string& address, uint16_t port) {
  return EndpointText(address, port);
}

// The tail of a serial interface's description: how its frames are written.
const char* SerialNote() {
  return Tr(
      "; the trace holds no line settings; frames in Modbus/TCP form without CRC, on port 502",
      "; die Aufzeichnung enthält keine Leitungseinstellungen; Rahmen in Modbus/TCP-Form "
      "ohne CRC, auf Port 502");
}

// What the writer keeps per stream: its interface and the endpoint words of its comments.
struct StreamText {
  uint32_t interface = 0;
  std::string label;
};

// One writer makes one capture: stream, interface and record numbers start at 0 and are not reset
// between calls.
class PcapngWriter final : public CaptureWriter {
 public:
  explicit PcapngWriter(CaptureBuffer::Flush flush) : out_(std::move(flush)) {}

  bool Begin() override { return PutSectionHeader(out_); }

  bool Add(const Modbus::TraceFrame& r) override {
    bool ok = true;
    // Lay may emit two packets and cannot be stopped in between; once the request has failed, the
    // short circuit keeps the answer from being written. The index advances for a record without
    // packets too, so the identification follows the position in the log.
    streams_.Lay(r, recordIndex_++,
                 [&](const PcapPacket& packet) { ok = ok && PutPacket(packet); });
    return ok;
  }

  bool Flush() override { return out_.Finish(); }

  bool Write(const TraceView& records) {
    if (!Begin()) return false;
    for (const Modbus::TraceFrame& r : records) {
      if (!Add(r)) return false;
    }
    return Flush();
  }

 private:
  using InterfaceKey = std::tuple<bool, std::string, uint16_t>;

  // The stream's texts, and its interface written before its first packet.
  const StreamText* TextOf(const PcapPacket& packet) {
    if (packet.stream->number < texts_.size()) return &texts_[packet.stream->number];
    const Modbus::TraceFrame& r = *packet.record;
    // Any address text that is not an IP address, such as "COM3", counts as a serial port.
    const bool serial = !IsIpAddress(r.ipAddress);
    const std::string port = std::to_string(r.localPort);
    StreamText text;
    std::string name;
    std::string description;
    if (!r.isSlave && !serial) {
      name = Endpoint(r.ipAddress, r.port);
      description = Tr("Modbus/TCP device ", "Modbus/TCP-Gerät ") + name;
      if (r.port != 502) description += Tr(", written as port 502", ", als Port 502 geschrieben");
      text.label = name;
    } else if (!r.isSlave) {
      name = r.ipAddress;
      description = Tr("Modbus RTU device on ", "Modbus-RTU-Gerät an ") + name + SerialNote();
      text.label = name + " (RTU)";
    } else if (!serial) {
      name = Tr("Tessivo slave, port ", "Tessivo-Slave, Port ") + port;
      description =
          Tr("Tessivo as Modbus/TCP slave on port ", "Tessivo als Modbus/TCP-Slave auf Port ") +
          port;
      if (r.localPort != 502) {
        description += Tr(", written as port 502", ", als Port 502 geschrieben");
      }
      text.label = Tr("master ", "Master ") + Endpoint(r.ipAddress, r.port) +
                   Tr(" to Tessivo port ", " an Tessivo Port ") + port;
    } else {
      name = Tr("Tessivo slave, ", "Tessivo-Slave, ") + r.ipAddress;
      description = Tr("Tessivo as Modbus RTU slave on ", "Tessivo als Modbus-RTU-Slave an ") +
                    r.ipAddress + SerialNote();
      text.label = Tr("master on ", "Master an ") + r.ipAddress + " (RTU)";
    }
    if (r.overTls && !serial) {
      description += Tr(", over TLS (Modbus/TCP Security): the frames as decrypted",
                        ", über TLS (Modbus/TCP Security): die Rahmen entschlüsselt");
      text.label += " (TLS)";
    }
    // A master's device is its endpoint; as slave, every master shares the listening port's
    // (or the serial port's) interface.
    InterfaceKey key = !r.isSlave ? InterfaceKey(false, r.ipAddress, r.port)
                       : !serial  ? InterfaceKey(true, std::string(), r.localPort)
                                  : InterfaceKey(true, r.ipAddress, 0);
    auto found = interfaces_.find(key);
    if (found == interfaces_.end()) {
      // Written before the key is stored, so a failed block leaves no number behind. The number is
      // the map's size before the insertion, which matches the position of the block: the first
      // interface is 0.
      if (!PutInterface(out_, name, description)) return nullptr;
      found = interfaces_.emplace(std::move(key), static_cast<uint32_t>(interfaces_.size())).first;
    }
    // Two masters on listening port 1502 have separate streams and labels but share this number.
    text.interface = found->second;
    texts_.push_back(std::move(text));
    // Valid until the next text is added, since the vector may then move; PutPacket uses it at
    // once.
    return &texts_.back();
  }

  void BuildComment(const StreamText& text, const PcapPacket& packet) {
    const Modbus::TraceFrame& r = *packet.record;
    comment_.assign(text.label);
    comment_ += ", ";
    if (packet.direction == PcapDirection::Request) {
      comment_ += Tr("request", "Anfrage");
      // Cancelled is tested first, so a record with both flags reads as cancelled.
      if (r.isCancelled) {
        comment_ +=
            Tr(", cancelled before an answer arrived", ", abgebrochen, bevor eine Antwort kam");
      } else if (r.isTimeout) {
        comment_ += Tr(", time-out: no answer", ", Timeout: keine Antwort");
      }
      // The request's comment is the place to report answer bytes that get no packet of their own:
      // a time-out with 5 bytes received adds "left out: 5 bytes of an incomplete answer".
      if (!r.response.empty() && !PcapWritesResponse(r)) {
        comment_ += Tr("; left out: ", "; weggelassen: ") + std::to_string(r.response.size()) +
                    Tr(" bytes of an incomplete answer", " Bytes einer unvollständigen Antwort");
      }
      return;
    }
    // A CRC error wins over an exception when both flags are set.
    if (r.isCrcError) {
      comment_ += Tr("answer with a CRC error", "Antwort mit CRC-Fehler");
    } else if (r.isException) {
      comment_ += Tr("exception answer", "Exception-Antwort");
    } else {
      comment_ += Tr("answer", "Antwort");
    }
    // Divided as a double to keep fractions of a millisecond: 12500 microseconds are 12.5 ms.
    comment_ += Tr(" after ", " nach ") +
                FormatShortest15(static_cast<double>(r.latencyUs) / 1000.0) + " ms";
  }

  bool PutPacket(const PcapPacket& packet) {
    // Must come before Room: it may write an interface block to the same buffer, which has to be
    // complete before this packet's block begins.
    const StreamText* text = TextOf(packet);
    if (text == nullptr) return false;
    BuildComment(*text, packet);
    const size_t packetLength = PcapPacketHeadersSize(packet.segment) + packet.frame.size();
    const size_t length = 28 + Padded(packetLength) + OptionSize(comment_) + 4 + 4;
    uint8_t* p = out_.Room(length);
    if (p == nullptr) return false;
    const auto micros = static_cast<uint64_t>(packet.timeUs);
    p = PutLe32(p, kEnhancedPacketBlock);
    p = PutLe32(p, static_cast<uint32_t>(length));
    p = PutLe32(p, text->interface);
    // The time stamp is split into two 32-bit halves, upper half first: 5,000,000,000 microseconds
    // become 1 and 705,032,704.
    p = PutLe32(p, static_cast<uint32_t>(micros >> 32));
    p = PutLe32(p, static_cast<uint32_t>(micros));
    // Captured and original length are equal because frames are never cut; both leave out the
    // padding.
    p = PutLe32(p, static_cast<uint32_t>(packetLength));
    p = PutLe32(p, static_cast<uint32_t>(packetLength));
    WritePcapPacket(p, packet.segment, packet.frame);
    std::memset(p + packetLength, 0, Padded(packetLength) - packetLength);
    p += Padded(packetLength);
    p = PutOption(p, kOptComment, comment_);
    p = PutEndOfOptions(p);
    PutLe32(p, static_cast<uint32_t>(length));
    out_.Advance(length);
    return true;
  }

  CaptureBuffer out_;
  PcapStreams streams_{true};
  std::vector<StreamText> texts_;  // by stream number
  std::map<InterfaceKey, uint32_t> interfaces_;
  std::string comment_;  // reused, so a packet costs no allocation
  uint32_t recordIndex_ = 0;
};

}  // namespace

// The writer comes back with nothing written yet, so the caller must call Begin before the first
// Add.
std::unique_ptr<CaptureWriter> MakePcapngWriter(CaptureBuffer::Flush flush) {
  return std::make_unique<PcapngWriter>(std::move(flush));
}

std::vector<uint8_t> BuildPcapngCapture(const TraceLog& log) {
  std::vector<uint8_t> out;
  // This flush only appends to memory and always returns true.
  PcapngWriter writer([&out](std::span<const uint8_t> bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
    return true;
  });
  // The view is taken once, so records appended during the build are not in the result.
  writer.Write(log.View());
  return out;
}

bool ExportPcapngFile(const TraceLog& log, const std::filesystem::path& path, std::string* error) {
  // Declared before the writer, whose flush function refers to it.
  platform::AtomicFileWriter file;
  if (!file.Open(path, error)) return false;
  // A failed write stops the build; the commit then reports it and the old file stays whole.
  PcapngWriter writer([&file](std::span<const uint8_t> bytes) { return file.Append(bytes); });
  // Write ends with the flush that hands over the last buffered bytes, so it has to finish before
  // Commit.
  writer.Write(log.View());
  return file.Commit(error);
}
