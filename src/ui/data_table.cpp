// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/data_table.hpp"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QSplitter>
#include <QTableView>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <iterator>

#include "model/interpretations.hpp"
#include "text/language.hpp"
#include "ui/command_ids.hpp"

using Modbus::ByteOrder;
using Modbus::DataType;

namespace {

constexpr int kAsciiRow = static_cast<int>(std::size(kInterpretedTypes));
const char* const kOrderNames[] = {"Big Endian", "Little Endian", "Big Endian Swap",
                                   "Little Endian Swap"};
// The byte order's letters beside its name: where the bytes A (highest) to D land.
const char* const kOrderHeaders[] = {"Big Endian\nABCD", "Little Endian\nDCBA",
                                     "Big Endian Swap\nBADC", "Little Endian Swap\nCDAB"};

QTableWidget* InterpretationsTable() {
  auto* table = new QTableWidget(kAsciiRow + 1, 4);
  QStringList rows;
  for (DataType type : kInterpretedTypes) rows << DataTypeName(type);
  rows << "ASCII";
  table->setVerticalHeaderLabels(rows);
  QStringList columns;
  for (const char* name : kOrderHeaders) columns << name;
  table->setHorizontalHeaderLabels(columns);
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table->setSpan(kAsciiRow, 0, 1, 4);
  table->verticalHeader()->setDefaultSectionSize(table->fontMetrics().height() + 4);
  table->setWordWrap(false);
  table->setTextElideMode(Qt::ElideNone);
  for (int r = 0; r <= kAsciiRow; ++r) {
    for (int c = 0; c < 4; ++c) table->setItem(r, c, new QTableWidgetItem);
  }
  return table;
}

// A one-line label that asks for no width: a text longer than its room ends in "…", and the
// whole text is its tool tip.
class ElidedLabel : public QLabel {
 public:
  QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }
  QSize sizeHint() const override { return {0, QLabel::sizeHint().height()}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    // Shortened at each paint, so text() keeps the full string and a resize needs no extra
    // handling.
    const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width());
    painter.drawText(contentsRect(), Qt::AlignLeft | Qt::AlignVCenter, shown);
  }
};

}  // namespace

DataTable::DataTable(QWidget* parent)
    : QWidget(parent),
      view(new QTableView),
      interpretations(InterpretationsTable()),
      failureLabel(new ElidedLabel),
      copyButton(WithId(new QPushButton(Tr("Copy", "Kopieren")), kIdTableCopy)),
      exportButton(WithId(new QPushButton(Tr("Export CSV", "CSV exportieren")), kIdTableExportCsv)),
      model_(new DataTableModel(this)) {
  view->setModel(model_);
  view->setSelectionBehavior(QAbstractItemView::SelectRows);
  view->setSelectionMode(QAbstractItemView::ExtendedSelection);
  view->setContextMenuPolicy(Qt::CustomContextMenu);
  view->verticalHeader()->hide();
  // Dense rows: the table is read as a list of registers, twenty of them at the start size.
  view->verticalHeader()->setDefaultSectionSize(view->fontMetrics().height() + 4);
  view->horizontalHeader()->setStretchLastSection(true);
  view->setWordWrap(false);
  failureLabel->setStyleSheet("color: #a00000;");

  connect(view, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { ShowContextMenu(at); });
  connect(view->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this] { ShowInterpretations(); });
  connect(model_, &QAbstractItemModel::modelReset, this, [this] {
    // The view's selection model is kept across a reset; only the current row is gone.
    ShowInterpretations();
  });
  connect(interpretations, &QTableWidget::cellDoubleClicked, this,
          [this](int row, int column) { UseInterpretation(row, column); });
  view->installEventFilter(this);
  interpretations->installEventFilter(this);

  auto* buttons = new QVBoxLayout;
  buttons->addWidget(copyButton);
  buttons->addWidget(exportButton);
  buttons->addStretch();
  auto* left = new QWidget;
  auto* row = new QHBoxLayout(left);
  row->setContentsMargins(0, 0, 0, 0);
  row->addWidget(view, 1);
  row->addLayout(buttons);

  auto* box = new QGroupBox(Tr("Interpretations", "Interpretationen"));
  auto* boxLayout = new QVBoxLayout(box);
  boxLayout->setContentsMargins(4, 0, 4, 2);
  boxLayout->addWidget(interpretations);
  // The interpretations' columns hold whole values and scroll; the engineer can widen them.
  auto* split = new QSplitter(Qt::Horizontal);
  split->addWidget(left);
  split->addWidget(box);
  split->setStretchFactor(0, 3);
  split->setStretchFactor(1, 2);
  split->setCollapsible(0, false);
  split->setCollapsible(1, false);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(split, 1);
}

bool DataTable::eventFilter(QObject* watched, QEvent* event) {
  const bool press = event->type() == QEvent::KeyPress;
  if (!press && event->type() != QEvent::ShortcutOverride) return false;
  // Both event types that get this far are delivered as QKeyEvent, which makes the cast valid.
  if (!static_cast<QKeyEvent*>(event)->matches(QKeySequence::Copy)) return false;
  if (!press) {  // claims the keys before a window shortcut could take them
    event->accept();
    return true;
  }
  if (watched == view) CopyRows();
  if (watched == interpretations) CopyInterpretations();
  // The key press is consumed because an item view answers the copy keys itself by putting the
  // current cell on the clipboard, which would replace the text just copied.
  return true;
}

