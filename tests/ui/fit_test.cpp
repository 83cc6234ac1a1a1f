// SPDX-License-Identifier: GPL-3.0-or-later
// Every control of every page lies inside the client area and gets at least the size it asks
// for, in both languages, at both default font sizes of the desktop, for both transports: at the
// 790 x 840 start size, at the window's minimum and at 1600 x 1200, where the lists and the log
// box have taken the room.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>

#include <algorithm>
#include <map>

#include "test_window.hpp"
#include "text/language.hpp"
#include "ui/command_ids.hpp"
#include "ui/connection_panel.hpp"
#include "ui/data_table.hpp"
#include "ui/detail_dialog.hpp"
#include "ui/diagnostics_tab.hpp"
#include "ui/poll_view.hpp"
#include "ui/register_tab.hpp"
#include "ui/settings_dialog.hpp"
#include "ui/slave_device_dialog.hpp"
#include "ui/slave_tab.hpp"
#include "ui/structures_tab.hpp"

namespace {

// Controls are checked whole; containers are checked and searched further.
// A spin box is one control: its line edit sits inside its frame, lower than one on its own.
bool IsControl(const QWidget* w) {
  return qobject_cast<const QAbstractButton*>(w) || qobject_cast<const QAbstractSpinBox*>(w) ||
         qobject_cast<const QLabel*>(w) || qobject_cast<const QLineEdit*>(w) ||
         qobject_cast<const QComboBox*>(w) || qobject_cast<const QAbstractScrollArea*>(w) ||
         qobject_cast<const QTabBar*>(w);
}

QString Describe(const QWidget* w) {
  QString text;
  if (auto* b = qobject_cast<const QAbstractButton*>(w)) text = b->text();
  if (auto* l = qobject_cast<const QLabel*>(w)) text = l->text();
  if (auto* e = qobject_cast<const QLineEdit*>(w)) text = e->text();
  return QString("%1 \"%2\"").arg(w->metaObject()->className(), text);
}

// Checks one visible widget: inside the window and inside every ancestor (which clips it), and
// at least its minimum size hint.
void CheckFits(const QWidget* window, const QWidget* w, const QString& where) {
  const QRect inWindow(w->mapTo(window, QPoint(0, 0)), w->size());
  SCOPED_TRACE((where + ": " + Describe(w)).toStdString());
  EXPECT_TRUE(window->rect().contains(inWindow))
      << inWindow.x() << "," << inWindow.y() << " " << inWindow.width() << "x" << inWindow.height();
  for (const QWidget* a = w->parentWidget(); a != nullptr && a != window; a = a->parentWidget()) {
    const QRect ancestor(a->mapTo(window, QPoint(0, 0)), a->size());
    EXPECT_TRUE(ancestor.contains(inWindow)) << "clipped by " << Describe(a).toStdString();
  }
  const QSize hint = w->minimumSizeHint();
  if (hint.isValid()) {
    EXPECT_GE(w->width(), hint.width());
    EXPECT_GE(w->height(), hint.height());
  }
}

int CheckTree(const QWidget* window, const QWidget* root, const QString& where) {
  int checked = 0;
  for (const QObject* child : root->children()) {
    const auto* w = qobject_cast<const QWidget*>(child);
    if (w == nullptr || !w->isVisible()) continue;
    CheckFits(window, w, where);
    ++checked;
    if (!IsControl(w)) checked += CheckTree(window, w, where);
  }
  return checked;
}

// The page's lists and log box, which are to grow with the window.
std::vector<const QAbstractScrollArea*> GrowingAreas(MainWindow& w) {
  std::vector<const QAbstractScrollArea*> areas;
  for (const QAbstractScrollArea* a : w.findChildren<QAbstractScrollArea*>()) {
    if (qobject_cast<const QTableView*>(a) || qobject_cast<const QPlainTextEdit*>(a)) {
      areas.push_back(a);
    }
  }
  return areas;
}

// Shows each page at the window's current size and checks every control on it; returns the size
// of each list and log box as laid out on its page.
std::map<const QWidget*, QSize> CheckEveryPage(MainWindow& w, const QString& where) {
  std::map<const QWidget*, QSize> sizes;
  for (int page = 0; page < w.tabs().count(); ++page) {
    w.tabs().setCurrentIndex(page);
    ProcessPending();
    const QString at =
        QString("%1, %2 x %3, page %4").arg(where).arg(w.width()).arg(w.height()).arg(page);
    const int checked = CheckTree(&w, &w, at);
    EXPECT_GT(checked, 20) << at.toStdString();  // the panel alone has more
    for (const QAbstractScrollArea* a : GrowingAreas(w)) {
      if (a->isVisible()) sizes[a] = a->size();
    }
  }
  return sizes;
}

// Rows shown whole in the table's viewport, without scrolling.
int WholeRows(const QTableView& view) {
  int rows = 0;
  for (int row = 0; row < view.model()->rowCount(); ++row) {
    const int top = view.rowViewportPosition(row);
    if (top >= 0 && top + view.rowHeight(row) <= view.viewport()->height()) ++rows;
  }
  return rows;
}

// Every cell of the table's visible rows holds its whole text: the column is at least as wide
// as the text with the cell's margins. Rows from `endRow` on are left out.
void CheckCellsWhole(const QTableView& view, const QString& where, int endRow = -1) {
  const QAbstractItemModel& m = *view.model();
  const QFontMetrics fm(view.font());
  const int top = view.rowAt(0);
  const int bottom = view.rowAt(view.viewport()->height() - 1);
  const int last =
      std::min(bottom < 0 ? m.rowCount() - 1 : bottom, endRow < 0 ? m.rowCount() - 1 : endRow - 1);
  ASSERT_GE(top, 0) << where.toStdString();
  for (int row = top; row <= last; ++row) {
    for (int column = 0; column < m.columnCount(); ++column) {
      const QString text = m.data(m.index(row, column), Qt::DisplayRole).toString();
      EXPECT_GE(view.columnWidth(column), fm.horizontalAdvance(text) + 4)
          << where.toStdString() << ", row " << row << ", column " << column << ": "
          << text.toStdString();
    }
  }
}

// The panel's table holds the widest texts, the interpretations those of its first register.
void FillWidest(DataTable& table) {
  DataTableModel& m = table.model();
  m.ShowBlock(40000, 3, false, std::vector<uint16_t>(125, 0xA5A5));
  m.SetRowFormat(0, {Modbus::DataType::INT64, Modbus::ByteOrder::LITTLE_ENDIAN_SWAP});
  m.SetRowFormat(4, {Modbus::DataType::FLOAT64, Modbus::ByteOrder::BIG_ENDIAN_SWAP});
  table.Refresh();
  table.view->selectRow(0);
}

// The room the data gets: whole table rows, and the interpretations of a register each with
// its whole value (the ASCII row, which spans them all, is the block's text in a tool tip).
void CheckDataRoom(MainWindow& w, int tableRows, bool everyInterpretation, const QString& where) {
  w.tabs().setCurrentIndex(MainWindow::kRegisterPage);
  w.registerTab().viewTabs->setCurrentIndex(0);
  ProcessPending();
  const DataTable& table = *w.registerTab().dataTable;
  SCOPED_TRACE(where.toStdString());
  EXPECT_GE(WholeRows(*table.view), tableRows);
  const QTableWidget& in = *table.interpretations;
  if (everyInterpretation) {
    EXPECT_EQ(WholeRows(in), in.rowCount());
  }
  EXPECT_FALSE(in.item(0, 0)->text().isEmpty());
  CheckCellsWhole(in, where + ", interpretations", in.rowCount() - 1);
}

TEST(Layout, EveryControlOfEveryPageFitsTheClientArea) {
  const QFont savedFont = QApplication::font();
  for (int points : {9, 10}) {
    QApplication::setFont(QFont("DejaVu Sans", points));
    for (bool english : {true, false}) {
      // The slave's row (listen address, allowed masters, read-only) with the TCP fields.
      for (const auto& [transport, role] : {std::pair{kIdTcp, kIdMaster},
                                            {kIdRtu, kIdMaster},
                                            {kIdRtuOverTcp, kIdMaster},
                                            {kIdTls, kIdMaster},
                                            {kIdTcp, kIdSlave},
                                            {kIdTls, kIdSlave}}) {
        const QString where = QString("%1 pt, %2, %3 %4")
                                  .arg(points)
                                  .arg(english ? "English" : "German")
                                  .arg(transport == kIdTcp   ? "TCP"
                                       : transport == kIdRtu ? "RTU"
                                       : transport == kIdTls ? "TLS"
                                                             : "RTU over TCP")
                                  .arg(role == kIdMaster ? "master" : "slave");
        SCOPED_TRACE(where.toStdString());
        TestWindow t(english);
        MainWindow& w = *t.window;
        t.Click(transport);
        t.Click(role);
        w.show();
        ProcessPending();
        EXPECT_EQ(w.size(), QSize(790, 840));
        const auto atStart = CheckEveryPage(w, where);
        // Twenty rows of data at the start size and every interpretation, ten at the minimum.
        FillWidest(*w.registerTab().dataTable);
        CheckDataRoom(w, 20, true, where + ", start");

        // The minimum is what the layout needs, and the start size is not below it.
        const QSize minimum = w.minimumSize();
        EXPECT_EQ(minimum, w.minimumSizeHint());
        EXPECT_LE(minimum.width(), 790);
        EXPECT_LE(minimum.height(), 840);
        // At 1.5x scaling the smallest window, with a title bar and a panel, fits a 1200-pixel
        // screen, which the fixed 790 x 840 did not.
        EXPECT_LE(minimum.height() * 3 / 2, 1200 - 80);
        w.resize(minimum);
        ProcessPending();
        EXPECT_EQ(w.size(), minimum);
        CheckEveryPage(w, where);
        CheckDataRoom(w, 10, false, where + ", minimum");
        // Each page of the Slave tab's editors (generators, faults, script and map, access).
        w.tabs().setCurrentIndex(MainWindow::kSlavePage);
        auto* editors = w.slaveTab().findChild<QTabWidget*>();
        ASSERT_NE(editors, nullptr);
        for (int page = 0; page < editors->count(); ++page) {
          editors->setCurrentIndex(page);
          ProcessPending();
          const QString at = where + QString(", slave editor %1").arg(page);
          CheckTree(&w, &w, at);
          // An editor page scrolls down, never sideways: its controls fit its width.
          if (auto* area = qobject_cast<QScrollArea*>(editors->widget(page))) {
            const QWidget* content = area->widget();
            EXPECT_LE(content->width(), area->viewport()->width()) << at.toStdString();
            EXPECT_GT(CheckTree(content, content, at), 2) << at.toStdString();
          }
        }
        editors->setCurrentIndex(0);
        // The data table full, 125 registers and then 2000 bits, and after a failed read.
        DataTable& table = *w.registerTab().dataTable;
        table.model().ShowBlock(0, 3, false, std::vector<uint16_t>(125, 0xFFFF));
        table.Refresh();
        CheckEveryPage(w, where + ", 125 registers");
        table.model().ShowBlock(0, 1, true, std::vector<uint16_t>(2000, 1));
        table.model().ShowFailure(
            Tr("Read failed – see the protocol log", "Lesen fehlgeschlagen – siehe Protokoll"));
        table.Refresh();
        CheckEveryPage(w, where + ", 2000 bits, failed");
        EXPECT_EQ(w.size(), minimum);
        // The recording button's longer text while recording needs no more room.
        w.tabs().setCurrentIndex(MainWindow::kStructuresPage);
        t.Click(kIdRecord);
        CheckEveryPage(w, where + ", recording");
        EXPECT_EQ(w.minimumSize(), minimum);
        EXPECT_EQ(w.size(), minimum);
        t.Click(kIdRecord);

        w.resize(1600, 1200);
        ProcessPending();
        ASSERT_EQ(w.size(), QSize(1600, 1200));
        const auto large = CheckEveryPage(w, where);
        ASSERT_EQ(large.size(), GrowingAreas(w).size());  // each was shown on its page
        for (const auto& [area, size] : large) {
          SCOPED_TRACE(area->metaObject()->className());
          const QSize before = atStart.at(area);
          EXPECT_GT(size.width(), before.width());
          EXPECT_GT(size.height(), before.height());
        }
      }
    }
  }
  QApplication::setFont(savedFont);
}

// The Settings dialog takes the size its layout asks for, and every control fits it.
TEST(Layout, EveryControlOfTheSettingsDialogFitsIt) {
  const QFont savedFont = QApplication::font();
  for (int points : {9, 10}) {
    QApplication::setFont(QFont("DejaVu Sans", points));
    for (bool english : {true, false}) {
      const QString where =
          QString("settings, %1 pt, %2").arg(points).arg(english ? "English" : "German");
      TestWindow t(english);
      SettingsDialog dialog(t.context, t.prompt, {}, t.window.get());
      dialog.show();
      ProcessPending();
      EXPECT_EQ(dialog.size(), dialog.minimumSize()) << where.toStdString();
      EXPECT_GE(dialog.width(), dialog.minimumSizeHint().width());
      EXPECT_GE(dialog.height(), dialog.minimumSizeHint().height());
      EXPECT_GT(CheckTree(&dialog, &dialog, where), 30) << where.toStdString();
      dialog.reject();
    }
  }
  QApplication::setFont(savedFont);
}

// The Slave tab's device dialog at its minimum size: every control of each page fits, with a
// file of records and an extended object shown.
TEST(Layout, EveryControlOfTheSlaveDeviceDialogFitsIt) {
  const QFont savedFont = QApplication::font();
  SlaveDevice device;
  device.objects[0x80] = std::string(244, 'W');
  device.files[65535] = std::vector<uint16_t>(10000, 0xFFFF);
  for (int points : {9, 10}) {
    QApplication::setFont(QFont("DejaVu Sans", points));
    for (bool english : {true, false}) {
      TestWindow t(english);
      SlaveDeviceDialog dialog(device, 255, t.prompt, t.window.get());
      dialog.show();
      ProcessPending();
      dialog.resize(dialog.minimumSize());
      ProcessPending();
      EXPECT_EQ(dialog.size(), dialog.minimumSizeHint());
      for (int page = 0; page < dialog.pages->count(); ++page) {
        dialog.pages->setCurrentIndex(page);
        ProcessPending();
        const QString where = QString("device dialog, %1 pt, %2, page %3")
                                  .arg(points)
                                  .arg(english ? "English" : "German")
                                  .arg(page);
        EXPECT_GT(CheckTree(&dialog, &dialog, where), 8) << where.toStdString();
      }
      dialog.reject();
    }
  }
  QApplication::setFont(savedFont);
}

// The detail dialog at the size it opens with: every control, the MQTT check box included, fits.
TEST(Layout, EveryControlOfTheDetailDialogFitsIt) {
  const QFont savedFont = QApplication::font();
  for (int points : {9, 10}) {
    QApplication::setFont(QFont("DejaVu Sans", points));
    for (bool english : {true, false}) {
      const QString where =
          QString("detail, %1 pt, %2").arg(points).arg(english ? "English" : "German");
      TestWindow t(english);
      DetailDialog dialog(Modbus::ModbusDetail{}, true, t.prompt, t.window.get());
      dialog.show();
      ProcessPending();
      EXPECT_GE(dialog.width(), dialog.minimumSizeHint().width());
      EXPECT_GE(dialog.height(), dialog.minimumSizeHint().height());
      EXPECT_GT(CheckTree(&dialog, &dialog, where), 15) << where.toStdString();
      EXPECT_TRUE(dialog.mqttWritableBox->isVisible()) << where.toStdString();
      dialog.reject();
    }
  }
  QApplication::setFont(savedFont);
}

}  // namespace

