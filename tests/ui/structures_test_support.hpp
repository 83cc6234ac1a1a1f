// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QAbstractButton>
#include <QDialog>
#include <QPushButton>
#include <QStringList>
#include <QTableWidget>

#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>

#include "test_window.hpp"
#include "ui/detail_dialog.hpp"
#include "ui/structures_tab.hpp"

// Helpers of the Structures tab and detail dialog tests.

// Readable failure messages for texts.
inline void PrintTo(const QString& text, std::ostream* os) {
  *os << '"' << text.toStdString() << '"';
}

inline QStringList RowCells(const QTableWidget* list, int row) {
  QStringList cells;
  for (int c = 0; c < list->columnCount(); ++c) cells << list->item(row, c)->text();
  return cells;
}

inline QStringList Column(const QTableWidget* list, int column) {
  QStringList cells;
  for (int r = 0; r < list->rowCount(); ++r) cells << list->item(r, column)->text();
  return cells;
}

inline std::string FileText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A scripted user of the detail dialog: fills it, then presses OK; returns what exec would.
inline std::function<int(QDialog&)> FillDetailAndOk(std::function<void(DetailDialog&)> fill) {
  return [fill = std::move(fill)](QDialog& dialog) {
    auto& d = dynamic_cast<DetailDialog&>(dialog);
    fill(d);
    d.okButton->click();
    return d.result();
  };
}

// The Structures page of a shown window, with its page selected (focus needs it visible).
inline StructuresTab& ShowStructures(TestWindow& t) {
  t.window->show();
  t.window->tabs().setCurrentIndex(MainWindow::kStructuresPage);
  ProcessPending();
  return t.window->structuresTab();
}
