#include "ui/diagnostics_tab.hpp"

#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>

#include "diagnostics/pcap_export.hpp"
#include "text/language.hpp"
#include "ui/app_context.hpp"
#include "ui/command_ids.hpp"
#include "ui/prompt.hpp"
#include "ui/trace_table_model.hpp"

DiagnosticsTab::DiagnosticsTab(AppContext& context, Prompt& prompt, QWidget* parent)
    : QWidget(parent), context_(context), prompt_(prompt) {
  statistics_ = WithId(new QLabel(Tr("No Data.", "Keine Daten.")), kIdTraceStatistics);
  statistics_->setTextInteractionFlags(Qt::TextSelectableByMouse);

  model_ = new TraceTableModel(this);
  list_ = WithId(new QTableView, kIdTraceList);
  list_->setModel(model_);
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setShowGrid(true);
  list_->setWordWrap(false);
  list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list_->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  list_->setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
  // No row headers, as in a report list; fixed row heights keep a million rows cheap.
  list_->verticalHeader()->hide();
  list_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  list_->verticalHeader()->setDefaultSectionSize(list_->fontMetrics().height() + 6);
  QHeaderView* header = list_->horizontalHeader();
  header->setHighlightSections(false);
  header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  header->setStretchLastSection(false);
  // The widths are the least each column gets; a wider desktop font widens them to the longest
  // text the column holds, so that times and names are not cut off.
  const char* widest[TraceTableModel::kColumnCount] = {
      "-0000000000000", "255.255.255.255:65535",      "Unit-ID", "FC23 Read/Write Multiple Regs",
      "Lat (ms)",       Tr("Exception", "CRC-Fehler")};
  for (int c = 0; c < TraceTableModel::kColumnCount; ++c) {
    header->resizeSection(c, std::max(TraceTableModel::kColumnWidths[c],
                                      list_->fontMetrics().horizontalAdvance(widest[c]) + 14));
  }

  auto* clear = WithId(new QPushButton(Tr("Clear", "Leeren")), kIdTraceClear);
  auto* exportPcap =
      WithId(new QPushButton(Tr("Export PCAP", "PCAP exportieren")), kIdTraceExportPcap);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(clear);
  buttons->addWidget(exportPcap);
  buttons->addStretch(1);

  auto* page = new QVBoxLayout(this);
  page->addWidget(statistics_);
  page->addWidget(list_, 1);
  page->addLayout(buttons);

  timer_ = new QTimer(this);
  timer_->setSingleShot(true);
  timer_->setInterval(kRefreshIntervalMs);
  connect(timer_, &QTimer::timeout, this, [this] { OnTimer(); });
}

void DiagnosticsTab::Refresh() {
  if (timer_->isActive()) {
    pending_ = true;
    return;
  }
  UpdateNow();
  timer_->start();
}

void DiagnosticsTab::OnTimer() {
  if (!pending_) return;
  UpdateNow();
  timer_->start();
}

void DiagnosticsTab::UpdateNow() {
  pending_ = false;
  model_->Update(context_.traceLog);
  statistics_->setText(QString::fromUtf8(StatisticsText(model_->Stats())));
  if (showTop_) {
    list_->scrollToTop();
    showTop_ = false;
  }
}

void DiagnosticsTab::hideEvent(QHideEvent* event) {
  // The next showing starts from a fresh look at the log, at once and from the top.
  timer_->stop();
  pending_ = false;
  showTop_ = true;
  QWidget::hideEvent(event);
}

void DiagnosticsTab::OnCommand(int id) {
  if (id == kIdTraceClear) ClearLog();
  if (id == kIdTraceExportPcap) ExportPcap();
}

void DiagnosticsTab::ClearLog() {
  context_.traceLog.Clear();
  showTop_ = true;
  UpdateNow();
}

void DiagnosticsTab::ExportPcap() {
  QWidget* owner = window();
  const QString path = prompt_.SaveFileName(owner, {{"PCAP-Dateien", "*.pcap"}}, "pcap");
  if (path.isEmpty()) return;
  if (ExportPcapFile(context_.traceLog,
                     std::filesystem::path(QFile::encodeName(path).toStdString()))) {
    prompt_.Message(
        owner,
        Tr("PCAP exported (Wireshark compatible).", "PCAP exportiert (Wireshark-kompatibel)."),
        "OK", Prompt::Icon::None, Prompt::Buttons::Ok);
    return;
  }
  prompt_.Message(owner, Tr("PCAP export failed.", "PCAP-Export fehlgeschlagen."),
                  Tr("Error", "Fehler"), Prompt::Icon::Error, Prompt::Buttons::Ok);
}
