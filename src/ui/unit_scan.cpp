// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/unit_scan.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <mutex>

#include "engine/modbus_connection.hpp"
#include "text/language.hpp"
#include "ui/edit_fields.hpp"

namespace {

// What the scan connection's callbacks saw of the last request, read by the job that sent it.
struct LastAnswer {
  // Guards the exception code, which the trace callback writes and the job clears and reads.
  std::mutex mutex;
  int exception = 0;  // the exception code of the last answer; 0 for none
};

}  // namespace

UnitScanPanel::UnitScanPanel(Submit submit, QWidget* parent)
    : QWidget(parent),
      fromEdit(DigitsOnly(new QLineEdit("1"))),
      toEdit(DigitsOnly(new QLineEdit("247"))),
      timeoutEdit(DigitsOnly(new QLineEdit("500"))),
      scanButton(new QPushButton(Tr("Scan", "Suchen"))),
      cancelButton(new QPushButton(Tr("Cancel", "Abbrechen"))),
      progress(new QProgressBar),
      found(new QListWidget),
      submit_(std::move(submit)) {
  fromEdit->setMaximumWidth(50);
  toEdit->setMaximumWidth(50);
  timeoutEdit->setMaximumWidth(60);
  cancelButton->setEnabled(false);
  connect(scanButton, &QPushButton::clicked, this, [this] {
    ConnectionSettings settings;
    uint16_t address = 0;
    // Without a currentLink function, or when it returns false, the click starts nothing.
    if (currentLink && currentLink(settings, address)) StartScan(settings, address);
  });
  connect(cancelButton, &QPushButton::clicked, this, [this] { Cancel(); });
  auto* row = new QHBoxLayout;
  row->addWidget(new QLabel(Tr("Units from", "Units von")));
  row->addWidget(fromEdit);
  row->addWidget(new QLabel(Tr("to", "bis")));
  row->addWidget(toEdit);
  row->addWidget(new QLabel(Tr("Time-out (ms):", "Zeitlimit (ms):")));
  row->addWidget(timeoutEdit);
  row->addWidget(scanButton);
  row->addWidget(cancelButton);
  row->addStretch();
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(row);
  layout->addWidget(progress);
  layout->addWidget(found, 1);
}

UnitScanPanel::~UnitScanPanel() {
  // Jobs still queued hold their own shared pointers to the flag and the connection, and none to
  // the panel, so they can outlive it; the flag makes them return without asking.
  if (cancelled_) cancelled_->store(true);
  if (connection_) connection_->Disconnect();
}

