// SPDX-License-Identifier: GPL-3.0-or-later
// The Register tab's poll views: the tabs that hold them, adding and closing views, their
// results and request results, the recent connections, and the unit scan's window.
#include <QComboBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "engine/modbus_connection.hpp"
#include "settings/app_settings.hpp"
#include "text/language.hpp"
#include "ui/connection_panel.hpp"
#include "ui/data_table.hpp"
#include "ui/edit_fields.hpp"
#include "ui/event_poster.hpp"
#include "ui/log_box.hpp"
#include "ui/poll_view.hpp"
#include "ui/prompt.hpp"
#include "ui/register_tab.hpp"
#include "ui/unit_scan.hpp"

// Sets up the tab widget that holds the poll views, together with the unit scan's window. Tab 0 is
// a fixed page, and poll views sit from index 1 on, a rule that adding, closing and listing them
// all rely on. Each view gets a number when it is added, and results find their view by that
// number, so one closed in the meantime is simply not found. The connections used last are shared
// through the settings and handed to every view whenever they change. Stopping leaves the views in
// place, while closing deletes them.
QWidget* RegisterTab::BuildViews() {
  viewTabs->setDocumentMode(true);
  auto* corner = new QWidget;
  auto* cornerRow = new QHBoxLayout(corner);
  cornerRow->setContentsMargins(0, 0, 0, 0);
  cornerRow->addWidget(addViewButton);
  cornerRow->addWidget(closeViewButton);
  cornerRow->addWidget(scanButton);
  viewTabs->setCornerWidget(corner, Qt::TopRightCorner);
  connect(addViewButton, &QPushButton::clicked, this, [this] { AddView(); });
  // The cast gives null when the current tab is not a poll view, so nothing is closed then.
  connect(closeViewButton, &QPushButton::clicked, this, [this] {
    if (auto* view = dynamic_cast<PollViewWidget*>(viewTabs->currentWidget())) CloseView(view);
  });
  connect(viewTabs, &QTabWidget::currentChanged, this,
          [this](int index) { closeViewButton->setEnabled(index > 0); });
  // No view is current at this point, and the signal above enables the button once one is.
  closeViewButton->setEnabled(false);

  // The unit scan is a window of its own, like the Device panel.
  auto* scanWindow = new QDialog(this);
  scanWindow->setWindowTitle(Tr("Unit scan", "Unit-Suche"));
  auto* scanLayout = new QVBoxLayout(scanWindow);
  scanPanel = new UnitScanPanel(submit_);
  scanLayout->addWidget(scanPanel);
  // The scan panel calls this to learn which link to use. False means there is none, and the
  // status line then says why.
  scanPanel->currentLink = [this](ConnectionSettings& settings, uint16_t& address) {
    if (!panel_.connected() || !panel_.MasterChosen()) {
      panel_.SetStatus(Tr("Connect as master first: the scan asks on the panel's link.",
                          "Erst als Master verbinden: die Suche fragt auf der Verbindung des "
                          "Panels."));
      return false;
    }
    // The scan gets a copy of the settings the panel's connection was last opened with, not what
    // its fields show now.
    settings = connection_.LastSettings();
    address = 0;
    std::string error;
    // The start field is read as a holding register address whichever read function is chosen. The
    // result is not checked, so an unreadable start does not keep the scan from running.
    ParseAddress(readStartEdit->text().toStdString(), Notation(),
                 Modbus::CodeByte(Modbus::FunctionCode::ReadHoldingRegisters), address, error);
    return true;
  };
  // The window is shown without blocking, so the Register tab stays usable during a scan.
  connect(scanButton, &QPushButton::clicked, scanWindow, &QWidget::show);
  return viewTabs;
}

// Creates a view, connects it to the tab and makes it current. A null config gives a view with its
// own starting values. Ids only count up, so a new view does not take over results still under way
// for a closed one.
PollViewWidget* RegisterTab::AddView(const PollView* config) {
  const int id = nextViewId_++;
  auto* view = new PollViewWidget(
      id, *viewLinks, poster_, submit_, prepareView,
      [this](const QString& line) { AppendLog(line + "\r\n"); }, Notation());
  view->SetRecentConnections(settings_.recent_connections);
  view->onConnected = [this](const RecentConnection& place) { RememberConnection(place); };
  view->chooseCsvFile = [this] {
    return prompt_.SaveFileName(window(), {{Tr("CSV files", "CSV-Dateien"), "*.csv"}}, "csv");
  };
  // Applied before the tab is added, so that Title() already names the configured place.
  if (config != nullptr) view->Apply(*config);
  const int index = viewTabs->addTab(view, view->Title());
  // The tab index is looked up at each change, because closing another view shifts it. With the
  // view as context, the connection ends when the view is deleted.
  connect(view->addressBox, &QComboBox::currentTextChanged, view,
          [this, view] { viewTabs->setTabText(viewTabs->indexOf(view), view->Title()); });
  viewTabs->setCurrentIndex(index);
  return view;
}

