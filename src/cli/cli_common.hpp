// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cli/args.hpp"
#include "diagnostics/capture_writer.hpp"
#include "diagnostics/transaction_stats.hpp"
#include "engine/connection_settings.hpp"
#include "model/modbus_structure.hpp"
#include "text/csv_field.hpp"  // CSV fields as the recorder writes them
#include "wiring/core_context.hpp"

// Exit statuses, as --help and the manual list them.
enum ExitCode : int {
  kExitOk = 0,
  kExitRequestFailed = 1,  // some requests failed or were answered with an exception
  kExitUsage = 2,
  kExitConnect = 3,  // could not connect or open the port
  kExitFailOn = 4,   // a --fail-on condition occurred
  kExitInput = 5,    // input file error, unknown structure or detail
  kExitOutput = 6,
};

enum class Format { Text, Csv, Json, Ndjson };

// Option groups shared by the sub-commands.
std::vector<OptionSpec> ConnectionOptions();
std::vector<OptionSpec> AddressOptions();
std::vector<OptionSpec> CommonOptions();  // --format, --pcap, --trace, --stats, --help
std::vector<OptionSpec> Join(std::vector<std::vector<OptionSpec>> groups);

// "tessivo-cli: " + text on standard error.
void PrintError(const std::string& text);

// One run of a sub-command: the core context with the settings as read at start, the trace and
// log sinks installed, and what --pcap, --trace and --stats ask for at the end.
class Session {
 public:
  explicit Session(const AppSettings& settings);
  ~Session();

  // Reads --format, --pcap, --trace, --stats; false (after an error text) with the exit status
  // in status. allowed lists the formats the command writes.
  bool Configure(const Args& args, const std::vector<Format>& allowed, int& status);

  CoreContext& context() { return *context_; }
  Format format() const { return format_; }

  // Writes text to standard output and flushes it; false once standard output failed.
  bool Out(const std::string& text);
  bool outputFailed() const { return outputFailed_; }

  // The last trace record of this thread's requests; cleared by ForgetLastTrace before one.
  std::optional<Modbus::TraceFrame> LastTrace() const;
  void ForgetLastTrace();

  // Every trace record as it comes (serve --log), on the thread that made it. Set before the
  // connection starts.
  std::function<void(const Modbus::TraceFrame&)> onTrace;
  // The statistics line now (serve on SIGUSR1), when --stats was given.
  void PrintStats();

  // The end of a run: the PCAP file and the statistics line. Returns status, or kExitOutput
  // when the PCAP file or standard output could not be written.
  int Finish(int status);

 private:
  std::unique_ptr<CoreContext> context_;
  Format format_ = Format::Text;
  std::string pcapPath_;
  std::unique_ptr<CaptureFileStream> capture_;  // --pcap, written as each transaction ends
  bool stats_ = false;
  bool trace_ = false;
  bool outputFailed_ = false;
  mutable std::mutex traceMutex_;
  // Per thread: several poll links make requests at once, each asking after its own.
  std::map<std::thread::id, Modbus::TraceFrame> lastTrace_;
  TransactionCounter counter_;  // --stats, under traceMutex_
};

class SecretStore;
class SettingsStorage;

// The settings the window keeps, for the protected texts a command needs: the settings file with
// the keyring where the build has one, else the platform's own storage.
class UserSettingsStore {
 public:
  UserSettingsStore();
  ~UserSettingsStore();
  SettingsStorage& storage() { return *storage_; }

 private:
  std::unique_ptr<SecretStore> keyring_;  // outlives the storage that uses it
  std::unique_ptr<SettingsStorage> storage_;
};

// One protected text of the storage into value (left as it is when the storage cannot be
// opened); what went wrong in words, empty when nothing did.
std::string ReadProtectedSetting(SettingsStorage& storage, const std::string& key,
                                 std::string& value);

// The connection options as connection settings, with the Communication settings applied and
// --timeout/--retries over them. needTarget: one of --tcp, --rtu-over-tcp, --rtu is required.
bool ConnectionFromArgs(const Args& args, const AppSettings& appSettings, bool needTarget,
                        ConnectionSettings& settings, std::string& error);
bool UnitFromArgs(const Args& args, uint8_t& unit, std::string& error);
// --ca, --cert, --key, --no-verify-host over the settings' TLS files, and the key's pass phrase
// from the secret store where TLS is used. False when the pass phrase could not be read (said).
bool TlsFilesFromArgs(const Args& args, ConnectionSettings& s);

// Connects, or writes why not (the status is then kExitConnect). A slave keeps the logCallback
// installed here (its listener may call it until Disconnect); a master's is removed again.
bool ConnectOrReport(ModbusConnection& connection, const ConnectionSettings& settings);

// Why the last request on a connection failed, from its trace record: "timeout", "crc error",
// "exception 2", "bad response", "not connected", "send failed".
std::string FailureOf(const Session& session, const ModbusConnection& connection);
// The exception code of the last request, 0 when it was no exception.
int ExceptionCodeOf(const Session& session);

// The whole of a file the user named (or the default structure file): the one way the CLI reads
// one. False with `problem` saying why ("is a folder", "is not a regular file", or the system's
// error): a folder or a FIFO given by mistake must neither abort nor hang the run.
bool ReadInputFile(const std::string& path, std::string& text, std::string& problem);

// Loads --file (default: the window's structure file) into the store. False with the status
// kExitInput after an error text when the file cannot be read.
bool LoadStructures(const Args& args, CoreContext& context);
// A structure by name (or id as "#<id>"); null after an error text when there is none.
const Modbus::ModbusStructure* FindStructureByName(const CoreContext& context,
                                                   const std::string& name);

// The command-line name of a data type or byte order, case-insensitive ("float32",
// "little_endian"; also "BE", "LE", "BE_SWAP", "LE_SWAP" for the orders).
bool DataTypeFromArg(const std::string& text, Modbus::DataType& type);
// --base 0|1 (default 0); false after an error text.
bool BaseFromArgs(const Args& args, int& base);
bool ByteOrderFromArg(const std::string& text, Modbus::ByteOrder& order);

// A failure token of FailureOf in the current language, for texts on standard error.
std::string HumanFailure(const std::string& token);
