// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/diagnostics_tab.hpp"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <filesystem>

#include "diagnostics/pcap_export.hpp"
#include "text/language.hpp"
#include "ui/app_context.hpp"
#include "ui/command_ids.hpp"
#include "ui/prompt.hpp"
#include "ui/report_list.hpp"
#include "ui/trace_table_model.hpp"

DiagnosticsTab::DiagnosticsTab(AppContext& context, Prompt& prompt, QWidget* parent)
    : QWidget(parent), context_(context), prompt_(prompt) {
  statistics_ = WithId(new QLabel(Tr("No Data.", "Keine Daten.")), kIdTraceStatistics);
  statistics_->setTextInteractionFlags(Qt::TextSelectableByMouse);

  model_ = new TraceTableModel(this);
  list_ = WithId(new QTableView, kIdTraceList);
  list_->setModel(model_);
  // The widths of a report list; a wider desktop font widens them to the longest text the
  // column holds, so that times and names are not cut off.
  const int* w = TraceTableModel::kColumnWidths;
  SetUpReportList(*list_, {{w[0], "00:00:00.000"},
                           {w[1], Tr("Master", "Rolle")},
                           {w[2], "255.255.255.255:65535"},
                           {w[3], "Unit-ID"},
                           {w[4], "FC 23 (0x17) Read/Write Multiple Registers"},
                           {w[5], "Lat (ms)"},
                           {w[6], Tr("Cancelled", "Abgebrochen")}});
  // A wider window gives the room to the status column.
  list_->horizontalHeader()->setStretchLastSection(true);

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
  // pcapng first: Wireshark decodes it with no settings, while the classic form of a device on
  // another port than 502 needs "Decode As".
  constexpr size_t kPcapType = 1;  // the second entry of the file-type list
  const std::vector<Prompt::FileFilter> filters = {
      {Tr("pcapng (decodes without settings)", "pcapng (ohne Einstellungen lesbar)"), "*.pcapng"},
      {Tr("PCAP files", "PCAP-Dateien"), "*.pcap"}};
  const Prompt::SaveChoice choice = prompt_.SaveFileAs(owner, filters, "pcapng");
  if (choice.path.isEmpty()) return;
  // The classic type chosen, or a name ending in .pcap, asks for the classic form.
  const std::filesystem::path path = PathOf(choice.path);
  const bool classic = choice.filter == kPcapType ||
                       QFileInfo(choice.path).suffix().compare("pcap", Qt::CaseInsensitive) == 0;
  const CaptureFormat format = classic ? CaptureFormat::Pcap : CaptureFormat::Pcapng;
  if (ExportCaptureFile(context_.traceLog, path, format)) {
    prompt_.Message(
        owner,
        Tr("PCAP exported (Wireshark compatible).", "PCAP exportiert (Wireshark-kompatibel)."),
        "OK", Prompt::Icon::None, Prompt::Buttons::Ok);
    return;
  }
  prompt_.Message(owner, Tr("PCAP export failed.", "PCAP-Export fehlgeschlagen."),
                  Tr("Error", "Fehler"), Prompt::Icon::Error, Prompt::Buttons::Ok);
}
