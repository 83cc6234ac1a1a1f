// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/settings_dialog.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QVBoxLayout>

#include <optional>
#include <string>
#include <utility>

#include "bridge/mqtt_client.hpp"
#include "model/structure_file.hpp"
#include "model/structure_store.hpp"
#include "platform/atomic_file.hpp"
#include "settings/app_settings.hpp"
#include "settings/settings_storage.hpp"
#include "text/language.hpp"
#include "ui/about_dialog.hpp"
#include "ui/app_context.hpp"
#include "ui/command_ids.hpp"
#include "ui/edit_fields.hpp"
#include "ui/prompt.hpp"
#include "ui/ui_fonts.hpp"

namespace {

// Replaces target with the bytes of source, atomically, so a failed copy leaves it whole.
bool CopyFileOver(const std::filesystem::path& source, const std::filesystem::path& target) {
  // The source is read completely before the target is touched, so an unreadable source leaves the
  // target as it was.
  const std::optional<std::string> bytes = platform::ReadWholeFile(source);
  return bytes && platform::WriteFileAtomically(target, *bytes);
}

// The field has no parent yet; the layout it is added to gives it one, and with that an owner. The
// id ties it to its command number.
QLineEdit* Edit(const std::string& text, int id) {
  auto* edit = WithId(new QLineEdit(QString::fromStdString(text)), id);
  edit->setMinimumWidth(220);
  return edit;
}

QLineEdit* DigitsEdit(int32_t value, int id) {
  auto* edit = WithId(new QLineEdit(QString::number(value)), id);
  // Typing takes digits only; a stored negative number is still shown with its sign.
  return DigitsOnly(edit);
}

// A value outside low to high gives the fallback, not the nearest limit: with 1 to 65535 and 1883,
// a typed 70000 becomes 1883. The comparison is made in 64 bits, before narrowing, so a large
// entry cannot wrap into the range.
int32_t NumberIn(const QLineEdit& edit, int64_t low, int64_t high, int32_t fallback) {
  const int64_t value = IntegerOrZero(edit);
  return value < low || value > high ? fallback : static_cast<int32_t>(value);
}

}  // namespace

// The suffix is added to the full name, so "list.json" gives "list.json.bak" in the same folder.
// Each import writes to this one name and replaces the backup before it.
std::filesystem::path StructureBackupPath(const StructureStore& store) {
  std::filesystem::path backup = store.filePath();
  backup += ".bak";
  return backup;
}

bool ExportStructureBackup(const StructureStore& store, const std::filesystem::path& target) {
  // A list that could not be saved must not be exported as an old file under a success message.
  // The copy is the text just saved, so the file is not read back.
  const std::string text = StructuresToJson(store);
  // The store's own file is saved first, and the target is written only if that worked. An export
  // therefore also saves the current list.
  return SaveStructureFile(store) && platform::WriteFileAtomically(target, text);
}

// Reads the chosen file, backs up the current one, replaces it and then loads the new text. Each
// false return comes before the store in memory is changed, so after a failure the program goes on
// with the structures it had.
bool ImportStructureBackup(StructureStore& store, const std::filesystem::path& source) {
  const std::optional<std::string> bytes = platform::ReadWholeFile(source);
  if (!bytes) return false;
  // Whatever the chosen file holds, the structures it replaces can be got back.
  std::error_code error;
  // With no file yet there is nothing to back up. The overload with an error code returns false on
  // trouble instead of throwing.
  if (std::filesystem::exists(store.filePath(), error) &&
      !CopyFileOver(store.filePath(), StructureBackupPath(store))) {
    // Without a backup the import stops here, because the next write would destroy the only copy
    // on disk.
    return false;
  }
  // On a first import the folder may not be there yet, and the write below needs it.
  EnsureStructureFolder(store);
  if (!platform::WriteFileAtomically(store.filePath(), *bytes)) return false;
  // The file now holds exactly these bytes: load them from memory rather than read it back.
  StructuresFromJson(store, *bytes);
  return true;
}