bool UnitScanPanel::StartScan(const ConnectionSettings& settings, uint16_t address) {
  if (scanning_) return false;
  const int64_t first = IntegerOrZero(*fromEdit);
  const int64_t last = IntegerOrZero(*toEdit);
  // Compared in 64 bits before narrowing to int, so a very large entry cannot wrap into the valid
  // range.
  if (first < 0 || last > 255 || first > last) {
    Finish(Tr("The units must lie within 0..255, the first not above the last.",
              "Die Units müssen in 0..255 liegen, die erste nicht über der letzten."));
    return false;
  }
  first_ = static_cast<int>(first);
  last_ = static_cast<int>(last);
  answered_ = 0;
  found->clear();
  progress->setRange(0, last_ - first_ + 1);
  progress->setValue(0);
  scanning_ = true;
  scanButton->setEnabled(false);
  cancelButton->setEnabled(true);
  // Each scan gets a new flag and connection. Jobs left over from a cancelled scan keep their old
  // flag, which stays set.
  cancelled_ = std::make_shared<std::atomic<bool>>(false);
  connection_ = std::make_shared<ModbusConnection>();
  auto answer = std::make_shared<LastAnswer>();
  connection_->traceCallback = [answer](const Modbus::TraceFrame& frame) {
    std::lock_guard lock(answer->mutex);
    // In a Modbus TCP frame seven header bytes and the function code come first, so the exception
    // code is the byte at index 8. A normal answer stores 0.
    answer->exception = frame.isException && frame.response.size() > 8 ? frame.response[8] : 0;
  };
  ConnectionSettings link = settings;
  link.role = ConnectionSettings::Master;
  // Without retries an absent unit costs one time-out instead of several.
  link.retries = 0;
  link.responseTimeoutMs =
      static_cast<int>(std::clamp<int64_t>(IntegerOrZero(*timeoutEdit), 20, 10000));
  // One job per unit, all submitted at once. They rely on running in order, as only the first one
  // connects.
  for (int unit = first_; unit <= last_; ++unit) {
    submit_([c = connection_, cancelled = cancelled_, answer, link, address, unit,
             connect = unit == first_] {
      RequestResult r;
      r.kind = RequestResult::ViewScan;
      r.unit = static_cast<uint8_t>(unit);
      if (cancelled->load()) return r;  // text empty, ok false: skipped
      if (connect && !c->Connect(link)) {
        // The remaining jobs then skip themselves, and the text tells ShowResult() why the scan
        // ended.
        cancelled->store(true);
        r.text = "connect";
        return r;
      }
      {
        // Clears the previous unit's code, which a time-out would otherwise report again. The lock
        // is released before Read(), because the trace callback takes the same mutex.
        std::lock_guard lock(answer->mutex);
        answer->exception = 0;
      }
      std::vector<uint16_t> registers;
      r.ok = c->Read(Modbus::FunctionCode::ReadHoldingRegisters, r.unit, address, 1, registers);
      if (!registers.empty()) r.registers = registers;
      std::lock_guard lock(answer->mutex);
      // The result's address field carries the exception code to ShowResult(), not a register
      // address.
      r.address = static_cast<uint16_t>(answer->exception);
      r.text = "asked";
      return r;
    });
  }
  return true;
}

void UnitScanPanel::Cancel() {
  if (!scanning_) return;
  // Set before Finish() disconnects, so that jobs still waiting do not use the closed connection.
  cancelled_->store(true);
  Finish(QString(Tr("Cancelled: %1 unit(s) answered.", "Abgebrochen: %1 Unit(s) antworteten."))
             .arg(answered_));
}

// Also reached from StartScan() when the range is refused, possibly before any connection exists,
// hence the test below.
void UnitScanPanel::Finish(const QString& text) {
  scanning_ = false;
  scanButton->setEnabled(true);
  cancelButton->setEnabled(false);
  progress->setFormat(text);
  progress->setToolTip(text);
  if (connection_) connection_->Disconnect();
}

void UnitScanPanel::ShowResult(const RequestResult& r) {
  // Results that arrive after the scan has ended are dropped, so they cannot change its final
  // text.
  if (!scanning_) return;
  if (r.text == "connect") {
    Finish(Tr("The scan could not connect.", "Die Suche konnte nicht verbinden."));
    return;
  }
  if (r.text.empty()) return;  // skipped after a cancel
  const int exception = r.address;
  // A refusal such as exception 2 still proves a unit is there. Neither data nor an exception code
  // means it did not answer.
  const bool present = r.ok || (exception != 0 && exception != 0x0A && exception != 0x0B);
  if (present) {
    ++answered_;
    const QString value = r.ok && !r.registers.empty()
                              ? QString::number(r.registers[0])
                              : QString(Tr("exception %1", "Ausnahme %1")).arg(exception);
    found->addItem(QString("Unit %1: %2").arg(r.unit).arg(value));
  }
  // In a scan from unit 10, the result of unit 12 sets the bar to 3.
  progress->setValue(r.unit - first_ + 1);
  progress->setFormat("%v / %m");
  // The last unit's result closes the scan whether or not that unit answered.
  if (r.unit == last_) {
    Finish(QString(Tr("Done: %1 unit(s) answered.", "Fertig: %1 Unit(s) antworteten."))
               .arg(answered_));
  }
}
