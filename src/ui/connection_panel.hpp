// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QGroupBox>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "engine/connection_settings.hpp"
#include "model/modbus_structure.hpp"
#include "ui/request_worker.hpp"

struct AppSettings;
class ModbusConnection;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QStackedWidget;

// The "Connection" band at the top of the window: transport, role, address or serial port,
// slave id, the Connect/Disconnect toggle and the status line. It opens and closes the panel
// connection on the request worker; the Register R/W tab reads its slave id and role for every
// command.
class ConnectionPanel : public QGroupBox {
 public:
  // Runs work on a request worker; its result comes back to ShowRequestResult. Connect goes
  // through submit, Disconnect through submitDisconnect, whose worker is free to wake a hand
  // request that waits on the device.
  using Submit = std::function<void(std::function<RequestResult()> work)>;

  ConnectionPanel(ModbusConnection& connection, const AppSettings& settings, Submit submit,
                  Submit submitDisconnect, QWidget* parent = nullptr);

  // Commands 1001/1002/1011/1012 and 1010. Connect and disconnect only start the request: the
  // button is disabled and the status line tells what is going on until the result arrives.
  void SwitchFields();
  void ConnectOrDisconnect();
  // "Conn." of the Structures tab: fill in the structure's address and switch to TCP, or for a
  // serial structure its port and baud rate and switch to RTU (its parity, data and stop bits
  // are used while the port field names its port), then toggle. Ignored while a connect or
  // disconnect is under way.
  void TakeOverStructure(const Modbus::ModbusStructure& structure);
  // WM_APP_REQUEST_RESULT of a Connect or Disconnect.
  void ShowRequestResult(const RequestResult& result);

  bool connected() const { return connected_; }
  bool busy() const { return busy_; }  // a connect or disconnect is under way
  uint8_t UnitId() const;              // the slave id field, low 8 bits
  // The field holds a list ("1,2,10-12") rather than one number: as slave, the units served.
  bool IsUnitList() const;
  bool MasterChosen() const;  // the "Master" radio button
  void SetStatus(const QString& text);
  // The MQTT bridge's state at the end of the status line ("MQTT: connected"); empty hides it.
  void ShowMqttStatus(const QString& text);
  // Puts the connection's own state back into the status line ("TCP Master - Connected").
  void ShowConnectionStatus();
  // The record of the fields now, before the Communication settings.
  ConnectionSettings SettingsFromFields() const;
  // What Connect gets: the fields' record with the Communication settings applied.
  ConnectionSettings SettingsForConnect() const;

  // Told after every connect and disconnect: whether Write and whether Read and cyclic Start
  // of the Register R/W tab are enabled.
  std::function<void(bool writeEnabled, bool readEnabled)> onButtonsChanged;
  // After a successful connect, with the record used.
  std::function<void(const ConnectionSettings&)> onConnected;
  // UI thread, just before a connect is handed to the worker, and after a disconnect or a failed
  // connect: a serial port that structures poll is shared with them (LinkRegistry).
  std::function<void(const ConnectionSettings&)> beforeConnect;
  std::function<void()> afterDisconnect;
  // Selects the Register R/W tab (for TakeOverStructure).
  std::function<void()> showRegisterTab;
  // A slave connect with another listen address than the settings hold: to be stored.
  std::function<void(const std::string& address)> onListenAddressUsed;
  // Before a slave connect: the masters let in and the read-only mode into the record (the
  // Slave tab holds them). False with a message: nothing is opened.
  std::function<bool(ConnectionSettings& settings, std::string& error)> slaveAccess;

  QPushButton* const settingsButton;
  QRadioButton* const tcpButton;
  QRadioButton* const rtuButton;
  QRadioButton* const rtuOverTcpButton;
  QRadioButton* const tlsButton;  // Modbus/TCP Security: the certificates are in the settings
  QRadioButton* const masterButton;
  QRadioButton* const slaveButton;
  QLineEdit* const ipEdit;
  QLineEdit* const portEdit;
  QComboBox* const serialPortBox;
  QComboBox* const baudBox;
  QLineEdit* const slaveIdEdit;
  QComboBox* const listenBox;  // slave, in the IP field's place: "" all addresses, else one
  QPushButton* const connectButton;
  QLabel* const statusLabel;
  QLabel* const mqttLabel;

 private:
  void Run(const Submit& submit, std::function<RequestResult()> work);

  ModbusConnection& connection_;
  const AppSettings& settings_;
  Submit submit_;
  Submit submitDisconnect_;
  QStackedWidget* fields_ = nullptr;
  QWidget* tcpFields_ = nullptr;
  QWidget* rtuFields_ = nullptr;
  QLabel* ipLabel_ = nullptr;
  QLabel* listenLabel_ = nullptr;
  bool connected_ = false;
  bool busy_ = false;
  bool wasTls_ = false;               // the transport at the last SwitchFields
  ConnectionSettings connectedWith_;  // while connected
  // The line of the serial structure taken over last.
  struct TakenLine {
    std::string port;
    char parity = 'N';
    uint8_t dataBits = 8;
    uint8_t stopBits = 1;
  };
  std::optional<TakenLine> takenLine_;
};