void RegisterTab::CloseView(PollViewWidget* view) {
  const int index = viewTabs->indexOf(view);
  // Index -1 means the view is not in the tabs, and 0 is the fixed first page, which must stay.
  if (index <= 0) return;
  // Removing the tab does not delete its widget, hence the delete that follows.
  viewTabs->removeTab(index);
  delete view;  // stops its poll and closes its connection
}

void RegisterTab::CloseAllViews() {
  // Views() returns a list of its own, so removing tabs inside the loop does not disturb it.
  for (PollViewWidget* view : Views()) CloseView(view);
}

std::vector<PollViewWidget*> RegisterTab::Views() const {
  std::vector<PollViewWidget*> views;
  // Starts at 1 to pass over the fixed first page. The order is that of the tabs.
  for (int i = 1; i < viewTabs->count(); ++i) {
    if (auto* view = dynamic_cast<PollViewWidget*>(viewTabs->widget(i))) views.push_back(view);
  }
  return views;
}

PollViewWidget* RegisterTab::ViewById(int id) const {
  for (PollViewWidget* view : Views()) {
    if (view->id() == id) return view;
  }
  return nullptr;
}

// A view's results carry kSourceBase plus its id, so view 3 arrives as kSourceBase + 3. Results of
// a view closed since then are dropped.
void RegisterTab::ShowViewResults(int source, const std::vector<Modbus::PollingResult>& results) {
  if (PollViewWidget* view = ViewById(source - PollViewWidget::kSourceBase)) {
    view->ShowPollResults(results);
  }
}

// The scan is cancelled too, as it sends requests of its own besides the views' polls.
void RegisterTab::StopViews() {
  if (scanPanel != nullptr) scanPanel->Cancel();
  for (PollViewWidget* view : Views()) view->Stop();
}

// The free function of the same name updates the list. It is then saved, if there is a storage,
// and passed to the views already open; AddView gives it to later ones.
void RegisterTab::RememberConnection(const RecentConnection& place) {
  ::RememberConnection(settings_.recent_connections, place);
  if (settingsStorage_ != nullptr) SaveSettings(*settingsStorage_, settings_);
  for (PollViewWidget* view : Views()) view->SetRecentConnections(settings_.recent_connections);
}

// Collects the panel's fields into a block that ApplyPanel can put back. Nothing is refused here:
// values out of range are pulled to the nearest limit, so a count of 0 is stored as 1.
PanelBlock RegisterTab::PanelConfig() const {
  PanelBlock block;
  block.functionCode = Modbus::CodeByte(ReadFunctionCode());
  std::string error;
  ParseAddress(readStartEdit->text().toStdString(), Notation(), block.functionCode, block.start,
               error);  // 0 when it does not parse
  block.count = std::clamp<uint16_t>(Count(), 1, 2000);
  // The clamp works on 64 bits before the value is narrowed, so a negative entry becomes 10
  // instead of a huge number. The upper end, 86400000 ms, is one day.
  block.intervalMs =
      static_cast<uint32_t>(std::clamp<int64_t>(IntegerOrZero(*intervalEdit), 10, 86400000));
  block.type = static_cast<Modbus::DataType>(dataTypeBox->currentIndex());
  block.order = static_cast<Modbus::ByteOrder>(byteOrderBox->currentIndex());
  block.scale = Scale();
  block.offset = DoubleOrZero(*offsetEdit);
  for (auto& [address, row] : TableRowsByAddress(dataTable->model())) block.rows.push_back(row);
  return block;
}

void RegisterTab::ApplyPanel(const PanelBlock& block) {
  const int fc = readFunctionBox->findData(block.functionCode);
  // A code the read list does not hold (from a later version) leaves the list as it is.
  if (fc >= 0) readFunctionBox->setCurrentIndex(fc);
  // The address is formatted with the block's own code, even if the list above could not select
  // it.
  readStartEdit->setText(
      QString::fromStdString(FormatAddress(block.start, Notation(), block.functionCode)));
  countEdit->setText(QString::number(block.count));
  intervalEdit->setText(QString::number(block.intervalMs));
  dataTypeBox->setCurrentIndex(static_cast<int>(block.type));
  byteOrderBox->setCurrentIndex(static_cast<int>(block.order));
  // As the fields start: a whole number keeps its ".0".
  const auto number = [](double v) {
    // 17 significant digits are enough to get exactly the same double back when the text is read
    // again.
    QString text = QString::number(v, 'g', 17);
    // 1 becomes "1.0" and 0.5 stays as it is. 1e+20 is whole too, but its exponent form must not
    // get a suffix.
    if (v == std::floor(v) && !text.contains('e')) text += ".0";
    return text;
  };
  scaleEdit->setText(number(block.scale));
  offsetEdit->setText(number(block.offset));
  SetTableRows(dataTable->model(), block.rows);
  // Comes last because it reads type, byte order, scale and offset back from the fields just set,
  // and its refresh also shows the new rows.
  UpdateTableFormat();
}
