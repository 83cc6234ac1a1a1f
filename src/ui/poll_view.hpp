// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QWidget>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "model/address_notation.hpp"
#include "model/workspace.hpp"
#include "monitoring/poll_engine.hpp"
#include "monitoring/poll_link.hpp"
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

// One poll view of the Register tab: its link (TCP, RTU over TCP or RTU; address, port or
// serial settings; unit), function code, start, count and interval, and its own data table
// whose rows keep a name, type, byte order, scale, offset and colour rule by address. A view's
// poll is a job on the link of its device: views (and structure polls) on one device share one
// connection and one poll thread and are read in turn, while a silent device holds up only the
// views on its own link. A value typed into a holding register's or coil's Value cell is
// written at once in the row's format, between two cycles of the link.
//
// Connect and hand writes run on the request worker (Submit), the cycles on the link's poll
// thread; both report back through the poster (results with source PollSource(id)).
class PollViewWidget : public QWidget {
 public:
  using Submit = std::function<void(std::function<RequestResult()> work)>;
  // The program's communication settings (time-outs, retries) for a view's link.
  using Prepare = std::function<void(ConnectionSettings&)>;
  // A line for the protocol log, without its line end.
  using Log = std::function<void(const QString& line)>;

  static constexpr int kSourceBase = 1000;
  static int PollSource(int id) { return kSourceBase + id; }

  PollViewWidget(int id, LinkRegistry& links, std::shared_ptr<EventPoster> poster, Submit submit,
                 Prepare prepare, Log log, AddressNotation notation, QWidget* parent = nullptr);
  ~PollViewWidget() override;  // takes the poll off its link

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
  // Ends the poll without waiting: a cycle in flight is dropped on the link's thread, and the
  // link goes on for the other views on it (the last one closes it).
  void Stop();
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
  // The view's job on its link; apart from the structures' ids, which are positive.
  int32_t JobId() const { return -id_; }
  // Lets go of the link, closing it when nothing polls on it any more.
  void ReleaseLink();

  const int id_;
  std::shared_ptr<EventPoster> poster_;
  Submit submit_;
  LinkRegistry& links_;
  Prepare prepare_;
  Log log_;
  std::shared_ptr<PollLink> link_;
  // Cleared by Stop: a cycle the link still delivers afterwards is neither shown nor logged.
  std::shared_ptr<std::atomic<bool>> live_;
  bool polling_ = false;
  PollView running_;  // what the running poll reads
  bool connecting_ = false;
  bool writing_ = false;
  bool lastFailed_ = false;  // the last cycle failed: the log said so once
  std::shared_ptr<ViewCsvLog> csv_;
  QString csvPath_;
};

// A table's rows that have a name or a format of their own, by address, as a workspace keeps
// them; SetTableRows gives a table those rows (and drops the others' own settings).
std::map<uint16_t, PollViewRow> TableRowsByAddress(const DataTableModel& model);
void SetTableRows(DataTableModel& model, const std::vector<PollViewRow>& rows);
