// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QWidget>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "diagnostics/trace_log.hpp"
#include "sim/simulation_file.hpp"
#include "sim/simulation_runner.hpp"
#include "sim/slave_script.hpp"

struct AppContext;
class ConnectionPanel;
class QCheckBox;
class DataTable;
class Prompt;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTimer;

// The "Slave" page: the slave simulator. One of the four tables of a chosen unit's bank in a
// data table (start and count chosen), its values edited in place with the row's type and byte
// order; the last requests served; the value generators and the injected faults of that unit;
// Save and Load of the simulation file. The page follows the bank on a timer while it is shown,
// so remote writes and generated values appear without a request of its own.
class SlaveTab : public QWidget {
 public:
  SlaveTab(AppContext& context, ConnectionPanel& panel, Prompt& prompt, QWidget* parent = nullptr);
  ~SlaveTab() override;

  void OnCommand(int id);
  // Reads the shown range from the bank again, and the requests served since the last time.
  void Refresh();
  // Refresh once the events waiting now are handled: a burst of remote writes costs one.
  void RefreshSoon();
  // The role in the panel changed, or a connect happened: the hint and the unit follow.
  void ShowMode();
  // Stops the generators' thread (shutdown).
  void Stop();

  // Loads a simulation file into the panel connection's banks, the generators and the fault
  // rules; false after a message. Remembered as last_simulation when remember is set.
  bool LoadSimulation(const std::string& path, bool remember, bool quiet);
  bool SaveSimulation(const std::string& path);

  sim::SimulationRunner& runner() { return *runner_; }
  uint8_t ShownUnit() const;

  QLabel* const modeHint;
  QLineEdit* const unitEdit;
  QComboBox* const tableBox;
  QLineEdit* const startEdit;
  QLineEdit* const countEdit;
  QPushButton* const loadButton;
  QPushButton* const saveButton;
  QPushButton* const deviceButton;  // the unit's identification, server id and files
  DataTable* const dataTable;
  QListWidget* const requestList;
  QListWidget* const generatorList;
  QComboBox* const generatorKind;
  QLineEdit* const generatorParameters;
  QPushButton* const generatorAdd;
  QPushButton* const generatorRemove;
  QListWidget* const faultList;
  QComboBox* const faultKind;
  QLineEdit* const faultParameters;
  QPushButton* const faultAdd;
  QPushButton* const faultRemove;
  // Who may connect, and whether writes are refused: taken at the slave's Connect and kept in
  // the simulation file.
  QLineEdit* const allowEdit;
  QCheckBox* const readOnlyBox;
  // Units not served: no answer, exception 10 or 11 (over TCP), taken at Connect.
  QComboBox* const gatewayBox;
  QPushButton* const generatorReplace;
  QPushButton* const faultReplace;
  QLineEdit* const tickEdit;  // the generators' tick in ms
  // The script that makes the slave react, and the register map.
  QLineEdit* const scriptEdit;
  QPushButton* const scriptChoose;
  QPushButton* const scriptReload;
  QPushButton* const scriptClear;
  QLabel* const scriptStatus;
  QPushButton* const mapImport;
  QPushButton* const mapExport;

  // Loads the script (a path as typed; empty unloads); false after its error is shown.
  bool LoadScript(const std::string& path);
  sim::SlaveScript& script() { return *script_; }
  // The rows set up: display types by hand and names from a map.
  std::vector<sim::RowSetup> Rows();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QWidget* BuildGeneratorEditor();
  QWidget* BuildFaultEditor();
  QWidget* BuildAccessEditor();
  QWidget* BuildBehaviourEditor();
  void ImportMap();
  void ExportMap();
  void ReplaceSelected(bool generators);
  void ShowScriptStatus();
  // Keeps the shown block's display types in the rows, and shows the next block's.
  void SyncRows(uint8_t unit, sim::Table table);
  int TickMs() const;
  bool EditValue(int row, const QString& text);
  void AddGenerator();
  void AddFault();
  void RemoveSelected(bool generators);
  void ShowRules();
  void AppendRequests();
  void Report(const QString& text);

  AppContext& context_;
  ConnectionPanel& panel_;
  Prompt& prompt_;
  std::unique_ptr<sim::SimulationRunner> runner_;
  std::unique_ptr<sim::SlaveScript> script_;
  std::vector<sim::RowSetup> rows_;
  int rowsUnit_ = -1;  // the block whose display types the data table shows
  int rowsTable_ = -1;
  std::string scriptShown_;  // the status text last shown
  QTimer* timer_;
  TraceCursor cursor_;
  bool refreshPending_ = false;
};
