// SPDX-License-Identifier: GPL-3.0-or-later
// Structure file save and load against nlohmann-json on the same records in the same run, and
// decoding plus formatting of FLOAT32 values against a memcpy + snprintf peer. Run by hand:
//   build/bench/bench_structure_file [--benchmark_filter=...]
// The files go to the current directory (so the sync reaches a real disk, not a tmpfs).
// After the runs it prints each of our figures as a ratio to its peer's (below 1: we are faster).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "model/structure_file.hpp"
#include "model/value_decoding.hpp"
#include "platform/atomic_file.hpp"

namespace {

using Modbus::ModbusDetail;
using Modbus::ModbusStructure;

// Every save and load handles 1000 * 50 = 50,000 details. The load benchmarks also compare the
// size of the parsed list with kStructures.
constexpr int kStructures = 1000;
constexpr int kDetailsEach = 50;
constexpr int kValues = 1000000;

// Builds the records from the loop indices alone, so every run measures the same data. The quotes,
// tabs and non-ASCII letters in the texts make the writers escape and the parsers unescape, and
// rtuOverTcp and widgetType keep their defaults.
std::vector<ModbusStructure> MakeStructures() {
  std::vector<ModbusStructure> list;
  int detailId = 1;
  for (int s = 0; s < kStructures; ++s) {
    ModbusStructure structure;
    structure.id = s + 1;
    structure.name = "Anlage " + std::to_string(s) + " \"Halle Süd\"";
    structure.description = "Kessel\tNr. " + std::to_string(s);
    // Splitting at 250 keeps the last two parts within an octet: s = 999 gives 10.0.3.249.
    structure.ip = "10.0." + std::to_string(s / 250) + "." + std::to_string(s % 250);
    structure.port = static_cast<uint16_t>(502 + s);
    // The cast wraps at 256, so unit ids repeat (s = 256 gives 0 again); the unique key is
    // structure.id.
    structure.unitId = static_cast<uint8_t>(s);
    for (int d = 0; d < kDetailsEach; ++d) {
      ModbusDetail detail;
      // The counter runs on across structures, so detail ids are unique in the whole list: the
      // second structure starts at 51, the last detail is 50,000.
      detail.id = detailId++;
      detail.name = "Messwert " + std::to_string(d);
      detail.unit = d % 2 ? "°C" : "bar";
      detail.dataType = static_cast<Modbus::DataType>(d % 12);
      detail.arraySize = 1 + d % 4;
      detail.registerAddress = static_cast<uint16_t>(100 + 2 * d);
      detail.functionCode = static_cast<uint8_t>(3 + d % 2);
      detail.byteOrder = static_cast<Modbus::ByteOrder>(d % 4);
      // d = 0 falls into the 0.1 branch, so no scale is zero; d = 1, 2, 3 give 0.001, 0.002, 0.1.
      detail.scale = d % 3 == 0 ? 0.1 : 0.001 * d;
      detail.offset = -50.0 + d;
      detail.warnLow = 0;
      detail.warnHigh = 90.5;
      detail.alarmLow = -1e-05;
      detail.alarmHigh = 1.23457e+06;
      detail.alarmOnChange = d % 5 == 0;
      structure.details.push_back(detail);
    }
    list.push_back(structure);
  }
  return list;
}

// The list is built once, on the first call, and handed out by reference, so all save and load
// benchmarks work on the same records without copying them.
const std::vector<ModbusStructure>& Structures() {
  static const auto list = MakeStructures();
  return list;
}

// The peer: the same records through nlohmann-json, keys in our order (ordered_json), so both
// write the same layout.
nlohmann::ordered_json ToJson(const std::vector<ModbusStructure>& list) {
  nlohmann::ordered_json structures = nlohmann::ordered_json::array();
  for (const auto& s : list) {
    nlohmann::ordered_json details = nlohmann::ordered_json::array();
    for (const auto& d : s.details) {
      // nlohmann-json turns a braced list into an object when each element is a pair that starts
      // with a string; one entry of another shape would make the whole detail an array. The enums
      // go out as names, which FromJson maps back.
      details.push_back({{"id", d.id},
                         {"name", d.name},
                         {"unit", d.unit},
                         {"dataType", DataTypeName(d.dataType)},
                         {"arraySize", d.arraySize},
                         {"registerAddress", d.registerAddress},
                         {"functionCode", d.functionCode},
                         {"byteOrder", ByteOrderName(d.byteOrder)},
                         {"scale", d.scale},
                         {"offset", d.offset},
                         {"warnLow", d.warnLow},
                         {"warnHigh", d.warnHigh},
                         {"alarmLow", d.alarmLow},
                         {"alarmHigh", d.alarmHigh},
                         {"alarmOnChange", d.alarmOnChange},
                         {"widgetType", WidgetTypeName(d.widgetType)}});
    }
    // Moving details in avoids a deep copy of 50 objects per structure, which would otherwise
    // count against the peer's save time.
    structures.push_back({{"id", s.id},
                          {"name", s.name},
                          {"description", s.description},
                          {"ip", s.ip},
                          {"port", s.port},
                          {"unitId", s.unitId},
                          {"rtuOverTcp", s.rtuOverTcp},
                          {"details", std::move(details)}});
  }
  return {{"structures", std::move(structures)}};
}

// Looks each field up by key, so the order in the file does not matter. at() throws when a key is
// missing and nothing here catches it, so a field added to this reader must also be written by
// StructuresToJson, which makes the file it reads.
std::vector<ModbusStructure> FromJson(const nlohmann::json& json) {
  std::vector<ModbusStructure> list;
  for (const auto& j : json.at("structures")) {
    ModbusStructure s;
    s.id = j.at("id");
    s.name = j.at("name");
    s.description = j.at("description");
    s.ip = j.at("ip");
    s.port = j.at("port");
    s.unitId = j.at("unitId");
    s.rtuOverTcp = j.at("rtuOverTcp");
    for (const auto& jd : j.at("details")) {
      ModbusDetail d;
      d.id = jd.at("id");
      d.name = jd.at("name");
      d.unit = jd.at("unit");
      d.dataType = DataTypeFromName(jd.at("dataType").get<std::string>());
      d.arraySize = jd.at("arraySize");
      d.registerAddress = jd.at("registerAddress");
      d.functionCode = jd.at("functionCode");
      d.byteOrder = ByteOrderFromName(jd.at("byteOrder").get<std::string>());
      d.scale = jd.at("scale");
      d.offset = jd.at("offset");
      d.warnLow = jd.at("warnLow");
      d.warnHigh = jd.at("warnHigh");
      d.alarmLow = jd.at("alarmLow");
      d.alarmHigh = jd.at("alarmHigh");
      d.alarmOnChange = jd.at("alarmOnChange");
      d.widgetType = WidgetTypeFromName(jd.at("widgetType").get<std::string>());
      s.details.push_back(std::move(d));
    }
    list.push_back(std::move(s));
  }
  return list;
}

// The process id keeps two runs in the same directory from overwriting each other's files, and the
// name keeps the benchmarks apart: process 4242 with "ours" gives bench-4242-ours.json.
std::filesystem::path BenchFile(const char* name) {
  return std::filesystem::current_path() /
         ("bench-" + std::to_string(::getpid()) + "-" + name + ".json");
}

// Both loaders read through this function, so the cost of reading is the same on each side. A file
// that cannot be opened gives an empty string, not an error.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The timed loop covers turning the records into text as well as writing them. The benchmark
// argument, 0 or 1, decides whether the write is synced.
void SaveOurs(benchmark::State& state) {
  const bool sync = state.range(0) != 0;
  const auto path = BenchFile("ours");
  for (auto _ : state) {
    if (!platform::WriteFileAtomically(path, StructuresToJson(Structures()), nullptr, sync)) {
      state.SkipWithError("write failed");
    }
  }
  // Each iteration writes the same records, so the size of the last file stands for all of them.
  // It has to be read before the file is removed, as file_size throws on a missing path.
  state.SetBytesProcessed(state.iterations() *
                          static_cast<int64_t>(std::filesystem::file_size(path)));
  std::filesystem::remove(path);
}

void SaveNlohmann(benchmark::State& state) {
  const bool sync = state.range(0) != 0;
  const auto path = BenchFile("nlohmann");
  for (auto _ : state) {
    // Building the JSON tree is timed along with dump. The write goes through the same function
    // with the same sync flag as in SaveOurs, so the difference between the two lies in producing
    // the text.
    if (!platform::WriteFileAtomically(path, ToJson(Structures()).dump(2), nullptr, sync)) {
      state.SkipWithError("write failed");
    }
  }
  state.SetBytesProcessed(state.iterations() *
                          static_cast<int64_t>(std::filesystem::file_size(path)));
  std::filesystem::remove(path);
}

void LoadOurs(benchmark::State& state) {
  const auto path = BenchFile("load-ours");
  // Written before the loop and therefore not timed; the sync is left out because only reading is
  // measured.
  platform::WriteFileAtomically(path, StructuresToJson(Structures()), nullptr, false);
  for (auto _ : state) {
    auto list = ParseStructures(ReadFile(path));
    if (list.size() != kStructures) state.SkipWithError("lost structures");
    benchmark::DoNotOptimize(list);
  }
  std::filesystem::remove(path);
}

void LoadNlohmann(benchmark::State& state) {
  const auto path = BenchFile("load-nlohmann");
  // The input comes from StructuresToJson, not ToJson, so both parsers get identical bytes.
  platform::WriteFileAtomically(path, StructuresToJson(Structures()), nullptr, false);
  for (auto _ : state) {
    auto list = FromJson(nlohmann::json::parse(ReadFile(path)));
    if (list.size() != kStructures) state.SkipWithError("lost structures");
    benchmark::DoNotOptimize(list);
  }
  std::filesystem::remove(path);
}

// Stores each float as two registers, high word first, the order in which DecodeFormatSnprintf
// puts them together. For i = 0 the value is -1000, bits 0xC47A0000, giving registers 0xC47A and
// 0x0000.
std::vector<uint16_t> Float32Registers() {
  std::vector<uint16_t> registers;
  registers.reserve(2 * kValues);
  for (int i = 0; i < kValues; ++i) {
    const float value = static_cast<float>(i) * 0.37f - 1000.0f;
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    registers.push_back(static_cast<uint16_t>(bits >> 16));
    registers.push_back(static_cast<uint16_t>(bits & 0xFFFF));
  }
  return registers;
}

ModbusDetail Float32Detail() {
  ModbusDetail d;
  d.dataType = Modbus::DataType::FLOAT32;
  d.scale = 0.1;
  d.offset = -50;
  d.unit = "°C";
  return d;
}

void DecodeFormatOurs(benchmark::State& state) {
  const auto registers = Float32Registers();
  const ModbusDetail detail = Float32Detail();
  const std::span<const uint16_t> all(registers);
  for (auto _ : state) {
    size_t length = 0;
    for (size_t i = 0; i < all.size(); i += 2) {
      // Each value is a view of two registers, so nothing is copied to cut them out. Summing the
      // lengths and passing the sum to DoNotOptimize keeps the compiler from dropping the work.
      length += formatValue(decodeRegisters(all.subspan(i, 2), detail), detail).size();
    }
    benchmark::DoNotOptimize(length);
  }
  state.SetItemsProcessed(state.iterations() * kValues);
}

// The peer: the bytes put together by hand and printed with snprintf (the C locale is in force).
void DecodeFormatSnprintf(benchmark::State& state) {
  const auto registers = Float32Registers();
  const ModbusDetail detail = Float32Detail();
  for (auto _ : state) {
    size_t length = 0;
    for (size_t i = 0; i < registers.size(); i += 2) {
      const uint32_t bits = static_cast<uint32_t>(registers[i]) << 16 | registers[i + 1];
      float value;
      // memcpy reinterprets the bits without breaking the aliasing rules, as a pointer cast would.
      std::memcpy(&value, &bits, sizeof value);
      char buffer[64];
      // The first value, -1000, becomes -1000 * 0.1 - 50 and prints as "-150.000 °C". The largest
      // is near 36,850, so 64 bytes are enough and n is the full length.
      const int n = std::snprintf(buffer, sizeof buffer, "%.3f %s",
                                  static_cast<double>(value) * detail.scale + detail.offset,
                                  detail.unit.c_str());
      length += std::string(buffer, static_cast<size_t>(n)).size();
    }
    benchmark::DoNotOptimize(length);
  }
  state.SetItemsProcessed(state.iterations() * kValues);
}

// The peers take most of a second per run; two seconds each give them several iterations.
constexpr double kMinSeconds = 2.0;
// The argument name becomes part of the benchmark's name, "SaveOurs/sync:0" and "SaveOurs/sync:1".
// PrintRatios looks these up as text, so a change here must be made there too.
BENCHMARK(SaveOurs)
    ->ArgName("sync")
    ->Arg(0)
    ->Arg(1)
    ->MinTime(kMinSeconds)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(SaveNlohmann)
    ->ArgName("sync")
    ->Arg(0)
    ->Arg(1)
    ->MinTime(kMinSeconds)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(LoadOurs)->MinTime(kMinSeconds)->Unit(benchmark::kMillisecond);
BENCHMARK(LoadNlohmann)->MinTime(kMinSeconds)->Unit(benchmark::kMillisecond);
BENCHMARK(DecodeFormatOurs)->MinTime(kMinSeconds)->Unit(benchmark::kMillisecond);
BENCHMARK(DecodeFormatSnprintf)->MinTime(kMinSeconds)->Unit(benchmark::kMillisecond);

// Console output as usual, and the real times kept for the ratios printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Colour is used only when standard output is a terminal, so redirected output has no escape
  // codes.
  RatioReporter() : ConsoleReporter(::isatty(1) ? OO_Defaults : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      // Runs ended by SkipWithError have no usable time; their pair then gets no ratio.
      if (run.error_occurred) continue;
      // Keyed without the "/min_time:..." part the minimum time adds to every name.
      std::string name = run.benchmark_name();
      // "SaveOurs/sync:0/min_time:2.000" becomes "SaveOurs/sync:0". Without that part find returns
      // npos and the name stays whole.
      name = name.substr(0, name.find("/min_time:"));
      // Real time includes waiting for the disk, which CPU time would miss in the synced saves. It
      // is per iteration and in the benchmark's unit, so the two sides of a pair must be
      // registered with the same unit.
      times_[name] = run.GetAdjustedRealTime();
    }
  }

  void PrintRatios() const {
    const std::pair<const char*, const char*> pairs[] = {
        {"SaveOurs/sync:0", "SaveNlohmann/sync:0"},
        {"SaveOurs/sync:1", "SaveNlohmann/sync:1"},
        {"LoadOurs", "LoadNlohmann"},
        {"DecodeFormatOurs", "DecodeFormatSnprintf"},
    };
    std::printf("\nratio ours / peer (below 1: ours is faster)\n");
    for (const auto& [ours, peer] : pairs) {
      const auto a = times_.find(ours);
      const auto b = times_.find(peer);
      // A --benchmark_filter may have left out one side; such a pair is skipped without a message.
      if (a == times_.end() || b == times_.end()) continue;
      // With 5 ms for ours and 20 ms for the peer this prints 0.250.
      std::printf("  %-18s / %-22s %6.3f\n", ours, peer, a->second / b->second);
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

// Initialize takes the flags it knows out of argv, so it must run before the check for
// unrecognized ones. The ratios need the times gathered during the run and therefore come after
// it.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
