// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/function_code.hpp"
#include "model/address_notation.hpp"
#include "model/workspace.hpp"
#include "monitoring/poll_engine.hpp"
#include "ui/request_worker.hpp"

class ConnectionPanel;
class DataTable;
class Prompt;
class QCheckBox;
class SettingsStorage;
struct AppSettings;
class EventPoster;
class LogBox;
class LinkRegistry;
class LogEvent;
class ModbusConnection;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSplitter;
class QString;
class QStackedWidget;
class QTabBar;
class QTabWidget;
class PollViewWidget;
class UnitScanPanel;

// The "Register R/W" page: hand writes and reads on the panel connection, with the raw
// registers and one decoded value, the cyclic poll of a register block, the mirror of a remote
// master's writes while the program is a slave, and the protocol log of the window.
//
// Hand reads and writes run on the request worker: the button of a request in flight is
// disabled and the status line says "Reading…" or "Writing…" until its result arrives. The
// cyclic poll has a poll engine of its own, so it never disturbs the structure poll.
//
// Below the read group, the data table shows the whole block last read (by hand or by the
// cyclic poll, which reads with the read group's function code), beside the interpretations of
// its selected register. Addresses in the start fields, the table and the log lines follow the
// chosen notation (protocol, 1-based or Modicon), which is kept in the settings.
class RegisterTab : public QWidget {
 public:
  // Runs work on the request worker; its result comes back to ShowRequestResult.
  using Submit = std::function<void(std::function<RequestResult()> work)>;

  RegisterTab(ModbusConnection& connection, PollEngine& pollEngine, ConnectionPanel& panel,
              std::shared_ptr<EventPoster> poster, Submit submit, Prompt& prompt,
              AppSettings& settings, SettingsStorage* settingsStorage, QWidget* parent = nullptr);

  // The limits of one read: FC03/FC04/FC17 up to 125 registers, FC01/FC02 up to 2000 bits.
  static constexpr uint16_t kMaxRegisters =
      Modbus::InfoOf(Modbus::FunctionCode::ReadHoldingRegisters).maxRead;
  static constexpr uint16_t kMaxBits = Modbus::InfoOf(Modbus::FunctionCode::ReadCoils).maxRead;
  // What Write as offers after the raw registers, in its list order.
  static constexpr Modbus::DataType kWriteAsTypes[] = {
      Modbus::DataType::BYTE,   Modbus::DataType::INT16,   Modbus::DataType::UINT16,
      Modbus::DataType::INT32,  Modbus::DataType::UINT32,  Modbus::DataType::INT64,
      Modbus::DataType::UINT64, Modbus::DataType::FLOAT32, Modbus::DataType::FLOAT64};

  // Commands 1017, 1030, 1032 and 1033, on the UI thread; none waits on the device.
  void Write();
  void Read();
  // The Device panel: its function's fields, and its request on the request worker.
  void ShowDeviceFields();
  void SendDeviceRequest();
  void StartCyclicPoll();
  void StopCyclicPoll();
  // Copy (1073) and Export CSV (1074) of the data table.
  void OnTableCommand(int id);
  // The notation list's index; the start fields are rewritten in the new notation.
  void SetNotation(int index);

  // WM_APP_REQUEST_RESULT of a Read, a Write or a StopPoll.
  void ShowRequestResult(const RequestResult& result);
  // WM_APP_POLL_RESULTS with source 1 and WM_APP_SLAVE_WRITE.
  void ShowPollResults(const std::vector<Modbus::PollingResult>& results);
  void ShowSlaveWrite(uint16_t start, const std::vector<uint16_t>& values);
  // After the panel connected as slave: the fields show the bank's registers from the read
  // start address on.
  void ShowBank();

