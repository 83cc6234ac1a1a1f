// SPDX-License-Identifier: GPL-3.0-or-later
// The MQTT bridge in the window: started and stopped with the structure poll when enabled, its
// state in the connection panel and the Settings dialog, against a private mosquitto.
#include <gtest/gtest.h>
#include <modbus.h>

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "bridge/mosquitto_peer.hpp"
#include "settings/settings_file.hpp"
#include "structures_test_support.hpp"
#include "support/libmodbus_server.hpp"
#include "ui/command_ids.hpp"
#include "ui/connection_panel.hpp"
#include "ui/settings_dialog.hpp"

namespace {

// Gives the label's text only if the label itself isn't hidden, so text left in a hidden label
// counts as nothing. isVisibleTo() asks relative to the window, and the answer doesn't depend on
// the window being on screen.
QString Shown(const QLabel* label) {
  return label->isVisibleTo(label->window()) ? label->text() : QString();
}

// The texts are matched whole, the delay included: a wait for `reconnecting` has to catch the
// label while it reads 1 s.
struct LanguageCase {
  bool english;
  const char* connected;
  const char* reconnecting;
};

// Each language gets its own device, broker and window, and takes the bridge from off to
// connected, through a broker outage and back to off.
TEST(MqttWindow, StructurePollRunsTheBridgeAndThePanelShowsItsState) {
  for (const LanguageCase& c :
       {LanguageCase{true, "MQTT: connected", "MQTT: reconnecting in 1 s"},
        LanguageCase{false, "MQTT: verbunden", "MQTT: neuer Versuch in 1 s"}}) {
    SCOPED_TRACE(c.connected);
    // Device and broker are declared before the window, so they are destroyed after it and its
    // connections never outlive their peers.
    LibmodbusTcpServer device;
    MosquittoBroker broker;
    TestWindow t(c.english);
    SettingsFile storage(t.dir.path());
    t.context.settingsStorage = &storage;
    AppSettings& s = t.context.settings;
    s.mqtt_enabled = true;
    s.mqtt_broker = "tcp://127.0.0.1:" + std::to_string(broker.port());
    // The client id becomes part of the topic: "win" gives modbus/win/status below.
    s.mqtt_client_id = "win";
    StructuresTab& tab = ShowStructures(t);
    t.Click(kIdStructureDemo);
    tab.structureList->selectRow(tab.structureList->rowCount() - 1);
    t.Click(kIdStructureEdit);
    tab.portEdit->setText(QString::number(device.port()));
    t.Click(kIdStructureSave);
    tab.structureList->selectRow(tab.structureList->rowCount() - 1);
    tab.intervalEdit->setText("100");
    const QLabel* mqtt = t.window->findChild<ConnectionPanel*>()->mqttLabel;
    // Enabling the bridge in the settings shows nothing yet; the state appears once the poll
    // starts.
    EXPECT_EQ(Shown(mqtt), "");

    t.Click(kIdStructPollStart);
    EXPECT_TRUE(WaitFor([&] { return Shown(mqtt) == c.connected; }, 10000))
        << Shown(mqtt).toStdString();
    // The status is retained, so a subscriber that comes after the connect still receives it.
    EXPECT_TRUE(WaitForRetained(broker, "modbus/win/status", "online", 5000));
    // contains() on the list compares whole lines, so the log must hold exactly the panel's text.
    EXPECT_TRUE(t.LogLines().contains(c.connected)) << t.LogLines().join("|").toStdString();

    // The poll keeps running through the outage. The settings still name the first port, so the
    // reconnect needs the broker back on that one.
    broker.Stop();
    EXPECT_TRUE(WaitFor([&] { return Shown(mqtt) == c.reconnecting; }, 10000))
        << Shown(mqtt).toStdString();
    ASSERT_TRUE(broker.Start());
    EXPECT_TRUE(WaitFor([&] { return Shown(mqtt) == c.connected; }, 10000))
        << Shown(mqtt).toStdString();

    // The broker is still up here, so "offline" can replace the retained "online".
    t.Click(kIdStructPollStop);
    EXPECT_TRUE(WaitFor([&] { return Shown(mqtt).isEmpty(); }, 5000)) << Shown(mqtt).toStdString();
    EXPECT_TRUE(WaitForRetained(broker, "modbus/win/status", "offline", 5000));
  }
}

// mqtt_enabled keeps its default here, and the poll is started all the same.
TEST(MqttWindow, DisabledBridgeStaysOffAndTheDialogEditsTheNewSettings) {
  LibmodbusTcpServer device;
  TestWindow t;
  SettingsFile storage(t.dir.path());
  t.context.settingsStorage = &storage;
  StructuresTab& tab = ShowStructures(t);
  t.Click(kIdStructureDemo);
  tab.structureList->selectRow(tab.structureList->rowCount() - 1);
  t.Click(kIdStructureEdit);
  tab.portEdit->setText(QString::number(device.port()));
  t.Click(kIdStructureSave);
  tab.structureList->selectRow(tab.structureList->rowCount() - 1);
  t.Click(kIdStructPollStart);
  ProcessPending();
  EXPECT_FALSE(t.context.mqttClient.IsRunning());
  t.Click(kIdStructPollStop);

  // Queued before the command that opens the dialog. The checks are EXPECT with an early return,
  // because ASSERT can't be used in a lambda that returns a value; 0 equals QDialog::Rejected.
  t.prompt.dialogs.push_back([](QDialog& d) {
    auto* state = qobject_cast<QLabel*>(FindById(&d, kIdMqttState));
    EXPECT_NE(state, nullptr);
    if (state) {
      EXPECT_EQ(state->text(), "MQTT: off");
    }
    for (const QLabel* label : d.findChildren<QLabel*>()) {
      EXPECT_FALSE(label->text().contains("future version")) << label->text().toStdString();
    }
    auto* perValue = qobject_cast<QCheckBox*>(FindById(&d, kIdMqttPerValue));
    auto* caFile = qobject_cast<QLineEdit*>(FindById(&d, kIdMqttCaFile));
    EXPECT_NE(perValue, nullptr);
    EXPECT_NE(caFile, nullptr);
    if (!perValue || !caFile) return 0;
    EXPECT_EQ(perValue->text(), "Per-value topics");
    EXPECT_TRUE(perValue->isChecked());
    // Each box is set to the opposite of the state just checked, so a value that wasn't saved
    // shows up after loading.
    perValue->setChecked(false);
    auto* writes = qobject_cast<QCheckBox*>(FindById(&d, kIdMqttWrites));
    auto* discovery = qobject_cast<QCheckBox*>(FindById(&d, kIdMqttDiscovery));
    EXPECT_NE(writes, nullptr);
    EXPECT_NE(discovery, nullptr);
    if (!writes || !discovery) return 0;
    EXPECT_FALSE(writes->isChecked());
    EXPECT_FALSE(discovery->isChecked());
    writes->setChecked(true);
    discovery->setChecked(true);
    caFile->setText("/etc/plant/ca.pem");
    // click() runs the button's handlers before it returns, so result() is already set on the next
    // line.
    qobject_cast<QPushButton*>(FindById(&d, kIdSettingsOk))->click();
    return d.result();
  });
  t.window->OnCommand(kIdSettings);
  // Loaded into a fresh object, so the checks see what reached the storage and not the window's
  // settings in memory. The broker address, which the handler left alone, must come through
  // unchanged.
  AppSettings stored;
  LoadSettings(storage, stored);
  EXPECT_FALSE(stored.mqtt_per_value_topics);
  EXPECT_TRUE(stored.mqtt_writes);
  EXPECT_TRUE(stored.mqtt_discovery);
  EXPECT_EQ(stored.mqtt_ca_file, "/etc/plant/ca.pem");
  EXPECT_EQ(stored.mqtt_broker, "tcp://localhost");
}

}  // namespace