// Builds all groups, connects every button to OnCommand and fills in the settings last. The text
// fields get their values as they are created, while choices and check boxes wait for Fill, which
// therefore needs every group to exist. The structuresLoaded callback may be empty.
SettingsDialog::SettingsDialog(AppContext& context, Prompt& prompt,
                               std::function<void()> structuresLoaded, QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      context_(context),
      prompt_(prompt),
      structuresLoaded_(std::move(structuresLoaded)) {
  // OpenSettingsDialog looks for an open dialog by this name, so both places must change together.
  setObjectName("ModbusSettingsDlg");
  setWindowTitle(Tr("Settings", "Einstellungen"));
  setFont(NormalFont());
  setModal(true);

  auto* appearance = new QGroupBox(Tr("Appearance", "Erscheinungsbild"));
  system_ = WithId(new QRadioButton("System"), kIdThemeSystem);
  light_ = WithId(new QRadioButton(Tr("Light", "Hell")), kIdThemeLight);
  dark_ = WithId(new QRadioButton(Tr("Dark", "Dunkel")), kIdThemeDark);
  auto* themes = new QHBoxLayout(appearance);
  themes->addWidget(system_);
  themes->addWidget(light_);
  themes->addWidget(dark_);
  themes->addStretch(1);

  auto* languageBox = new QGroupBox(Tr("Language", "Sprache"));
  language_ = WithId(new QComboBox, kIdLanguage);
  // Each entry carries the stored value.
  language_->addItem("System", kLanguageSystem);
  language_->addItem("Deutsch", 0);
  // Tr picks the entry's text when the dialog is built, but the number stored with it is what Fill
  // and Accept use, so the wording may change freely.
  language_->addItem(Tr("English", "Englisch"), 1);
  auto* languageRow = new QHBoxLayout(languageBox);
  languageRow->addWidget(new QLabel(Tr("Language:", "Sprache:")));
  languageRow->addWidget(language_);
  languageRow->addWidget(new QLabel("*"));
  languageRow->addStretch(1);

  auto* backup = new QGroupBox(Tr("Backup", "Datensicherung"));
  auto* backupRows = new QVBoxLayout(backup);
  auto* backupRow = new QHBoxLayout;
  // The button row is placed before the file row, so the buttons stand above the path although
  // they are added to it further down.
  backupRows->addLayout(backupRow);
  // Which structure file this run reads and saves: the data folder's or the start folder's.
  auto* fileRow = new QHBoxLayout;
  auto* structureFile =
      new QLineEdit(QString::fromStdString(context_.structures.filePath().string()));
  structureFile->setObjectName("structureFile");
  structureFile->setReadOnly(true);
  // A long path would otherwise show its end. The tooltip gives it in full.
  structureFile->setCursorPosition(0);
  structureFile->setToolTip(structureFile->text());
  fileRow->addWidget(new QLabel(Tr("Structure file:", "Strukturdatei:")));
  fileRow->addWidget(structureFile, 1);
  backupRows->addLayout(fileRow);
  backupRow->addWidget(
      WithId(new QPushButton(Tr("Export JSON", "JSON exportieren")), kIdBackupExport));
  backupRow->addWidget(
      WithId(new QPushButton(Tr("Import JSON", "JSON importieren")), kIdBackupImport));
  backupRow->addStretch(1);

  const AppSettings& s = context_.settings;
  auto* ok = WithId(new QPushButton("OK"), kIdSettingsOk);
  // Enter in a field presses this button.
  ok->setDefault(true);
  auto* cancel = WithId(new QPushButton(Tr("Cancel", "Abbrechen")), kIdSettingsCancel);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(WithId(new QPushButton(Tr("About", "Über")), kIdAbout));
  buttons->addStretch(1);
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  // The stretches on both sides keep OK and Cancel in the middle, with About at the left edge.
  buttons->addStretch(1);

  // Two columns, so that the dialog stays low enough for a small screen at a large scaling.
  auto* left = new QVBoxLayout;
  left->addWidget(appearance);
  left->addWidget(languageBox);
  left->addWidget(backup);
  left->addWidget(BuildCommunicationGroup(s));
  left->addWidget(BuildTlsGroup(s));
  left->addStretch(1);
  auto* columns = new QHBoxLayout;
  columns->addLayout(left);
  columns->addWidget(BuildMqttGroup(s), 0, Qt::AlignTop);

  auto* layout = new QVBoxLayout(this);
  // The dialog always has the size its content asks for and cannot be resized by hand.
  layout->setSizeConstraint(QLayout::SetFixedSize);
  layout->addLayout(columns);
  layout->addWidget(new QLabel(Tr("* Theme/language take effect after restart.",
                                  "* Theme/Sprache werden nach dem Neustart übernommen.")));
  layout->addLayout(buttons);

  // This has to follow the layout calls above: a button becomes a child of the dialog only when
  // its layout is installed, and findChildren would miss it before that.
  for (QPushButton* button : findChildren<QPushButton*>()) {
    // The id is read once and captured by value. A button without one yields 0.
    const int id = button->property(kCommandIdProperty).toInt();
    connect(button, &QPushButton::clicked, this, [this, id] { OnCommand(id); });
  }
  Fill(s);
}

// The number fields are filled here from the settings; the two check boxes get their state in
// Fill. Accept checks the ranges, so any digits can be typed meanwhile.
QWidget* SettingsDialog::BuildCommunicationGroup(const AppSettings& s) {
  auto* box = new QGroupBox(Tr("Communication", "Kommunikation"));
  responseTimeout_ = DigitsEdit(s.response_timeout_ms, kIdResponseTimeout);
  serialTimeout_ = DigitsEdit(s.serial_timeout_ms, kIdSerialTimeout);
  retries_ = DigitsEdit(s.retries, kIdRetries);
  clientIdle_ = DigitsEdit(s.client_idle_s, kIdClientIdle);
  lineEcho_ =
      WithId(new QCheckBox(Tr("Line echoes sent bytes", "Leitung sendet Echo")), kIdLineEcho);
  acceptOtherUnit_ = WithId(new QCheckBox(Tr("Accept answers from another unit id",
                                             "Antworten anderer Unit-IDs annehmen")),
                            kIdAcceptOtherUnit);
  auto* grid = new QGridLayout(box);
  // The table sets the order on screen: a further number field needs only a line here, and the
  // check boxes below move down by themselves.
  const std::pair<const char*, QLineEdit*> rows[] = {
      {Tr("Response time-out TCP (ms)", "Antwortzeit TCP (ms)"), responseTimeout_},
      {Tr("Response time-out serial (ms)", "Antwortzeit seriell (ms)"), serialTimeout_},
      {Tr("Retries", "Wiederholungen"), retries_},
      {Tr("Client idle time (s)", "Leerlaufzeit Client (s)"), clientIdle_},
  };
  int row = 0;
  for (const auto& [label, edit] : rows) {
    edit->setMaximumWidth(80);
    grid->addWidget(new QLabel(label), row, 0);
    grid->addWidget(edit, row, 1);
    ++row;
  }
  // Check boxes carry their own label and so span both columns. The row is counted on for the next
  // one.
  grid->addWidget(lineEcho_, row++, 0, 1, 2);
  grid->addWidget(acceptOtherUnit_, row, 0, 1, 2);
  return box;
}

// Paths and names are taken as text; nothing is opened or checked while the dialog is shown. The
// host name check box is set in Fill.
QWidget* SettingsDialog::BuildTlsGroup(const AppSettings& s) {
  auto* box = new QGroupBox(Tr("TLS (Modbus/TCP Security)", "TLS (Modbus/TCP Security)"));
  tlsCaFile_ = Edit(s.tls_ca_file, kIdTlsCaFile);
  // The grey text says what an empty field stands for, and it is not part of the field's text, so
  // Accept still stores an empty string.
  tlsCaFile_->setPlaceholderText(Tr("system CA store", "CA-Speicher des Systems"));
  tlsCertFile_ = Edit(s.tls_cert_file, kIdTlsCertFile);
  tlsKeyFile_ = Edit(s.tls_key_file, kIdTlsKeyFile);
  tlsPassphrase_ = Edit(s.tls_key_passphrase, kIdTlsPassphrase);
  // Only the display is masked: text() still returns the pass phrase for Accept.
  tlsPassphrase_->setEchoMode(QLineEdit::Password);
  tlsPassphrase_->setPlaceholderText(Tr("key not encrypted", "Schlüssel unverschlüsselt"));
  tlsVerifyHost_ =
      WithId(new QCheckBox(Tr("Check the slave's host name", "Hostnamen des Slaves prüfen")),
             kIdTlsVerifyHost);
  tlsRolesFile_ = Edit(s.tls_roles_file, kIdTlsRolesFile);
  tlsRolesFile_->setPlaceholderText(Tr("every role may do all", "jede Rolle darf alles"));
  tlsDefaultRole_ = Edit(s.tls_default_role, kIdTlsDefaultRole);
  auto* grid = new QGridLayout(box);
  const std::pair<const char*, QLineEdit*> rows[] = {
      {Tr("CA file:", "CA-Datei:"), tlsCaFile_},
      {Tr("Certificate:", "Zertifikat:"), tlsCertFile_},
      {Tr("Key:", "Schlüssel:"), tlsKeyFile_},
      {Tr("Pass phrase:", "Passphrase:"), tlsPassphrase_},
      {Tr("Roles file (slave):", "Rollendatei (Slave):"), tlsRolesFile_},
      {Tr("Default role:", "Standardrolle:"), tlsDefaultRole_},
  };
  int row = 0;
  for (const auto& [label, edit] : rows) {
    grid->addWidget(new QLabel(label), row, 0);
    grid->addWidget(edit, row, 1);
    ++row;
  }
  grid->addWidget(tlsVerifyHost_, row, 0, 1, 2);
  // The field column takes the spare width, which leaves room for long paths.
  grid->setColumnStretch(1, 1);
  return box;
}

// Besides the settings, this group shows the live state of the bridge, which a timer refreshes as
// long as the dialog exists.
QWidget* SettingsDialog::BuildMqttGroup(const AppSettings& s) {
  auto* mqtt = new QGroupBox("MQTT-Bridge");
  mqttEnabled_ = WithId(new QCheckBox(Tr("Enabled", "Aktiviert")), kIdMqttEnabled);
  broker_ = Edit(s.mqtt_broker, kIdMqttBroker);
  port_ = DigitsEdit(s.mqtt_port, kIdMqttPort);
  qos_ = DigitsEdit(s.mqtt_qos, kIdMqttQos);
  topicPrefix_ = Edit(s.mqtt_topic_prefix, kIdMqttTopicPrefix);
  clientId_ = Edit(s.mqtt_client_id, kIdMqttClientId);
  user_ = Edit(s.mqtt_username, kIdMqttUser);
  password_ = Edit(s.mqtt_password, kIdMqttPassword);
  password_->setEchoMode(QLineEdit::Password);
  caFile_ = Edit(s.mqtt_ca_file, kIdMqttCaFile);
  caFile_->setPlaceholderText(Tr("system CA store", "CA-Speicher des Systems"));
  perValue_ = WithId(new QCheckBox(Tr("Per-value topics", "Einzelwert-Topics")), kIdMqttPerValue);
  mqttWrites_ = WithId(new QCheckBox(Tr("Writes from MQTT", "Schreiben über MQTT")), kIdMqttWrites);
  mqttWrites_->setToolTip(
      Tr("Details marked writable take values from their set topic",
         "Als beschreibbar markierte Details nehmen Werte von ihrem set-Topic"));
  mqttDiscovery_ = WithId(new QCheckBox(Tr("Home Assistant discovery", "Home-Assistant-Discovery")),
                          kIdMqttDiscovery);
  // The label must exist before showState runs below, since the lambda writes to it.
  mqttState_ = WithId(new QLabel, kIdMqttState);
  auto* grid = new QGridLayout(mqtt);
  grid->addWidget(mqttEnabled_, 0, 0, 1, 2);
  const std::pair<const char*, QLineEdit*> rows[] = {
      {"Broker:", broker_},
      {"Port:", port_},
      {"QoS:", qos_},
      {"Topic-Prefix:", topicPrefix_},
      {"Client-ID:", clientId_},
      {Tr("User:", "Benutzer:"), user_},
      {Tr("Password:", "Passwort:"), password_},
      {Tr("CA file:", "CA-Datei:"), caFile_},
  };
  // Row 0 holds the Enabled box, so the fields start at 1.
  int row = 1;
  for (const auto& [label, edit] : rows) {
    grid->addWidget(new QLabel(label), row, 0);
    grid->addWidget(edit, row, 1);
    ++row;
  }
  grid->addWidget(perValue_, row++, 0, 1, 2);
  grid->addWidget(mqttWrites_, row++, 0, 1, 2);
  grid->addWidget(mqttDiscovery_, row++, 0, 1, 2);
  grid->addWidget(mqttState_, row, 0, 1, 2);
  grid->setColumnStretch(1, 1);
  // The bridge runs on while the dialog is open; its state is read, never waited for.
  const auto showState = [this] {
    mqttState_->setText(
        QString::fromStdString(mqtt::StatusText(context_.mqttClient.CurrentStatus())));
  };
  // Called once directly, as the timer would leave the label empty for its first half second.
  showState();
  // The dialog owns the timer, so the updates end with it and cannot reach a deleted label.
  auto* timer = new QTimer(this);
  connect(timer, &QTimer::timeout, this, showState);
  timer->start(500);
  return mqtt;
}

// Sets the choices and check boxes, the part the Build methods leave open. Theme mode 1 is light,
// 2 is dark, and any other stored number shows as System.
void SettingsDialog::Fill(const AppSettings& s) {
  (s.theme_mode == 1 ? light_ : s.theme_mode == 2 ? dark_ : system_)->setChecked(true);
  // A stored value without an entry gives index -1, which leaves the box without a selection.
  // Accept recognises this and keeps the stored value.
  language_->setCurrentIndex(language_->findData(s.language));
  mqttEnabled_->setChecked(s.mqtt_enabled);
  perValue_->setChecked(s.mqtt_per_value_topics);
  mqttWrites_->setChecked(s.mqtt_writes);
  mqttDiscovery_->setChecked(s.mqtt_discovery);
  lineEcho_->setChecked(s.line_echo);
  acceptOtherUnit_->setChecked(s.accept_other_unit);
  tlsVerifyHost_->setChecked(s.tls_verify_host);
}

// All buttons of the dialog arrive here with their id. An unknown id does nothing.
void SettingsDialog::OnCommand(int id) {
  switch (id) {
    case kIdBackupExport:
      ExportBackup();
      break;
    case kIdBackupImport:
      ImportBackup();
      break;
    case kIdSettingsOk:
      Accept();
      break;
    case kIdSettingsCancel:
      // Closes without touching the settings, which change only in Accept. An import already made
      // stays in force, as it works on the structures directly.
      reject();
      break;
    case kIdAbout:
      ShowAboutDialog(this, prompt_);
      break;
    default:
      break;
  }
}

// Copies every field into the shared settings, saves them and closes the dialog. Bad numbers do
// not hold the dialog open: NumberIn replaces them.
void SettingsDialog::Accept() {
  AppSettings& s = context_.settings;
  // The same numbers as in Fill. With neither Light nor Dark checked, the mode is 0 for System.
  s.theme_mode = light_->isChecked() ? 1 : dark_->isChecked() ? 2 : 0;
  // A value of no entry (an older program's) stays as it is.
  if (language_->currentIndex() >= 0) s.language = language_->currentData().toInt();
  s.mqtt_enabled = mqttEnabled_->isChecked();
  s.mqtt_broker = broker_->text().toStdString();
  s.mqtt_topic_prefix = topicPrefix_->text().toStdString();
  s.mqtt_client_id = clientId_->text().toStdString();
  s.mqtt_username = user_->text().toStdString();
  s.mqtt_password = password_->text().toStdString();
  s.mqtt_ca_file = caFile_->text().toStdString();
  s.mqtt_per_value_topics = perValue_->isChecked();
  s.mqtt_writes = mqttWrites_->isChecked();
  s.mqtt_discovery = mqttDiscovery_->isChecked();
  // Port 0 and anything above 65535 become 1883, the usual MQTT port without TLS.
  s.mqtt_port = NumberIn(*port_, 1, 65535, 1883);
  // MQTT knows the levels 0, 1 and 2, so a typed 3 falls back to 0.
  s.mqtt_qos = NumberIn(*qos_, 0, 2, 0);
  // Out of range, like the port: the default instead.
  const AppSettings defaults;
  s.response_timeout_ms = NumberIn(*responseTimeout_, 10, 60000, defaults.response_timeout_ms);
  s.serial_timeout_ms = NumberIn(*serialTimeout_, 10, 60000, defaults.serial_timeout_ms);
  // 0 is a valid entry here and means no retry, while 11 gives the default.
  s.retries = NumberIn(*retries_, 0, 10, defaults.retries);
  s.client_idle_s = NumberIn(*clientIdle_, 1, 3600, defaults.client_idle_s);
  s.line_echo = lineEcho_->isChecked();
  s.accept_other_unit = acceptOtherUnit_->isChecked();
  s.tls_ca_file = tlsCaFile_->text().toStdString();
  s.tls_cert_file = tlsCertFile_->text().toStdString();
  s.tls_key_file = tlsKeyFile_->text().toStdString();
  s.tls_key_passphrase = tlsPassphrase_->text().toStdString();
  s.tls_verify_host = tlsVerifyHost_->isChecked();
  s.tls_roles_file = tlsRolesFile_->text().toStdString();
  // A role must have a name: an empty field keeps the default one.
  s.tls_default_role = tlsDefaultRole_->text().trimmed().isEmpty()
                           ? AppSettings{}.tls_default_role
                           : tlsDefaultRole_->text().trimmed().toStdString();
  // A failed write goes unnoticed, as the settings store reports nothing to the user, except
  // when a library the password's protection needs is missing: then it says so.
  if (context_.settingsStorage != nullptr && !SaveSettings(*context_.settingsStorage, s)) {
    // The message appears only when the storage gives a reason. With an empty one the failure
    // stays silent.
    if (const std::string why = context_.settingsStorage->LastError(); !why.empty()) {
      prompt_.Message(this, QString::fromStdString(why), Tr("Error", "Fehler"), Prompt::Icon::Error,
                      Prompt::Buttons::Ok);
    }
  }
  // Reached after a failed save as well: the new settings are then in memory and hold for this
  // run.
  accept();
}

void SettingsDialog::ExportBackup() {
  const QString path = prompt_.SaveFileName(
      this, {{Tr("JSON files (*.json)", "JSON-Dateien (*.json)"), "*.json"}}, "json");
  // The user closed the file dialog without choosing a name, so nothing is reported.
  if (path.isEmpty()) return;
  // The export covers the structures as they are in memory, including changes not saved before,
  // because the helper saves them first.
  if (ExportStructureBackup(context_.structures, PathOf(path))) {
    prompt_.Message(this, Tr("Export successful.", "Export erfolgreich."),
                    Tr("Backup", "Datensicherung"), Prompt::Icon::Information, Prompt::Buttons::Ok);
    return;
  }
  prompt_.Message(this, Tr("Export failed.", "Export fehlgeschlagen."), Tr("Error", "Fehler"),
                  Prompt::Icon::Error, Prompt::Buttons::Ok);
}

// Lets the user pick a file and hands it to ImportStructureBackup, which replaces the structure
// list at once. Cancelling the settings dialog afterwards does not undo it.
void SettingsDialog::ImportBackup() {
  const QString path =
      prompt_.OpenFileName(this, {{Tr("JSON files (*.json)", "JSON-Dateien (*.json)"), "*.json"},
                                  {Tr("All files", "Alle Dateien"), "*.*"}});
  if (path.isEmpty()) return;
  if (!ImportStructureBackup(context_.structures, PathOf(path))) {
    prompt_.Message(this, Tr("Import failed.", "Import fehlgeschlagen."), Tr("Error", "Fehler"),
                    Prompt::Icon::Error, Prompt::Buttons::Ok);
    return;
  }
  // Called only after a successful import and before the message, which says that the list has
  // already been updated.
  if (structuresLoaded_) structuresLoaded_();
  prompt_.Message(this,
                  Tr("Import successful.\nThe structure list has been updated.",
                     "Import erfolgreich.\nDie Strukturliste wurde aktualisiert."),
                  Tr("Backup", "Datensicherung"), Prompt::Icon::Information, Prompt::Buttons::Ok);
}

// Runs the dialog for this window, or brings the one already open to the front, so that two
// dialogs never edit the same settings. In that case the callback passed in is not used.
void OpenSettingsDialog(QWidget* window, AppContext& context, Prompt& prompt,
                        std::function<void()> structuresLoaded) {
  // Only direct children are searched, which suffices because the dialog is created below with the
  // window as its parent.
  if (auto* open = window->findChild<QDialog*>("ModbusSettingsDlg", Qt::FindDirectChildrenOnly)) {
    open->raise();
    open->activateWindow();
    return;
  }
  // Modal over the window: Qt blocks its input while posted events keep being handled.
  SettingsDialog dialog(context, prompt, std::move(structuresLoaded), window);
  // The dialog is a local object, so this call must not return before the dialog has closed.
  prompt.RunDialog(dialog);
  // Gives the focus back to the window the dialog was opened from.
  window->activateWindow();
}
