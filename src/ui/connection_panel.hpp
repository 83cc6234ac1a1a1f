#pragma once

#include <QGroupBox>

#include <cstdint>
#include <functional>

#include "engine/connection_settings.hpp"
#include "model/modbus_structure.hpp"

class ModbusConnection;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QStackedWidget;

// The "Connection" band at the top of the window: transport, role, address or serial port,
// slave id, the Connect/Disconnect toggle and the status line. It opens and closes the panel
// connection; the Register R/W tab reads its slave id and role for every command.
class ConnectionPanel : public QGroupBox {
 public:
  ConnectionPanel(ModbusConnection& connection, QWidget* parent = nullptr);

  // Commands 1001/1002 and 1010.
  void SwitchFields();
  void ConnectOrDisconnect();
  // "Conn." of the Structures tab: fill in the structure's address, switch to TCP, then toggle.
  void TakeOverStructure(const Modbus::ModbusStructure& structure);

  bool connected() const { return connected_; }
  uint8_t UnitId() const;     // the slave id field, low 8 bits
  bool MasterChosen() const;  // the "Master" radio button
  void SetStatus(const QString& text);
  // The record Connect would get from the fields now.
  ConnectionSettings SettingsFromFields() const;

  // Told after every connect and disconnect: whether Write and whether Read and cyclic Start
  // of the Register R/W tab are enabled.
  std::function<void(bool writeEnabled, bool readEnabled)> onButtonsChanged;
  // Selects the Register R/W tab (for TakeOverStructure).
  std::function<void()> showRegisterTab;

  QPushButton* const settingsButton;
  QRadioButton* const tcpButton;
  QRadioButton* const rtuButton;
  QRadioButton* const masterButton;
  QRadioButton* const slaveButton;
  QLineEdit* const ipEdit;
  QLineEdit* const portEdit;
  QComboBox* const serialPortBox;
  QComboBox* const baudBox;
  QLineEdit* const slaveIdEdit;
  QPushButton* const connectButton;
  QLabel* const statusLabel;

 private:
  ModbusConnection& connection_;
  QStackedWidget* fields_ = nullptr;
  QWidget* tcpFields_ = nullptr;
  QWidget* rtuFields_ = nullptr;
  bool connected_ = false;
};