  // The poll views: the first page of viewTabs is the panel connection's block (the read
  // group's), each further page a PollViewWidget with its own connection.
  PollViewWidget* AddView(const PollView* config = nullptr);
  void CloseView(PollViewWidget* view);
  void CloseAllViews();
  std::vector<PollViewWidget*> Views() const;
  PollViewWidget* ViewById(int id) const;
  void ShowViewResults(int source, const std::vector<Modbus::PollingResult>& results);
  void StopViews();
  // The panel's block (view 1) as a workspace keeps it, and set from one: the read group's
  // fields, the cyclic poll's interval and the table's rows. A running cyclic poll goes on
  // with what it reads until it is restarted.
  PanelBlock PanelConfig() const;
  void ApplyPanel(const PanelBlock& block);
  // Installs a view connection's trace and communication settings (set by the window).
  std::function<void(ConnectionSettings&)> prepareView;
  // Where the poll views get their links: views on one device share one (with the structure
  // polls on it), and a view on another device has its own. Set by the owner before AddView.
  LinkRegistry* viewLinks = nullptr;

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
  QComboBox* const writeAsBox;   // "Raw registers", then the types a value can be written as
  QCheckBox* const fc16OnlyBox;  // "Single register via FC16": FC06 goes out as FC16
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
  QComboBox* const notationBox;
  DataTable* const dataTable;

  QLineEdit* const intervalEdit;
  QPushButton* const startButton;
  QPushButton* const stopButton;

  // The hand read and write on two pages of one row of tabs, with the cyclic poll beside them:
  // the data below gets the height.
  QTabBar* const handTabs;
  QStackedWidget* const handPages;
  QTabWidget* const viewTabs;
  QPushButton* const addViewButton;
  QPushButton* const closeViewButton;
  QPushButton* const scanButton;
  QSplitter* const splitter;  // the views above, the protocol log below (collapsible)
  UnitScanPanel* scanPanel = nullptr;

  QPushButton* const deviceToggle;     // shows and hides the Device panel
  QComboBox* const deviceFunctionBox;  // item data: the function code, 0 for a custom PDU
  std::array<QLabel*, 4> deviceLabels{};
  std::array<QLineEdit*, 4> deviceEdits{};  // three numbers, then hex or a list
  QPushButton* const deviceSendButton;
  QLineEdit* const deviceOutput;  // the answer, decoded where known

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* BuildWriteGroup();
  QWidget* BuildReadGroup();
  QWidget* BuildPollGroup();
  QWidget* BuildDeviceGroup();
  void ShowDeviceResult(const RequestResult& result);
  QWidget* BuildLogGroup();
  QWidget* BuildViews();
  void RememberConnection(const RecentConnection& place);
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
  Modbus::FunctionCode ReadFunctionCode() const;
  Modbus::FunctionCode WriteFunctionCode() const;  // FC10 for a typed write
  // A start field in the chosen notation; false after saying why (status line and log).
  bool StartAddress(const QLineEdit* edit, Modbus::FunctionCode functionCode, uint16_t& address);
  // False after saying why when the count is beyond what one read of the code may ask.
  bool CountAllowed(Modbus::FunctionCode functionCode, uint16_t count);
  void Refuse(const QString& why);
  AddressNotation Notation() const;
  QString Address(uint16_t address, Modbus::FunctionCode functionCode) const;
  void UpdateTableFormat();
  void ShowTableBlock(uint16_t start, Modbus::FunctionCode functionCode, bool bits,
                      std::vector<uint16_t> values);
  void ShowTableFailure(const QString& why);
  void ExportTableCsv();
  // The typed write's registers from Value 1; false after saying why.
  bool TypedRegisters(std::vector<uint16_t>& registers, QString& note);

  ModbusConnection& connection_;
  PollEngine& pollEngine_;
  ConnectionPanel& panel_;
  std::shared_ptr<EventPoster> poster_;
  Submit submit_;
  Prompt& prompt_;
  AppSettings& settings_;
  SettingsStorage* settingsStorage_;
  // The running cyclic poll: what it reads and how its first value is decoded.
  Modbus::ModbusDetail pollDecode_;
  Modbus::FunctionCode pollFunction_ = Modbus::FunctionCode::ReadHoldingRegisters;
  uint16_t pollStart_ = 0;
  LogBox* log_ = nullptr;
  bool writeAllowed_ = false;  // connected
  bool readAllowed_ = false;   // connected as master
  bool readBusy_ = false;
  bool writeBusy_ = false;
  bool deviceBusy_ = false;
  bool stopping_ = false;       // the cyclic poll's stop runs on the request worker
  bool pollFailShown_ = false;  // the status line shows a failed cycle
  int nextViewId_ = 2;          // the panel's block is view 1
  bool logPlaced_ = false;      // the splitter's handle was dragged: its place is kept
};
