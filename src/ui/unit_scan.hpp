// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>

#include "engine/connection_settings.hpp"
#include "ui/request_worker.hpp"

class ModbusConnection;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;

// Which units answer on the panel's link: each unit of a range asked once for one holding
// register (FC 3 at the read group's start), on a connection of its own with the panel's
// settings, one request after another on the request worker. A unit counts as present when it
// answers, an exception included (but not a gateway's 0x0A or 0x0B, which says no device is
// there). Progress shows as it goes; Cancel ends the scan after the unit being asked.
class UnitScanPanel : public QWidget {
 public:
  using Submit = std::function<void(std::function<RequestResult()> work)>;
  UnitScanPanel(Submit submit, QWidget* parent = nullptr);
  ~UnitScanPanel() override;

  // Starts a scan of the range in the fields over a link with these settings; false after
  // saying why.
  bool StartScan(const ConnectionSettings& settings, uint16_t address);
  void Cancel();
  bool IsScanning() const { return scanning_; }
  void ShowResult(const RequestResult& result);

  QLineEdit* const fromEdit;
  QLineEdit* const toEdit;
  QLineEdit* const timeoutEdit;  // ms per unit: an absent unit costs this much
  QPushButton* const scanButton;
  QPushButton* const cancelButton;
  QProgressBar* const progress;
  QListWidget* const found;

  // Asked by the Scan button for the panel's settings; false when the panel is not connected
  // as master (it then says why).
  std::function<bool(ConnectionSettings& settings, uint16_t& address)> currentLink;

 private:
  void Finish(const QString& text);

  Submit submit_;
  std::shared_ptr<ModbusConnection> connection_;
  std::shared_ptr<std::atomic<bool>> cancelled_;
  bool scanning_ = false;
  int first_ = 0;
  int last_ = 0;
  int answered_ = 0;
};
