// SPDX-License-Identifier: GPL-3.0-or-later
// The window of the Windows build under Wine: its texts in both languages drawn with the system's
// fonts, and a hand read from a Linux libmodbus server shown in the data table.
#include <gtest/gtest.h>
#include <windows.h>

#include <QComboBox>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTranslator>

#include <cstdlib>

#include "test_window.hpp"
#include "ui/application.hpp"
#include "ui/command_ids.hpp"
#include "ui/connection_panel.hpp"
#include "ui/data_table.hpp"
#include "ui/data_table_model.hpp"
#include "ui/register_tab.hpp"

namespace {

uint16_t LibmodbusPort() {
  const char* port = std::getenv("TESSIVO_LIBMODBUS_PORT");
  return port ? static_cast<uint16_t>(std::atoi(port)) : 0;
}

// The characters of the text the widget's font has no glyph for (they would show as boxes),
// after the font's name; empty when it can draw them all.
std::string Undrawable(const QWidget& widget, const QString& text) {
  const QFontMetrics metrics(widget.font());
  QString missing;
  for (const QChar c : text) {
    if (!c.isSpace() && !metrics.inFont(c)) missing += c;
  }
  if (metrics.horizontalAdvance(text) <= 0) missing += QStringLiteral(" (no width)");
  if (missing.isEmpty()) return {};
  return (QGuiApplication::platformName() + QStringLiteral(", ") +
          QString::number(QFontDatabase::families().size()) + QStringLiteral(" families, ") +
          QFontInfo(widget.font()).family() + QStringLiteral(": ") + missing)
      .toStdString();
}

struct LanguageCase {
  const char* name;
  bool english;
  QStringList tabs;
  const char* connect;
  const char* status;
  const char* withUmlaut;  // a text of the window that needs the font's German letters
  const char* cancel;      // Qt's own text, from the translation the program carries
};

TEST(WinWindow, StartsInBothLanguagesAndDrawsTheirLetters) {
  const LanguageCase cases[] = {
      {"English",
       true,
       {"Register R/W", "Structures", "Diagnostics", "Alarms", "Trend", "Slave"},
       "Connect",
       "Disconnected",
       "Settings",
       "Cancel"},
      {"German",
       false,
       {"Register R/W", "Strukturen", "Diagnose", "Alarme", "Trend", "Slave"},
       "Verbinden",
       "Getrennt",
       "Größe, Übertragung, Schließen: äöüÄÖÜß",
       "Abbrechen"},
  };
  for (const LanguageCase& c : cases) {
    SCOPED_TRACE(c.name);
    TestWindow t(c.english);
    QTranslator qtTexts;
    EXPECT_EQ(InstallQtTranslation(qtTexts), !c.english);
    QMessageBox box(QMessageBox::Question, "?", "?", QMessageBox::Yes | QMessageBox::Cancel);
    EXPECT_EQ(box.button(QMessageBox::Cancel)->text(), c.cancel);
    MainWindow& w = *t.window;
    w.show();
    ProcessPending();
    QStringList tabs;
    for (int i = 0; i < w.tabs().count(); ++i) tabs << w.tabs().tabText(i);
    EXPECT_EQ(tabs, c.tabs);
    ConnectionPanel& p = w.panel();
    EXPECT_EQ(p.connectButton->text(), c.connect);
    EXPECT_EQ(p.statusLabel->text(), c.status);
    EXPECT_EQ(Undrawable(*p.connectButton, QString::fromUtf8(c.withUmlaut)), "");
    // The window renders at its start size: something other than the background was drawn.
    const QImage image = w.grab().toImage();
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), w.size() * image.devicePixelRatio());
    const QRgb background = image.pixel(image.width() - 1, image.height() - 1);
    int other = 0;
    for (int y = 0; y < image.height(); y += 7) {
      for (int x = 0; x < image.width(); x += 7) other += image.pixel(x, y) != background;
    }
    EXPECT_GT(other, 100);
  }
}

TEST(WinWindow, AHandReadFromLibmodbusShowsInTheDataTable) {
  const uint16_t port = LibmodbusPort();
  ASSERT_NE(port, 0) << "TESSIVO_LIBMODBUS_PORT is not set";
  TestWindow t(true);
  MainWindow& w = *t.window;
  w.show();
  ConnectionPanel& p = w.panel();
  p.ipEdit->setText("127.0.0.1");
  p.portEdit->setText(QString::number(port));
  t.Click(kIdConnect);
  ASSERT_TRUE(p.connected()) << t.LogLines().join('\n').toStdString();

  RegisterTab& r = w.registerTab();
  r.readFunctionBox->setCurrentIndex(2);  // FC03
  r.readStartEdit->setText("10");
  r.countEdit->setText("3");
  t.Click(kIdRead);
  DataTableModel& model = r.dataTable->model();
  ASSERT_EQ(model.rowCount(), 3) << t.LogLines().join('\n').toStdString();
  // The server holds 1000 + i in holding register i.
  for (int row = 0; row < 3; ++row) {
    SCOPED_TRACE(row);
    EXPECT_EQ(model.data(model.index(row, DataTableModel::kAddress), Qt::DisplayRole).toString(),
              QString::number(10 + row));
    EXPECT_EQ(model.data(model.index(row, DataTableModel::kDec), Qt::DisplayRole).toString(),
              QString::number(1010 + row));
  }
  EXPECT_EQ(r.regEdits[0]->text(), "1010");
  t.Click(kIdConnect);  // disconnects
  EXPECT_FALSE(p.connected());
}

// The connection panel's port list comes from the platform layer: the ports Windows names in
// HKLM\HARDWARE\DEVICEMAP\SERIALCOMM (no COM1..COM20 aliases as on Linux); any other name can
// be typed in.
TEST(WinWindow, ThePortListHoldsTheSystemsComPorts) {
  HKEY map = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, nullptr, 0,
                            KEY_SET_VALUE, nullptr, &map, nullptr),
            ERROR_SUCCESS);
  const wchar_t device[] = L"\\Device\\TessivoWindow8";
  const wchar_t com[] = L"COM78";
  ASSERT_EQ(RegSetValueExW(map, device, 0, REG_SZ, reinterpret_cast<const BYTE*>(com), sizeof com),
            ERROR_SUCCESS);
  QStringList items;
  bool editable = false;
  {
    TestWindow t(true);
    QComboBox* box = t.window->panel().serialPortBox;
    for (int i = 0; i < box->count(); ++i) items << box->itemText(i);
    editable = box->isEditable();
  }
  RegDeleteValueW(map, device);
  RegCloseKey(map);
  EXPECT_TRUE(items.contains("COM78")) << items.join(' ').toStdString();
  EXPECT_FALSE(items.contains("COM20")) << items.join(' ').toStdString();
  EXPECT_TRUE(editable);
}

}  // namespace
