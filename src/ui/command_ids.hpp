// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

class QAbstractButton;
class QWidget;

// The ids of the window's controls. Buttons carry theirs in the "commandId" property and route
// their click to MainWindow::OnCommand; the other ids name controls for lookups.
enum CommandId : int {
  kIdTcp = 1001,
  kIdRtu = 1002,
  kIdMaster = 1003,
  kIdSlave = 1004,
  kIdIpAddress = 1005,
  kIdTcpPort = 1006,
  kIdSerialPort = 1007,
  kIdBaudRate = 1008,
  kIdSlaveId = 1009,
  kIdConnect = 1010,
  kIdRtuOverTcp = 1011,
  kIdTls = 1012,
  kIdWrite = 1017,
  kIdRead = 1030,
  kIdCyclicStart = 1032,
  kIdCyclicStop = 1033,
  kIdStructureList = 1035,
  kIdDetailList = 1036,
  kIdStructureNew = 1037,
  kIdStructureEdit = 1038,
  kIdStructureDelete = 1039,
  kIdStructureDemo = 1040,
  kIdStructureConnect = 1041,
  kIdStructureName = 1042,
  kIdStructureIp = 1043,
  kIdStructurePort = 1044,
  kIdStructureUnitId = 1045,
  kIdStructureDescription = 1046,
  kIdStructureRtuOverTcp = 1047,
  kIdStructureTls = 1063,
  kIdStructureSave = 1048,
  kIdStructureCancel = 1049,
  kIdDetailNew = 1050,
  kIdDetailDelete = 1051,
  kIdStructPollStart = 1052,
  kIdStructPollStop = 1053,
  kIdStructPollInterval = 1054,
  kIdRecord = 1055,
  kIdLiveValues = 1056,
  kIdCsvExport = 1057,
  kIdJsonExport = 1058,
  kIdTraceList = 1059,
  kIdTraceStatistics = 1060,
  kIdTraceClear = 1061,
  kIdTraceExportPcap = 1062,
  kIdAlarmAcknowledge = 1065,
  kIdAlarmAcknowledgeAll = 1066,
  kIdAlarmClearList = 1067,
  kIdStatusLine = 1068,
  kIdSettings = 1070,
  kIdTabs = 1071,
  kIdTableCopy = 1073,
  kIdTableExportCsv = 1074,
  kIdTrendSpan = 1080,
  kIdTrendLive = 1081,
  kIdTrendPause = 1082,
  kIdTrendExportPng = 1083,
  kIdTrendExportCsv = 1084,
  kIdTrendChart = 1085,
  kIdTrendSeriesList = 1086,
  kIdSlaveUnit = 1090,
  kIdSlaveTable = 1091,
  kIdSlaveStart = 1092,
  kIdSlaveCount = 1093,
  kIdSlaveLoad = 1094,
  kIdSlaveSave = 1095,
  kIdGeneratorAdd = 1096,
  kIdGeneratorRemove = 1097,
  kIdFaultAdd = 1098,
  kIdFaultRemove = 1099,
  kIdSlaveRequests = 1100,
  kIdListenAddress = 1110,
  kIdAllowList = 1111,
  kIdReadOnly = 1112,
  kIdDeviceFunction = 1120,
  kIdDeviceSend = 1121,
  kIdDeviceWindow = 1122,
  kIdSlaveDevice = 1130,
  kIdStructureSerialPort = 1140,
  kIdStructureBaud = 1141,
  kIdStructureParity = 1142,
  kIdStructureDataBits = 1143,
  kIdStructureStopBits = 1144,
  kIdStructureInterval = 1145,
  kIdStructPollStartAll = 1146,
  kIdScriptPath = 1160,
  kIdScriptChoose = 1161,
  kIdScriptReload = 1162,
  kIdScriptClear = 1163,
  kIdMapImport = 1164,
  kIdMapExport = 1165,
  kIdGeneratorReplace = 1166,
  kIdFaultReplace = 1167,
  kIdGeneratorTick = 1168,
  kIdGatewayException = 1169,
};

inline constexpr char kCommandIdProperty[] = "commandId";

void SetCommandId(QWidget* widget, int id);

// Gives a control its id and returns it, so a control is built and tagged in one expression.
template <class Widget>
Widget* WithId(Widget* widget, int id) {
  SetCommandId(widget, id);
  return widget;
}

// The control below root (root included) that carries the id, or null.
QWidget* FindById(QWidget* root, int id);
QAbstractButton* FindButton(QWidget* root, int id);
