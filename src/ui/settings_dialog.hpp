// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDialog>

#include <filesystem>
#include <functional>

struct AppContext;
struct AppSettings;
class Prompt;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class StructureStore;

// Control ids of the settings dialog, carried in the "commandId" property like the window's.
enum SettingsDialogId : int {
  kIdThemeSystem = 3001,
  kIdThemeLight = 3002,
  kIdThemeDark = 3003,
  kIdLanguage = 3004,
  kIdBackupExport = 3005,
  kIdBackupImport = 3006,
  kIdMqttEnabled = 3007,
  kIdMqttBroker = 3008,
  kIdMqttPort = 3009,
  kIdMqttTopicPrefix = 3010,
  kIdMqttClientId = 3011,
  kIdMqttUser = 3012,
  kIdMqttPassword = 3013,
  kIdMqttQos = 3014,
  kIdSettingsOk = 3015,
  kIdSettingsCancel = 3016,
  kIdResponseTimeout = 3017,
  kIdSerialTimeout = 3018,
  kIdRetries = 3019,
  kIdClientIdle = 3020,
  kIdLineEcho = 3021,
  kIdMqttCaFile = 3022,
  kIdMqttPerValue = 3023,
  kIdMqttState = 3024,
  kIdAcceptOtherUnit = 3025,
  kIdTlsCaFile = 3026,
  kIdTlsCertFile = 3027,
  kIdTlsKeyFile = 3028,
  kIdTlsPassphrase = 3029,
  kIdTlsVerifyHost = 3030,
  kIdTlsRolesFile = 3031,
  kIdTlsDefaultRole = 3032,
  kIdMqttWrites = 3033,
  kIdMqttDiscovery = 3034,
  kIdAbout = 3090,  // the About dialog
};

// The modal "ModbusSettingsDlg": theme, language, communication (time-outs, retries, the slave's
// client idle time, line echo), the TLS certificates and roles, and the MQTT bridge from
// AppSettings, saved on OK; Export JSON and Import JSON back up and restore the structure file
// while it stays open; it names the structure file in use and opens the About dialog.
class SettingsDialog : public QDialog {
 public:
  // structuresLoaded runs after an import reloaded the store: the window refills its lists.
  SettingsDialog(AppContext& context, Prompt& prompt, std::function<void()> structuresLoaded,
                 QWidget* owner);

  // 3005, 3006, 3015, 3016 and 3090; any other id is ignored.
  void OnCommand(int id);

 private:
  QWidget* BuildCommunicationGroup(const AppSettings& settings);
  QWidget* BuildMqttGroup(const AppSettings& settings);
  QWidget* BuildTlsGroup(const AppSettings& settings);
  void Fill(const AppSettings& settings);
  void Accept();
  void ExportBackup();
  void ImportBackup();

  AppContext& context_;
  Prompt& prompt_;
  std::function<void()> structuresLoaded_;
  QRadioButton* light_ = nullptr;
  QRadioButton* dark_ = nullptr;
  QRadioButton* system_ = nullptr;
  QComboBox* language_ = nullptr;
  QLineEdit* responseTimeout_ = nullptr;
  QLineEdit* serialTimeout_ = nullptr;
  QLineEdit* retries_ = nullptr;
  QLineEdit* clientIdle_ = nullptr;
  QCheckBox* lineEcho_ = nullptr;
  QCheckBox* acceptOtherUnit_ = nullptr;
  QCheckBox* mqttEnabled_ = nullptr;
  QLineEdit* broker_ = nullptr;
  QLineEdit* port_ = nullptr;
  QLineEdit* qos_ = nullptr;
  QLineEdit* topicPrefix_ = nullptr;
  QLineEdit* clientId_ = nullptr;
  QLineEdit* user_ = nullptr;
  QLineEdit* password_ = nullptr;
  QLineEdit* caFile_ = nullptr;
  QCheckBox* perValue_ = nullptr;
  QCheckBox* mqttWrites_ = nullptr;
  QCheckBox* mqttDiscovery_ = nullptr;
  QLabel* mqttState_ = nullptr;  // the bridge's state, kept current while the dialog is open
  QLineEdit* tlsCaFile_ = nullptr;
  QLineEdit* tlsCertFile_ = nullptr;
  QLineEdit* tlsKeyFile_ = nullptr;
  QLineEdit* tlsPassphrase_ = nullptr;
  QCheckBox* tlsVerifyHost_ = nullptr;
  QLineEdit* tlsRolesFile_ = nullptr;
  QLineEdit* tlsDefaultRole_ = nullptr;
};

// Command 1070: runs the dialog over the window, or brings it to the front when it is open.
void OpenSettingsDialog(QWidget* window, AppContext& context, Prompt& prompt,
                        std::function<void()> structuresLoaded);

// The backup half of the dialog, without prompts. Export saves the list to its file and copies
// the file to target. Import keeps the current file as "<name>.bak" beside it, then copies source
// over it and reloads the store. Each is true when every step succeeded; a failed import leaves
// the structure file and the list as they were.
bool ExportStructureBackup(const StructureStore& store, const std::filesystem::path& target);
bool ImportStructureBackup(StructureStore& store, const std::filesystem::path& source);
std::filesystem::path StructureBackupPath(const StructureStore& store);
