// Every request a master may send, in both framings, against a bank that persists across
// inputs, so that writes of one input shape the reads of the next.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/frames.hpp"
#include "engine/master_parse.hpp"
#include "engine/slave_handler.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static RegisterBank bank;
  if (size < 1) return 0;
  const bool tcp = data[0] & 1;
  const bool withText = data[0] & 2;
  std::vector<uint8_t> adu(data + 1, data + size);
  const SlaveReply reply = AnswerRequest(bank, 1, adu, tcp, withText);
  if (!reply.frame.empty()) {
    // Whatever the slave answers, our own master must be able to parse without harm.
    std::vector<uint16_t> regs;
    std::vector<bool> bits;
    const size_t base = tcp ? 6 : 0;
    const size_t length = tcp ? reply.frame.size() : reply.frame.size() - 2;
    if (!tcp && !RtuCrcValid(reply.frame)) __builtin_trap();
    ParseRegisterResponse(reply.frame.data(), length, base, regs);
    ParseBitResponse(reply.frame.data(), length, base, 2000, bits);
    ParseFifoResponse(reply.frame.data(), length, base, regs);
    ParseWriteResponse(reply.frame.data(), length, base);
  }
  return 0;
}