TEST(Layout, TheDataTablesShowEveryCellWhole) {
  for (bool english : {true, false}) {
    TestWindow t(english);
    MainWindow& w = *t.window;
    w.show();
    RegisterTab& tab = w.registerTab();
    PollViewWidget* view = tab.AddView();
    for (DataTable* table : {tab.dataTable, view->dataTable}) {
      // The widest texts: 64-bit values, their binary and a row marked as part of one.
      DataTableModel& m = table->model();
      m.ShowBlock(40000, 3, false, std::vector<uint16_t>(125, 0xA5A5));
      m.SetRowFormat(0, {Modbus::DataType::INT64, Modbus::ByteOrder::LITTLE_ENDIAN_SWAP});
      m.SetRowFormat(4, {Modbus::DataType::FLOAT64, Modbus::ByteOrder::BIG_ENDIAN_SWAP});
      DataTableModel::RowExtra named;
      named.alias = "Vorlauftemperatur Kessel 2";
      m.SetRowExtra(8, named);
      table->Refresh();
      table->view->selectRow(0);
    }
    for (const QSize size : {w.minimumSize(), QSize(790, 840), QSize(1600, 1200)}) {
      w.resize(size);
      for (int page : {0, 1}) {
        tab.viewTabs->setCurrentIndex(page);
        ProcessPending();
        const QString where = QString("%1, %2 x %3, view %4")
                                  .arg(english ? "English" : "German")
                                  .arg(size.width())
                                  .arg(size.height())
                                  .arg(page + 1);
        const DataTable* table = page == 0 ? tab.dataTable : view->dataTable;
        CheckCellsWhole(*table->view, where);
        CheckCellsWhole(*table->interpretations, where + ", interpretations",
                        table->interpretations->rowCount() - 1);
      }
    }
  }
}
