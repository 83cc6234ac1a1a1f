#pragma once

#include <QWidget>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "monitoring/poll_engine.hpp"

class ConnectionPanel;
class EventPoster;
class LogBox;
class LogEvent;
class ModbusConnection;
class QComboBox;
class QLineEdit;
class QPushButton;

// The "Register R/W" page: hand writes and reads on the panel connection, with the raw
// registers and one decoded value, the cyclic poll of a register block, the mirror of a remote
// master's writes while the program is a slave, and the protocol log of the window.
class RegisterTab : public QWidget {
 public:
  RegisterTab(ModbusConnection& connection, PollEngine& pollEngine, ConnectionPanel& panel,
              std::shared_ptr<EventPoster> poster, QWidget* parent = nullptr);

  // Commands 1017, 1030, 1032 and 1033; all on the UI thread, the requests block it.
  void Write();
  void Read();
  void StartCyclicPoll();
  void StopCyclicPoll();

  // WM_APP_POLL_RESULTS with source 1 and WM_APP_SLAVE_WRITE.
  void ShowPollResults(const std::vector<Modbus::PollingResult>& results);
  void ShowSlaveWrite(uint16_t start, const std::vector<uint16_t>& values);

  // Enabled by the connection panel on connect and disconnect.
  void EnableButtons(bool write, bool read);

  // A line of this page's own: the lines still waiting in a posted WM_APP_LOG go first.
  void AppendLog(const QString& text);
  // WM_APP_LOG: appends the event's lines in slices of about kLogSliceMs, reposting the rest,
  // so that a flood of lines leaves the window responsive between slices.
  void ShowLog(LogEvent& event);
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

  ModbusConnection& connection_;
  PollEngine& pollEngine_;
  ConnectionPanel& panel_;
  std::shared_ptr<EventPoster> poster_;
  LogBox* log_ = nullptr;
};