void DataTable::Refresh() {
  failureLabel->setText(model_->failure());
  failureLabel->setToolTip(model_->failure());
  ShowInterpretations();
  // Each column as wide as its widest text in view, so that no value is cut; the last one
  // takes what is left. A table out of sight (a view in another tab) is sized when shown.
  if (view->isVisible()) {
    view->resizeColumnsToContents();
  } else {
    sizePending_ = true;
  }
}

void DataTable::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!sizePending_) return;
  sizePending_ = false;
  view->resizeColumnsToContents();
}

int DataTable::CurrentRow() const {
  const QModelIndex current = view->selectionModel()->currentIndex();
  return current.isValid() ? current.row() : -1;
}

std::vector<int> DataTable::SelectedRows() const {
  std::vector<int> rows;
  for (const QModelIndex& index : view->selectionModel()->selectedRows()) {
    rows.push_back(index.row());
  }
  // The selection model does not promise rows in table order, for example after Ctrl+clicks from
  // bottom to top.
  std::sort(rows.begin(), rows.end());
  return rows;
}

void DataTable::CopyRows() {
  QApplication::clipboard()->setText(model_->TabSeparated(SelectedRows()));
}

void DataTable::CopyInterpretations() {
  // The selected cells, rows by line and cells by tab, as a spreadsheet takes them.
  QModelIndexList cells = interpretations->selectionModel()->selectedIndexes();
  // QModelIndex compares by row first and then by column, which puts the cells in reading order.
  std::sort(cells.begin(), cells.end());
  QString text;
  int lastRow = -1;
  for (const QModelIndex& cell : cells) {
    // -1 marks the first cell, which gets no separator. Cells (0,1), (0,2) and (2,1) give "a",
    // tab, "b", newline, "c"; unselected cells between them leave no gap.
    if (lastRow != -1) text += cell.row() == lastRow ? '\t' : '\n';
    text += cell.data().toString();
    lastRow = cell.row();
  }
  QApplication::clipboard()->setText(text);
}

void DataTable::ShowInterpretations() {
  const int row = CurrentRow();
  const bool registers = !model_->bits() && row >= 0 && row < model_->rowCount();
  const std::span<const uint16_t> block = model_->values();
  for (int t = 0; t < kAsciiRow; ++t) {
    for (int o = 0; o < 4; ++o) {
      const std::string text = registers ? InterpretationText(block, static_cast<size_t>(row),
                                                              kInterpretedTypes[t], kByteOrders[o])
                                         : std::string();
      QTableWidgetItem* item = interpretations->item(t, o);
      item->setText(QString::fromStdString(text));
      item->setToolTip(item->text());  // the whole value, whatever the column leaves of it
    }
  }
  // Each column as wide as its widest value (a scroll bar rather than a cut number), measured
  // before the ASCII row, which spans all four and holds the whole block.
  QTableWidgetItem* ascii = interpretations->item(kAsciiRow, 0);
  ascii->setText(QString());
  interpretations->resizeColumnsToContents();
  ascii->setText(model_->bits() ? QString() : QString::fromStdString(BlockAscii(block)));
  ascii->setToolTip(ascii->text());
}

void DataTable::UseInterpretation(int row, int column) {
  const int target = CurrentRow();
  // The ASCII row is no type to choose, and ruling it out also keeps the index into
  // kInterpretedTypes in range. A double-click in column 2 picks kByteOrders[2] together with the
  // type of its row.
  if (row >= kAsciiRow || column < 0 || column >= 4 || target < 0 || model_->bits()) return;
  model_->SetRowFormat(target, {kInterpretedTypes[row], kByteOrders[column]});
}

void DataTable::ShowContextMenu(const QPoint& at) {
  // The position is in viewport coordinates, as indexAt() expects and as mapToGlobal() gets it
  // below. The format entries act on the row under the pointer, which need not be the current row.
  const QModelIndex index = view->indexAt(at);
  QMenu menu(this);
  if (index.isValid() && !model_->bits()) {
    const int row = index.row();
    const DataTableModel::RowFormat current = model_->FormatOf(row);
    QMenu* types = menu.addMenu(Tr("Data Type", "Datentyp"));
    // Counts from 0 to RAW, so a type numbered after RAW would not be offered.
    for (int t = 0; t <= static_cast<int>(DataType::RAW); ++t) {
      const auto type = static_cast<DataType>(t);
      QAction* action = types->addAction(DataTypeName(type));
      action->setCheckable(true);
      action->setChecked(type == current.type);
      // Row and type are captured by value, because the loop has ended when the action fires. The
      // byte order is read from the model at that moment, so only the type changes.
      connect(action, &QAction::triggered, this, [this, row, type] {
        model_->SetRowFormat(row, {type, model_->FormatOf(row).order});
      });
    }
    QMenu* orders = menu.addMenu("Byteorder");
    for (int o = 0; o < 4; ++o) {
      const ByteOrder order = kByteOrders[o];
      QAction* action = orders->addAction(kOrderNames[o]);
      action->setCheckable(true);
      action->setChecked(order == current.order);
      connect(action, &QAction::triggered, this, [this, row, order] {
        model_->SetRowFormat(row, {model_->FormatOf(row).type, order});
      });
    }
    menu.addSeparator();
  }
  connect(menu.addAction(Tr("Copy", "Kopieren")), &QAction::triggered, this,
          [this] { CopyRows(); });
  // exec() returns only after the menu has closed, so the menu can live on the stack while its
  // actions are in use.
  menu.exec(view->viewport()->mapToGlobal(at));
}
