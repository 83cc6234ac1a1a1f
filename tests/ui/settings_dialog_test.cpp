// SPDX-License-Identifier: GPL-3.0-or-later
// The Settings dialog: filled from the settings, OK with its corrections and the save, Cancel,
// and the structure backup with its export, import and the copy kept before an import.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>

#include <fstream>
#include <sstream>
#include <string>

#include "model/structure_file.hpp"
#include "settings/app_settings.hpp"
#include "settings/settings_file.hpp"
#include "test_window.hpp"
#include "ui/command_ids.hpp"
#include "ui/settings_dialog.hpp"
#include "ui/structures_tab.hpp"

namespace {

// A window whose settings are kept in a settings file of its own.
struct SettingsSession {
  // The member t is declared before storage because storage is built from t's directory; swapping
  // the two would use t.dir before it exists.
  explicit SettingsSession(bool english = true) : t(english), storage(t.dir.path()) {
    t.context.settingsStorage = &storage;
  }
  // Opens the dialog; the step plays the user and says how the dialog ends.
  void Open(std::function<int(QDialog&)> step) {
    // The step has to be queued before the command, since the dialog runs inside OnCommand and
    // takes its step from the prompt. Open returns only when the dialog has ended, so steps may
    // capture a test's locals by reference.
    t.prompt.dialogs.push_back(std::move(step));
    t.window->OnCommand(kIdSettings);
  }
  // Reads through a second SettingsFile on the same directory, so the result is what reached the
  // disk and not what the window holds in memory.
  AppSettings Stored() {
    AppSettings loaded;
    loaded.mqtt_port = -12345;  // so that a missing file cannot pass for stored defaults
    SettingsFile file(t.dir.path());
    LoadSettings(file, loaded);
    return loaded;
  }

