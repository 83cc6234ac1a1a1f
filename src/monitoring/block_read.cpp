// SPDX-License-Identifier: GPL-3.0-or-later
#include "monitoring/block_read.hpp"

#include <algorithm>
#include <numeric>

#include "engine/modbus_connection.hpp"
#include "model/detail_function.hpp"
#include "model/value_decoding.hpp"
#include "monitoring/structure_poll.hpp"

namespace {

uint32_t ItemsOf(const Modbus::ModbusDetail& d) {
  return static_cast<uint16_t>(registerCountFor(d));  // as ReadDetail asks for them
}

}  // namespace

std::vector<BlockRequest> PlanReadBlocks(const std::vector<Modbus::ModbusDetail>& details,
                                         uint16_t maxGap, uint16_t maxBlock) {
  std::vector<size_t> order(details.size());
  std::iota(order.begin(), order.end(), size_t{0});
  // By function, then address: a block grows over neighbours whatever their order in the list.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    const auto fa = Modbus::CodeByte(DetailReadFunction(details[a]));
    const auto fb = Modbus::CodeByte(DetailReadFunction(details[b]));
    if (fa != fb) return fa < fb;
    return details[a].registerAddress < details[b].registerAddress;
  });
  std::vector<BlockRequest> blocks;
  uint32_t end = 0;  // one past the last item of the block being grown
  for (size_t i : order) {
    const Modbus::ModbusDetail& d = details[i];
    const Modbus::FunctionCode function = DetailReadFunction(d);
    const uint32_t limit = Modbus::ReadsBits(function) ? std::min<uint32_t>(maxBlock * 16u, 2000)
                                                       : std::min<uint16_t>(maxBlock, 125);
    const uint32_t start = d.registerAddress;
    const uint32_t dEnd = start + ItemsOf(d);
    if (!blocks.empty()) {
      BlockRequest& b = blocks.back();
      const uint32_t newEnd = std::max(end, dEnd);
      if (b.function == function && start <= end + maxGap && newEnd - b.start <= limit) {
        b.details.push_back(i);
        end = newEnd;
        b.count = static_cast<uint16_t>(end - b.start);
        continue;
      }
    }
    blocks.push_back({function, d.registerAddress, static_cast<uint16_t>(dEnd - start), {i}});
    end = dEnd;
  }
  std::sort(blocks.begin(), blocks.end(), [](const BlockRequest& a, const BlockRequest& b) {
    return *std::min_element(a.details.begin(), a.details.end()) <
           *std::min_element(b.details.begin(), b.details.end());
  });
  return blocks;
}

BlockReader::BlockReader(ModbusConnection& connection, uint8_t unitId,
                         std::vector<Modbus::ModbusDetail> details, uint16_t maxGap,
                         uint16_t maxBlock)
    : connection_(connection), unitId_(unitId), details_(std::move(details)) {
  blocks_ = PlanReadBlocks(details_, maxGap, maxBlock);
  blockOf_.assign(details_.size(), 0);
  for (size_t b = 0; b < blocks_.size(); ++b) {
    for (size_t i : blocks_[b].details) blockOf_[i] = b;
  }
  for (const Modbus::ModbusDetail& d : details_) {
    keys_.push_back({DetailReadFunction(d), d.registerAddress, ItemsOf(d)});
  }
  split_.assign(blocks_.size(), false);
  for (const BlockRequest& block : blocks_) {
    firstOf_.push_back(*std::min_element(block.details.begin(), block.details.end()));
  }
}

size_t BlockReader::Find(const Modbus::ModbusDetail& detail) const {
  // Two details are planned for the same request when they are the same read: only the fields the
  // reading looks at (a changed scale needs no new plan, a changed address does). The loop calls in
  // list order, so the detail is found at once from the last one's place.
  const ReadKey key{DetailReadFunction(detail), detail.registerAddress, ItemsOf(detail)};
  for (size_t k = 0; k < keys_.size(); ++k) {
    const size_t at = next_ + k < keys_.size() ? next_ + k : next_ + k - keys_.size();
    if (keys_[at] == key) return at;
  }
  return details_.size();
}

bool BlockReader::StartsRequest(const Modbus::ModbusDetail& detail) const {
  const size_t index = Find(detail);
  if (index == details_.size()) return true;
  const size_t b = blockOf_[index];
  return split_[b] || blocks_[b].details.size() == 1 || index == firstOf_[b];
}

bool BlockReader::Read(const Modbus::ModbusDetail& detail, std::vector<uint16_t>& registers) {
  // A detail the plan does not have (the list changed before its reader did) is read on its own.
  const size_t index = Find(detail);
  if (index == details_.size()) return ReadDetail(connection_, unitId_, detail, registers);
  next_ = (index + 1) % details_.size();
  const size_t b = blockOf_[index];
  const BlockRequest& block = blocks_[b];
  if (split_[b] || block.details.size() == 1) {
    return ReadDetail(connection_, unitId_, detail, registers);
  }
  // Read afresh at the block's first detail in the list, so a cycle never sees the last one's.
  if (index == firstOf_[b] || cachedBlock_ != b) {
    cachedBlock_ = b;
    cache_.clear();
    cachedOk_ = connection_.Read(block.function, unitId_, block.start, block.count, cache_) &&
                cache_.size() >= block.count;
    if (!cachedOk_ && connection_.LastAnswerRefused()) {
      // A hole in the device's map or an answer it cannot give whole: from now on this block's
      // details are asked one by one, starting with this cycle.
      split_[b] = true;
      cachedBlock_ = SIZE_MAX;
      return ReadDetail(connection_, unitId_, detail, registers);
    }
  }
  if (!cachedOk_) return false;
  const size_t from = detail.registerAddress - block.start;
  if (Modbus::ReadsBits(block.function)) {
    registers.assign(1, cache_[from] ? 1 : 0);
  } else {
    registers.assign(cache_.begin() + static_cast<long>(from),
                     cache_.begin() + static_cast<long>(from + ItemsOf(detail)));
  }
  return true;
}

size_t BlockReader::RequestsPerCycle() const {
  size_t n = 0;
  for (size_t b = 0; b < blocks_.size(); ++b) n += split_[b] ? blocks_[b].details.size() : 1;
  return n;
}
