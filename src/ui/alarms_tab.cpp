// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/alarms_tab.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "text/language.hpp"
#include "ui/app_context.hpp"
#include "ui/command_ids.hpp"
#include "ui/local_time.hpp"
#include "ui/report_list.hpp"

namespace {

// Shows the alarm store as a read-only table with a count above it and command buttons below. The
// store holds the truth: a command changes the store first, then the table is rebuilt from a fresh
// snapshot and the count is read again. Row numbers double as event indexes, so the table must
// keep the snapshot's order and must not be sorted.
QTableWidgetItem* Cell(const QString& text) {
  auto* item = new QTableWidgetItem(text);
  item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
  return item;
}

}  // namespace

AlarmsTab::AlarmsTab(AppContext& context, QWidget* parent) : QWidget(parent), context_(context) {
  count_ = new QLabel(Tr("Unacknowledged: 0", "Unquittiert: 0"));

  // The column order here must match the column numbers Refresh fills.
  list_ = new QTableWidget(0, 5);
  list_->setHorizontalHeaderLabels({Tr("Time", "Zeit"), Tr("Type", "Typ"), "Detail",
                                    Tr("Message", "Nachricht"), Tr("Ack.", "Quitt.")});
  // The type texts are the longest fixed ones; a wide desktop font must not cut them off.
  SetUpReportList(*list_, {{70, nullptr},
                           {150, "Schwellenwert Warnung"},
                           {125, nullptr},
                           {310, nullptr},
                           {60, nullptr}});

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(WithId(new QPushButton(Tr("Acknowledge", "Quittieren")), kIdAlarmAcknowledge));
  buttons->addWidget(
      WithId(new QPushButton(Tr("Acknowledge All", "Alle quittieren")), kIdAlarmAcknowledgeAll));
  buttons->addWidget(WithId(new QPushButton(Tr("Clear List", "Liste leeren")), kIdAlarmClearList));
  buttons->addStretch(1);

  auto* page = new QVBoxLayout(this);
  page->addWidget(count_);
  // The stretch factor gives the table the spare height.
  page->addWidget(list_, 1);
  page->addLayout(buttons);
}

void AlarmsTab::Refresh() {
  // Events keep their place until Clear, so the selected row still names the same event.
  const int selected = FirstSelectedRow(list_);
  // The loop works on this local copy, so row count and contents agree even if an alarm arrives
  // meanwhile.
  const std::vector<Modbus::AlarmEvent> events = context_.alarms.Snapshot();
  // Holds back repainting until the rows and the selection are in place.
  list_->setUpdatesEnabled(false);
  // Deletes the old cells but keeps the header texts.
  list_->clearContents();
  list_->setRowCount(static_cast<int>(events.size()));
  for (int row = 0; row < static_cast<int>(events.size()); ++row) {
    const Modbus::AlarmEvent& e = events[static_cast<size_t>(row)];
    list_->setItem(row, 0, Cell(LocalTimeOfDay(e.timestamp, false)));
    list_->setItem(row, 1, Cell(AlarmTypeText(e.type)));
    list_->setItem(row, 2, Cell(QString::fromStdString(e.detailName)));
    list_->setItem(row, 3, Cell(QString::fromStdString(e.message)));
    list_->setItem(row, 4, Cell(e.acknowledged ? Tr("Yes", "Ja") : Tr("No", "Nein")));
  }
  // After Clear, or with nothing selected before, the old row does not exist and no row is
  // selected.
  if (selected >= 0 && selected < list_->rowCount()) list_->selectRow(selected);
  list_->setUpdatesEnabled(true);
  UpdateCount();
}

void AlarmsTab::UpdateCount() {
  // Asks the store rather than the table, so the count can be updated without a rebuild.
  count_->setText(Tr("Unacknowledged: ", "Unquittiert: ") +
                  QString::number(context_.alarms.UnacknowledgedCount()));
}

void AlarmsTab::OnCommand(int id) {
  switch (id) {
    case kIdAlarmAcknowledge: {
      const int row = FirstSelectedRow(list_);
      // Without a selection nothing changes, so the rebuild is skipped too.
      if (row < 0) return;
      context_.alarms.Acknowledge(row);
      break;
    }
    case kIdAlarmAcknowledgeAll:
      context_.alarms.AcknowledgeAll();
      break;
    case kIdAlarmClearList:
      context_.alarms.Clear();
      break;
    default:
      // An id that belongs to another page must not cause a rebuild.
      return;
  }
  Refresh();
}