  TestWindow t;
  SettingsFile storage;
};

// A control that is missing or of another type is reported with its id.
template <class Widget>
Widget& Control(QDialog& d, int id) {
  auto* w = qobject_cast<Widget*>(FindById(&d, id));
  EXPECT_NE(w, nullptr) << id;
  return *w;
}

// The click runs its handlers before it returns, so the dialog's result is already set when a step
// returns it. For buttons that leave the dialog open, such as export or import, callers ignore the
// value.
int Press(QDialog& d, int id) {
  Control<QPushButton>(d, id).click();
  return d.result();
}

// A file that does not exist reads as an empty string, which the import test uses to see that no
// backup was made. Binary mode keeps comparisons exact to the byte.
std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Replaces earlier content. The temporary stream closes at the end of the statement, so the text
// is on disk before a dialog reads the file.
void WriteAll(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

Modbus::ModbusStructure Named(const char* name) {
  Modbus::ModbusStructure s;
  s.name = name;
  s.ip = "127.0.0.1";
  return s;
}

TEST(SettingsDialog, ShowsTheSettingsAndOkStoresThemWithTheCorrections) {
  // Ports outside the range fall back to 1883, as do an empty text and a number too large for 32
  // bits. QoS 3 and an empty QoS become 0, while "1x" counts as 1 because its leading digit is
  // used. Theme 5 is stored as 0.
  const struct {
    const char* name;
    int32_t theme;
    const char* port;
    const char* qos;
    int32_t storedTheme;
    int32_t storedPort;
    int32_t storedQos;
  } cases[] = {
      {"theme 5 shows System", 5, "502", "1", 0, 502, 1},     {"port 0", 1, "0", "2", 1, 1883, 2},
      {"port 70000, QoS 3", 2, "70000", "3", 2, 1883, 0},     {"empty port", 0, "", "", 0, 1883, 0},
      {"beyond 32 bits", 0, "99999999999", "1x", 0, 1883, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SettingsSession s;
    s.t.context.settings.theme_mode = c.theme;
    s.t.context.settings.mqtt_password = "s3cret";
    bool checked = false;
    s.Open([&](QDialog& d) {
      EXPECT_EQ(d.objectName(), "ModbusSettingsDlg");
      EXPECT_EQ(d.windowTitle(), "Settings");
      // The theme buttons have consecutive ids from 3001, so theme 2 is expected at 3003; a theme
      // outside 0 to 2, such as 5, is expected at 3001.
      const int shown = c.theme >= 0 && c.theme <= 2 ? 3001 + c.theme : 3001;
      checked = Control<QRadioButton>(d, shown).isChecked();
      QLineEdit& password = Control<QLineEdit>(d, kIdMqttPassword);
      EXPECT_EQ(password.echoMode(), QLineEdit::Password);
      EXPECT_FALSE(password.displayText().contains("s3cret"));
      EXPECT_EQ(Control<QLineEdit>(d, kIdMqttPort).text(), "1883");
      Control<QLineEdit>(d, kIdMqttPort).setText(c.port);
      Control<QLineEdit>(d, kIdMqttQos).setText(c.qos);
      // The spaces are deliberate: the check after OK expects the broker text back untrimmed.
      Control<QLineEdit>(d, kIdMqttBroker).setText(" tcp://broker:1 ");
      Control<QCheckBox>(d, kIdMqttEnabled).setChecked(true);
      return Press(d, kIdSettingsOk);
    });
    EXPECT_TRUE(checked);
    const AppSettings stored = s.Stored();
    // OK has to update the settings in memory and the file alike; a correction applied to just one
    // of them fails here.
    EXPECT_EQ(stored, s.t.context.settings);
    EXPECT_EQ(stored.theme_mode, c.storedTheme);
    EXPECT_EQ(stored.mqtt_port, c.storedPort);
    EXPECT_EQ(stored.mqtt_qos, c.storedQos);
    EXPECT_EQ(stored.mqtt_broker, " tcp://broker:1 ");
    EXPECT_TRUE(stored.mqtt_enabled);
    EXPECT_EQ(stored.mqtt_password, "s3cret");
    // The password survives the round trip through Stored, yet must not stand in the settings file
    // as plain text.
    EXPECT_EQ(ReadAll(s.storage.FilePath()).find("s3cret"), std::string::npos);
  }
}

// The communication group shows what is stored, and OK stores the fields, each value outside its
// range replaced by its default as the port's is.
TEST(SettingsDialog, CommunicationValuesAreShownAndOkCorrectsThoseOutOfRange) {
  // The rows sit on and just beyond the limits: 10 to 60000 ms for both time-outs, 0 to 10
  // retries, 1 to 3600 s idle. Outside them the defaults 3000, 1000, 0 and 60 are stored, so 9 ms
  // becomes 3000 while 10 ms stays. Each field is corrected on its own.
  const struct {
    const char* name;
    const char* responseTimeout;
    const char* serialTimeout;
    const char* retries;
    const char* idle;
    bool echo;
    int32_t storedResponse;
    int32_t storedSerial;
    int32_t storedRetries;
    int32_t storedIdle;
  } cases[] = {
      {"lowest", "10", "10", "0", "1", true, 10, 10, 0, 1},
      {"highest", "60000", "60000", "10", "3600", false, 60000, 60000, 10, 3600},
      {"below", "9", "0", "", "0", false, 3000, 1000, 0, 60},
      {"above", "60001", "99999999999", "11", "3601", true, 3000, 1000, 0, 60},
      {"empty", "", "", "", "", false, 3000, 1000, 0, 60},
      {"in range", "250", "40", "3", "5", true, 250, 40, 3, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SettingsSession s;
    AppSettings& current = s.t.context.settings;
    // These values are in range and differ from the defaults and from the numbers in the table, so
    // a field that shows a default, or a value OK fails to store, is noticed.
    current.response_timeout_ms = 1234;
    current.serial_timeout_ms = 567;
    current.retries = 2;
    current.client_idle_s = 89;
    // The two check boxes start opposite to each other and both are flipped before OK, so mixing
    // them up fails in every row.
    current.line_echo = !c.echo;
    current.accept_other_unit = c.echo;
    s.Open([&](QDialog& d) {
      EXPECT_EQ(Control<QLineEdit>(d, kIdResponseTimeout).text(), "1234");
      EXPECT_EQ(Control<QLineEdit>(d, kIdSerialTimeout).text(), "567");
      EXPECT_EQ(Control<QLineEdit>(d, kIdRetries).text(), "2");
      EXPECT_EQ(Control<QLineEdit>(d, kIdClientIdle).text(), "89");
      EXPECT_EQ(Control<QCheckBox>(d, kIdLineEcho).isChecked(), !c.echo);
      EXPECT_EQ(Control<QCheckBox>(d, kIdAcceptOtherUnit).isChecked(), c.echo);
      Control<QLineEdit>(d, kIdResponseTimeout).setText(c.responseTimeout);
      Control<QLineEdit>(d, kIdSerialTimeout).setText(c.serialTimeout);
      Control<QLineEdit>(d, kIdRetries).setText(c.retries);
      Control<QLineEdit>(d, kIdClientIdle).setText(c.idle);
      Control<QCheckBox>(d, kIdLineEcho).setChecked(c.echo);
      Control<QCheckBox>(d, kIdAcceptOtherUnit).setChecked(!c.echo);
      return Press(d, kIdSettingsOk);
    });
    const AppSettings stored = s.Stored();
    // The name current refers to the window's live settings, so by now it holds what OK put there
    // and no longer the starting values.
    EXPECT_EQ(stored, current);
    EXPECT_EQ(stored.response_timeout_ms, c.storedResponse);
    EXPECT_EQ(stored.serial_timeout_ms, c.storedSerial);
    EXPECT_EQ(stored.retries, c.storedRetries);
    EXPECT_EQ(stored.client_idle_s, c.storedIdle);
    EXPECT_EQ(stored.line_echo, c.echo);
    EXPECT_EQ(stored.accept_other_unit, !c.echo);
  }
}

TEST(SettingsDialog, CommunicationGroupTextsInBothLanguages) {
  for (bool english : {true, false}) {
    SCOPED_TRACE(english ? "English" : "German");
    SettingsSession s(english);
    s.Open([&](QDialog& d) {
      QStringList labels;
      // Collects the texts of all labels in the dialog, so the check does not depend on their
      // order and other labels may be present.
      for (const QLabel* label : d.findChildren<QLabel*>()) labels << label->text();
      const QStringList expected =
          english ? QStringList{"Response time-out TCP (ms)", "Response time-out serial (ms)",
                                "Retries", "Client idle time (s)"}
                  : QStringList{"Antwortzeit TCP (ms)", "Antwortzeit seriell (ms)",
                                "Wiederholungen", "Leerlaufzeit Client (s)"};
      for (const QString& text : expected) EXPECT_TRUE(labels.contains(text)) << text.toStdString();
      EXPECT_EQ(Control<QCheckBox>(d, kIdLineEcho).text(),
                english ? "Line echoes sent bytes" : "Leitung sendet Echo");
      EXPECT_EQ(
          Control<QCheckBox>(d, kIdAcceptOtherUnit).text(),
          english ? "Accept answers from another unit id" : "Antworten anderer Unit-IDs annehmen");
      QStringList groups;
      for (const QGroupBox* box : d.findChildren<QGroupBox*>()) groups << box->title();
      EXPECT_TRUE(groups.contains(english ? "Communication" : "Kommunikation"));
      return Press(d, kIdSettingsCancel);
    });
  }
}

TEST(SettingsDialog, EnglishChosenInAGermanRunIsStoredWhileTheTextsStayGerman) {
  SettingsSession s(false);
  s.Open([&](QDialog& d) {
    EXPECT_EQ(d.windowTitle(), "Einstellungen");
    QComboBox& language = Control<QComboBox>(d, kIdLanguage);
    // A fresh installation follows the system: the first entry.
    EXPECT_EQ(language.currentIndex(), 0);
    EXPECT_EQ(language.itemText(0), "System");
    EXPECT_EQ(language.itemText(1), "Deutsch");
    EXPECT_EQ(language.itemText(2), "Englisch");
    language.setCurrentIndex(2);
    return Press(d, kIdSettingsOk);
  });
  // The position in the list is not the stored number: entry 2 is stored as 1, entry 1 as 0, and
  // entry 0 as kLanguageSystem.
  EXPECT_EQ(s.Stored().language, 1);
  // Storing a language leaves the running program's language alone, which is why the dialog opened
  // next still has German texts.
  EXPECT_FALSE(isEnglish);
  s.Open([&](QDialog& d) {
    EXPECT_EQ(d.windowTitle(), "Einstellungen");
    EXPECT_EQ(Control<QPushButton>(d, kIdSettingsCancel).text(), "Abbrechen");
    // The selection comes from the stored setting and not from the language of the run, so English
    // is selected in a German dialog.
    EXPECT_EQ(Control<QComboBox>(d, kIdLanguage).currentIndex(), 2);
    Control<QComboBox>(d, kIdLanguage).setCurrentIndex(1);
    return Press(d, kIdSettingsOk);
  });
  EXPECT_EQ(s.Stored().language, 0);
  s.Open([&](QDialog& d) {
    Control<QComboBox>(d, kIdLanguage).setCurrentIndex(0);
    return Press(d, kIdSettingsOk);
  });
  EXPECT_EQ(s.Stored().language, kLanguageSystem);
}

TEST(SettingsDialog, CancelAndCloseChangeNothingAndASecondOpenOnlyRaisesIt) {
  SettingsSession s;
  s.t.context.settings.language = 7;  // no entry of the list
  const AppSettings before = s.t.context.settings;
  // Both passes share one session, so a change let through by Cancel would still show in the
  // comparison after the loop.
  for (bool close : {false, true}) {
    s.Open([&](QDialog& d) {
      EXPECT_EQ(Control<QComboBox>(d, kIdLanguage).currentIndex(), -1);
      Control<QLineEdit>(d, kIdMqttBroker).setText("changed");
      Control<QRadioButton>(d, kIdThemeDark).setChecked(true);
      // Sent while the first dialog's step is still running; a second dialog would raise the count
      // below above 2.
      s.t.window->OnCommand(kIdSettings);  // already open: no second dialog
      if (close) {
        d.close();
        return d.result();
      }
      return Press(d, kIdSettingsCancel);
    });
  }
  size_t dialogs = 0;
  for (const auto& call : s.t.prompt.calls) dialogs += call.kind == "dialog" ? 1 : 0;
  EXPECT_EQ(dialogs, 2u);
  EXPECT_EQ(s.t.context.settings, before);
  // Nothing was saved beforehand, so the absence of the file shows that neither opening nor
  // leaving the dialog writes one.
  EXPECT_FALSE(std::filesystem::exists(s.storage.FilePath()));
}

TEST(SettingsDialog, ExportSavesTheListAndCopiesTheStructureFile) {
  SettingsSession s;
  Modbus::ModbusStructure pump = Named("Pump");
  s.t.context.structures.AddStructure(pump);  // not saved yet: export saves it
  const auto target = s.t.dir / "backup.json";
  // The target already exists, so the export also has to replace old content.
  WriteAll(target, "old");
  s.t.prompt.paths.push_back(QString::fromStdString(target.string()));
  // The prompt hands out its paths in order. The second one lies in a directory that does not
  // exist, which makes the second export fail.
  s.t.prompt.paths.push_back(QString::fromStdString((s.t.dir / "no" / "dir.json").string()));
  s.Open([&](QDialog& d) {
    Press(d, kIdBackupExport);
    Press(d, kIdBackupExport);
    return Press(d, kIdSettingsCancel);
  });
  const auto& calls = s.t.prompt.calls;
  ASSERT_EQ(calls.size(), 5u);  // dialog, save, message, save, message
  EXPECT_EQ(calls[1].kind, "save");
  ASSERT_EQ(calls[1].filters.size(), 1u);
  EXPECT_EQ(calls[1].filters[0].name, "JSON files (*.json)");
  EXPECT_EQ(calls[1].defaultSuffix, "json");
  EXPECT_EQ(calls[2].text, "Export successful.");
  EXPECT_EQ(calls[2].title, "Backup");
  EXPECT_EQ(calls[2].icon, Prompt::Icon::Information);
  EXPECT_EQ(calls[4].text, "Export failed.");
  EXPECT_EQ(calls[4].title, "Error");
  EXPECT_EQ(calls[4].icon, Prompt::Icon::Error);
  // The first check compares the copy with the list in memory, the second with the store's own
  // file. Together they show that the unsaved structure was written before the file was copied.
  EXPECT_EQ(ReadAll(target), StructuresToJson(s.t.context.structures));
  EXPECT_EQ(ReadAll(s.t.context.structures.filePath()), ReadAll(target));
}

TEST(SettingsDialog, ImportReplacesTheListKeepsABackupAndAMissingFileFails) {
  SettingsSession s(false);
  StructureStore& store = s.t.context.structures;
  Modbus::ModbusStructure mine = Named("Mine");
  store.AddStructure(mine);
  // The list must be on disk before an import, because the backup is a copy of the store's file.
  ASSERT_TRUE(SaveStructureFile(store));

  const auto missing = s.t.dir / "gone.json";
  const auto other = s.t.dir / "other.json";
  WriteAll(other, StructuresToJson({Named("Other A"), Named("Other B")}));
  const auto garbage = s.t.dir / "photo.jpg";
  WriteAll(garbage, "\xff\xd8\xff not a structure file");
  // The last one restores the backup the foreign file left.
  for (const auto& path : {missing, other, garbage, StructureBackupPath(store)}) {
    // All four answers are queued up front, but the backup's content is read only at the fourth
    // import, when it holds what the third one left there.
    s.t.prompt.paths.push_back(QString::fromStdString(path.string()));
  }
  std::vector<std::string> namesAfter;
  std::vector<std::string> backupAfter;
  std::vector<int> rowsShown;
  StructuresTab& tab = s.t.window->structuresTab();
  // Records the state after each import, as only the last state could be seen once Open has
  // returned. An empty list is noted as an empty name.
  const auto look = [&] {
    namesAfter.push_back(store.structures().empty() ? "" : store.structures().front().name);
    backupAfter.push_back(ReadAll(StructureBackupPath(store)));
    rowsShown.push_back(tab.structureList->rowCount());
  };
  // A structure with a detail selected on the tab, so the import has a details list to empty.
  Modbus::ModbusDetail detail;
  detail.name = "d";
  ASSERT_TRUE(store.AddDetail(mine.id, detail));
  // The store was changed directly, so the tab has to be refreshed before row 0 can be selected.
  tab.RefreshStructureList();
  tab.structureList->selectRow(0);
  ASSERT_TRUE(SaveStructureFile(store));
  tab.RefreshDetailList(mine.id);
  ASSERT_EQ(tab.detailList->rowCount(), 1);
  // Read after the second save, so the text includes the detail and the backup must contain it
  // too.
  const std::string original = ReadAll(store.filePath());
  s.Open([&](QDialog& d) {
    for (int i = 0; i < 4; ++i) {
      Press(d, kIdBackupImport);
      look();
    }
    return Press(d, kIdSettingsCancel);
  });
  const auto& calls = s.t.prompt.calls;
  ASSERT_EQ(calls.size(), 9u);  // dialog, then open and message four times
  EXPECT_EQ(calls[1].kind, "open");
  ASSERT_EQ(calls[1].filters.size(), 2u);
  EXPECT_EQ(calls[1].filters[0].name, "JSON-Dateien (*.json)");
  EXPECT_EQ(calls[1].filters[1].name, "Alle Dateien");
  EXPECT_EQ(calls[1].filters[1].pattern, "*.*");
  // Call 0 is the dialog, and import i, counted from 0, adds the file choice at 2i+1 and its
  // message at 2i+2. So call 2 belongs to the missing file and call 4 to the first successful
  // import.
  EXPECT_EQ(calls[2].text, "Import fehlgeschlagen.");
  EXPECT_EQ(calls[2].title, "Fehler");
  EXPECT_EQ(calls[4].text, "Import erfolgreich.\nDie Strukturliste wurde aktualisiert.");
  EXPECT_EQ(calls[4].title, "Datensicherung");
  EXPECT_EQ(calls[4].icon, Prompt::Icon::Information);

  // The missing file changes nothing; the import keeps the list it replaces; the foreign file
  // is loaded as far as it reads, and the list before it is kept.
  EXPECT_EQ(namesAfter[0], "Mine");
  EXPECT_EQ(backupAfter[0], "");
  EXPECT_EQ(namesAfter[1], "Other A");
  EXPECT_EQ(rowsShown, (std::vector<int>{1, 2, 0, 2}));  // the tab's list follows each import
  EXPECT_EQ(tab.detailList->rowCount(), 0);
  EXPECT_EQ(namesAfter[2], "");  // nothing readable in it
  // Each backup is the store's file as it was just before that import: the original after the
  // second import, the other file after the third.
  EXPECT_EQ(backupAfter[1], original);
  EXPECT_EQ(backupAfter[2], ReadAll(other));
  EXPECT_EQ(namesAfter[3], "Other A");
  EXPECT_EQ(ReadAll(store.filePath()), ReadAll(other));
  // The fourth import reads from the backup path and also replaces that file. It still yields
  // "Other A", so the source has to be read before the backup is overwritten with the garbage
  // bytes.
  EXPECT_EQ(backupAfter[3], ReadAll(garbage));
  EXPECT_EQ(StructureBackupPath(store).filename(), "modbus_structures.json.bak");
}

TEST(SettingsDialog, ShowsTheStructureFileInUseAndOpensTheAboutDialog) {
  struct Case {
    bool english;
    const char* title;
    const char* licence;
    const char* libraries;
  } cases[] = {
      {true, "About Tessivo", "Licence: GNU General Public License, version 3 or later",
       "Libraries used:"},
      {false, "Über Tessivo", "Lizenz: GNU General Public License, Version 3 oder später",
       "Verwendete Bibliotheken:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    SettingsSession session(c.english);
    QString shownFile;
    QString aboutTitle;
    QString aboutText;
    session.Open([&](QDialog& d) {
      // If the field is not found, shownFile stays empty and the comparison after the dialog
      // fails.
      if (auto* file = d.findChild<QLineEdit*>("structureFile")) {
        shownFile = file->text();
        EXPECT_TRUE(file->isReadOnly());
      }
      // The step for the About dialog is queued from inside the settings step, whose own entry is
      // already in use. Pressing kIdAbout then runs it before Press returns.
      session.t.prompt.dialogs.push_back([&](QDialog& about) {
        aboutTitle = about.windowTitle();
        if (auto* label = about.findChild<QLabel*>("aboutText")) aboutText = label->text();
        return int(QDialog::Accepted);
      });
      Press(d, kIdAbout);
      return Press(d, kIdSettingsCancel);
    });
    EXPECT_EQ(shownFile.toStdString(), session.t.context.structures.filePath().string());
    EXPECT_EQ(aboutTitle, c.title);
    // TESSIVO_VERSION has to be a string literal, because it is joined to the text before it at
    // compile time.
    EXPECT_TRUE(aboutText.contains("Tessivo " TESSIVO_VERSION)) << aboutText.toStdString();
    EXPECT_TRUE(aboutText.contains(c.licence)) << aboutText.toStdString();
    EXPECT_TRUE(aboutText.contains(c.libraries));
    // qVersion gives the version of the Qt library loaded at run time, which may differ from the
    // one compiled against.
    EXPECT_TRUE(aboutText.contains(QString("Qt ") + qVersion()));
    EXPECT_TRUE(aboutText.contains("libsodium "));
    EXPECT_TRUE(aboutText.contains("libsecret"));
    EXPECT_TRUE(aboutText.contains("libmosquitto 2."));
    // An empty queue shows that the About dialog really opened and took its step.
    EXPECT_TRUE(session.t.prompt.dialogs.empty());
  }
}

}  // namespace
