// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QStringList>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "monitoring/poll_engine.hpp"
#include "ui/request_worker.hpp"

struct AppContext;
class ConnectionPanel;
class Prompt;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QTableWidget;

// The "Structures" page: the structure list with its buttons, the edit group of one structure,
// the details list of the selected structure (a double-click edits a detail in the detail
// dialog), the structure poll and recording row, and the live values of the poll. Every change
// goes through the store and is followed by a save of the structure file.
class StructuresTab : public QWidget {
 public:
  enum LiveColumn {
    kLiveName,
    kLiveValue,
    kLiveUnit,
    kLiveStatus,
    kLiveTime,
    kLiveStructure,
    kLiveColumnCount
  };
  // The structure list's column that marks the structures polling.
  static constexpr int kPollingColumn = 4;

  // Hands a job to the window's request worker; its result comes back through
  // ShowStartResult.
  using Submit = std::function<void(std::function<RequestResult()> work)>;

  StructuresTab(AppContext& context, ConnectionPanel& panel, Prompt& prompt, Submit submit,
                QWidget* parent = nullptr);

  // Commands 1037-1041, 1048-1053, 1055, 1057, 1058 and 1136.
  void OnCommand(int id);
  // WM_APP_POLL_RESULTS with source 0: one row per result in the structure's group of rows of
  // the Live Values table (the structures in the order they started), updated in place so
  // that its scroll position and selection stay; a failed read shows its failure in Status and
  // no value. Time is the local time the results arrived.
  void ShowPollResults(int32_t structureId, const std::vector<Modbus::PollingResult>& results);
  // The structure poll's start, which connected on the request worker: the message of a
  // failure, or the Stop button and the Live Values rows.
  void ShowStartResult(const RequestResult& result);
  // Refills the structure list from the store with no row selected, and empties the details
  // list (at start after the structure file is loaded, and after an import).
  void RefreshStructureList();
  // Shows the details of the first structure with that id; empty when there is none.
  void RefreshDetailList(int32_t structureId);
  // The detail dialog for the selected structure: editing a copy of detail, or a new detail
  // when it is null. Returns at once while a detail dialog is open.
  void OpenDetailDialog(const Modbus::ModbusDetail* detail);

  // For a workspace: the selected structure's name (empty for none), selecting one by name
  // (false when none has it), and whether the structure poll runs; StartPoll as Start does.
  std::string SelectedStructureName() const;
  bool SelectStructureByName(const std::string& name);
  bool IsPolling() const;
  void StartPollOfSelected() { StartPoll(); }

  bool editMode() const { return editedStructureId_ != 0; }

  QTableWidget* const structureList;
  QPushButton* const newButton;
  QPushButton* const editButton;
  QPushButton* const deleteButton;
  QPushButton* const demoButton;
  QPushButton* const connButton;
  QLineEdit* const nameEdit;
  QLineEdit* const ipEdit;
  QLineEdit* const portEdit;
  QLineEdit* const unitIdEdit;
  QLineEdit* const descriptionEdit;
  QCheckBox* const rtuOverTcpBox;
  QCheckBox* const tlsBox;  // Modbus/TCP Security with the settings' certificates
  // Empty: the device is on TCP at IP and port; otherwise RTU on this serial line.
  QComboBox* const serialPortBox;
  QLineEdit* const baudEdit;
  QComboBox* const parityBox;
  QComboBox* const dataBitsBox;
  QComboBox* const stopBitsBox;
  QLineEdit* const structureIntervalEdit;  // empty: the interval field's value
  QPushButton* const saveButton;
  QPushButton* const cancelButton;
  QTableWidget* const detailList;
  QPushButton* const detailNewButton;
  QPushButton* const detailDeleteButton;
  QLineEdit* const intervalEdit;
  QPushButton* const startButton;
  QPushButton* const stopButton;
  QPushButton* const startAllButton;
  QPushButton* const recordButton;
  QPushButton* const csvExportButton;
  QPushButton* const jsonExportButton;
  QTableWidget* const liveValues;

 private:
  QWidget* BuildStructureGroup();
  QWidget* BuildEditGroup();
  QWidget* BuildDetailGroup();
  QWidget* BuildPollGroup();
  QWidget* BuildLiveGroup();

  void NewStructure();
  void EditStructure();
  void DeleteStructure();
  void AddDemo();
  void ConnectToStructure();
  void SaveStructure();
  void NewDetail();
  void DeleteDetail();
  void StartPoll();
  void StartAll();
  void StopPoll();
  // The Polling column of the structure list and the Stop buttons follow the polls.
  void ShowPolling();
  void ToggleRecording();
  void ExportCsv();
  void ExportJson();

  // A started structure's rows before its first results: names and units; a structure
  // started again keeps its place.
  void FillLiveRows(const Modbus::ModbusStructure& structure);
  // The first row of a structure's group and its row count; -1 when it has none.
  int LiveStart(int32_t structureId) const;
  void SetLiveCell(int row, int column, const QString& text);

  void OnStructureSelected();
  void OnDetailDoubleClicked(int row);
  // The Details cell of the structure's row follows its detail count; the selection stays.
  void UpdateDetailCount(int32_t structureId);
  // Writes the structure file; a failure is shown, with its reason, and the list stays.
  bool SaveFile();  // says so once when the file could not be written
  void ReportSaveFailure(const std::string& reason);
  void Notice(const QString& text, const QString& title);

  AppContext& context_;
  ConnectionPanel& panel_;
  Prompt& prompt_;
  Submit submit_;
  // What the starts in flight poll, by structure id.
  std::map<int32_t, Modbus::ModbusStructure> starting_;
  // What the starts under way said about links shared at other settings (one notice for all).
  QStringList linkNotices_;
  // The groups of rows of the Live Values table: structure id and row count, in order.
  std::vector<std::pair<int32_t, int>> liveGroups_;
  // The structure Edit loaded: Save in editing mode updates this one and no other, whatever
  // row has been selected since.
  int32_t editedStructureId_ = 0;
  bool detailDialogOpen_ = false;
  // The polled details by detail id (unit, display type, limits), taken when the poll starts.
  std::map<int32_t, Modbus::ModbusDetail> liveDetails_;
};
