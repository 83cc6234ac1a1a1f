#pragma once

#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "monitoring/poll_engine.hpp"
#include "ui/request_worker.hpp"

class ConnectionPanel;
class EventPoster;
class LogBox;
class LogEvent;
class ModbusConnection;
class QComboBox;
class QLineEdit;
class QPushButton;
class QString;

// The "Register R/W" page: hand writes and reads on the panel connection, with the raw
// registers and one decoded value, the cyclic poll of a register block, the mirror of a remote
// master's writes while the program is a slave, and the protocol log of the window.
//
// Hand reads and writes run on the request worker: the button of a request in flight is
// disabled and the status line says "Reading…" or "Writing…" until its result arrives. The
// cyclic poll has a poll engine of its own, so it never disturbs the structure poll.
class RegisterTab : public QWidget {
 public:
  // Runs work on the request worker; its result comes back to ShowRequestResult.
  using Submit = std::function<void(std::function<RequestResult()> work)>;

  RegisterTab(ModbusConnection& connection, PollEngine& pollEngine, ConnectionPanel& panel,
              std::shared_ptr<EventPoster> poster, Submit submit, QWidget* parent = nullptr);

  // Commands 1017, 1030, 1032 and 1033, on the UI thread; none waits on the device.
  void Write();
  void Read();
  void StartCyclicPoll();
  void StopCyclicPoll();

  // WM_APP_REQUEST_RESULT of a Read, a Write or a StopPoll.
  void ShowRequestResult(const RequestResult& result);
  // WM_APP_POLL_RESULTS with source 1 and WM_APP_SLAVE_WRITE.
  void ShowPollResults(const std::vector<Modbus::PollingResult>& results);
  void ShowSlaveWrite(uint16_t start, const std::vector<uint16_t>& values);
  // After the panel connected as slave: the fields show the bank's registers from the read
  // start address on.
  void ShowBank();

  // Enabled by the connection panel on connect and disconnect.
  void EnableButtons(bool write, bool read);

  // A line of this page's own: the lines still waiting in a posted WM_APP_LOG go first.
  void AppendLog(const QString& text);
  // WM_APP_LOG: appends the event's lines in slices of about kLogSliceMs, reposting the rest,
  // so that a flood of lines leaves the window responsive between slices.
  void ShowLog(LogEvent& event);
  // Before a request's result: appends the lines posted before it (mark), in one slice of
  // about kLogSliceMs; false when some are left for the next slice.
  bool CatchUpLog(uint64_t mark);
  static constexpr size_t kLogChunkLines = 500;
  static constexpr int kLogSliceMs = 15;
  LogBox& log() { return *log_; }

  QComboBox* const writeFunctionBox;
  QLineEdit* const writeStartEdit;
  std::array<QLineEdit*, 4> valueEdits{};
  QPushButton* const writeButton;

  QComboBox* const readFunctionBox;
  QLineEdit* const readStartEdit;
  QLineEdit* const countEdit;
  QPushButton* const readButton;
  QComboBox* const dataTypeBox;
  QComboBox* const byteOrderBox;
  QLineEdit* const scaleEdit;
  QLineEdit* const offsetEdit;
  QLineEdit* const decodedEdit;
  std::array<QLineEdit*, 4> regEdits{};

  QLineEdit* const intervalEdit;
  QPushButton* const startButton;
  QPushButton* const stopButton;

 private:
  QWidget* BuildWriteGroup();
  QWidget* BuildReadGroup();
  QWidget* BuildPollGroup();
  QWidget* BuildLogGroup();
  // The read count: the field modulo 65536, 0 taken as 4.
  uint16_t Count() const;
  double Scale() const;  // 0 taken as 1.0
  Modbus::ModbusDetail DetailFromFields(uint16_t count) const;
  void Run(std::function<RequestResult()> work);
  void UpdateButtons();
  // The status line after a request ended well: a request still in flight, or the connection.
  void ShowIdleStatus();
  // Decoded and Reg fields emptied: what they showed is no longer current.
  void ClearValueFields();
  // Reg 1 to Reg 4 from the texts; fields beyond them emptied.
  void ShowRegs(const std::vector<QString>& texts);
  void ShowReadResult(const RequestResult& result);
  void ShowWriteResult(const RequestResult& result);

  ModbusConnection& connection_;
  PollEngine& pollEngine_;
  ConnectionPanel& panel_;
  std::shared_ptr<EventPoster> poster_;
  Submit submit_;
  LogBox* log_ = nullptr;
  bool writeAllowed_ = false;  // connected
  bool readAllowed_ = false;   // connected as master
  bool readBusy_ = false;
  bool writeBusy_ = false;
  bool stopping_ = false;       // the cyclic poll's stop runs on the request worker
  bool pollFailShown_ = false;  // the status line shows a failed cycle
};
