// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "model/address_notation.hpp"
#include "model/workspace.hpp"
#include "monitoring/poll_engine.hpp"
#include "ui/request_worker.hpp"

class DataTable;
class DataTableModel;
class EventPoster;
class ModbusConnection;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class ViewCsvLog;

// One poll view of the Register tab: its own connection (TCP, RTU over TCP or RTU; address,
// port or serial settings; unit), function code, start, count and interval, and its own data
// table whose rows keep a name, type, byte order, scale, offset and colour rule by address.
// Each view has a connection and a poll thread of its own, so views poll at once and a silent
// device holds up only its own view. A value typed into a holding register's or coil's Value
// cell is written at once in the row's format.
//
// Connect and hand writes run on the request worker (Submit), the cycles on the view's poll
// thread; both report back through the poster (results with source PollSource(id)).
class PollViewWidget : public QWidget {
 public:
  using Submit = std::function<void(std::function<RequestResult()> work)>;
  // How a view's connection joins the program's trace (the window installs the trace log).
  using Prepare = std::function<void(ModbusConnection&, ConnectionSettings&)>;
  // A line for the protocol log, without its line end.
  using Log = std::function<void(const QString& line)>;

  static constexpr int kSourceBase = 1000;
  static int PollSource(int id) { return kSourceBase + id; }

  PollViewWidget(int id, std::shared_ptr<EventPoster> poster, Submit submit, Prepare prepare,
                 Log log, AddressNotation notation, QWidget* parent = nullptr);
  ~PollViewWidget() override;  // stops the poll and closes the connection

  int id() const { return id_; }
  QString Title() const;
  // The view as a workspace keeps it; Apply sets every field and row from one (not polling).
  PollView Config() const;
  void Apply(const PollView& view);
  // The places offered in the address field, newest first.
  void SetRecentConnections(const std::vector<std::string>& list);
  // Asks where the CSV log goes (a file name; ".csv" is taken off); empty: cancelled.
  std::function<QString()> chooseCsvFile;
  // Called when a connect succeeded, with the place it reached.
  std::function<void(const RecentConnection&)> onConnected;

  void Start();  // validates the fields, then connects on the request worker
  void Stop();   // ends the poll at once: a read in flight is woken by closing the link
  bool IsPolling() const;
  // The CSV log's base path (without ".csv"); empty ends the log.
  void SetCsvPath(const QString& base);

  void ShowRequestResult(const RequestResult& result);
  void ShowPollResults(const std::vector<Modbus::PollingResult>& results);
  // The Value cell of a row was edited: the text goes out as the row's type; false keeps the
  // cell as it was (a refusal is said in the status line).
  bool WriteInPlace(int row, const QString& text);
  void SetNotation(AddressNotation notation);

  QComboBox* const transportBox;
  QComboBox* const addressBox;  // editable: host, or "port baud 8N1" for RTU
  QLineEdit* const portEdit;
  QLineEdit* const unitEdit;
  QComboBox* const functionBox;
  QLineEdit* const startEdit;
  QLineEdit* const countEdit;
  QLineEdit* const intervalEdit;
  QCheckBox* const singleRegisterBox;  // a one-register value goes out as FC 6
  QPushButton* const startButton;
  QPushButton* const stopButton;
  QPushButton* const csvButton;
  QLabel* const statusLabel;
  DataTable* const dataTable;

 private:
  // The fields as a view; false after saying why in the status line.
  bool ReadFields(PollView& view);
  void SetStatus(const QString& text);
  void StartEngine();
  void UpdateButtons();
  void EditRow(int row);
  std::map<uint16_t, PollViewRow> RowsByAddress() const;
  void LogLine(const QString& text);

  const int id_;
  std::shared_ptr<EventPoster> poster_;
  Submit submit_;
  Prepare prepare_;
  Log log_;
  std::shared_ptr<ModbusConnection> connection_;
  std::unique_ptr<PollEngine> engine_;
  PollView running_;  // what the running poll reads
  bool connecting_ = false;
  bool writing_ = false;
  bool lastFailed_ = false;  // the last cycle failed: the log said so once
  std::shared_ptr<ViewCsvLog> csv_;
  QString csvPath_;
  // The connection's last text (an error's cause), for the one line a failure gets.
  std::shared_ptr<std::mutex> lastTextMutex_;
  std::shared_ptr<std::string> lastText_;
};

// A table's rows that have a name or a format of their own, by address, as a workspace keeps
// them; SetTableRows gives a table those rows (and drops the others' own settings).
std::map<uint16_t, PollViewRow> TableRowsByAddress(const DataTableModel& model);
void SetTableRows(DataTableModel& model, const std::vector<PollViewRow>& rows);
