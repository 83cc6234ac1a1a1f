// SPDX-License-Identifier: GPL-3.0-or-later
// Start-up in both languages and the shutdown order.
#include <gtest/gtest.h>
#include <modbus.h>

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QTabWidget>
#include <QTimer>
#include <QTranslator>

#include <chrono>

#include "support/libmodbus_server.hpp"
#include "support/peers.hpp"
#include "test_window.hpp"
#include "ui/application.hpp"
#include "ui/command_ids.hpp"
#include "ui/connection_panel.hpp"
#include "ui/register_tab.hpp"
#include "ui/serial_ports.hpp"
#include "ui/theme.hpp"

namespace {

// Builds the main window through TestWindow and checks what it shows at the start, how closing it
// ends a running poll and a served connection, and what the theme and Qt translation functions
// change. The start, theme and dialog tests loop over tables of cases, each run labelled by
// SCOPED_TRACE, so a failure tells its case. The shutdown tests drive the window by command ids
// and then ask the shared context whether the poll engine and the panel connection have stopped.
// One of them runs in a child process, where exit codes carry the result.
struct StartCase {
  const char* name;
  bool english;
  const char* title;
  QStringList tabs;
  const char* status;
  const char* connect;
  const char* settings;
  const char* write;
  const char* read;
  const char* start;
};

// Only the texts in the table differ by language; every other expectation holds for both runs. The
// window is built anew inside the loop, so no state passes from the English case to the German
// one.
TEST(Startup, ShowsTheRunsLanguageAndThePanelDefaults) {
  const StartCase cases[] = {
      {"English",
       true,
       "Tessivo    TCP/RTU - Master & Slave (all 19 Function Codes)",
       {"Register R/W", "Structures", "Diagnostics", "Alarms", "Trend", "Slave"},
       "Disconnected",
       "Connect",
       "Settings",
       "Write",
       "Read",
       "Start"},
      {"German",
       false,
       "Tessivo    TCP/RTU - Master & Slave (alle 19 Funktionscodes)",
       {"Register R/W", "Strukturen", "Diagnose", "Alarme", "Trend", "Slave"},
       "Getrennt",
       "Verbinden",
       "Einstellungen",
       "Schreiben",
       "Lesen",
       "Starten"},
  };
  for (const StartCase& c : cases) {
    SCOPED_TRACE(c.name);
    TestWindow t(c.english);
    MainWindow& w = *t.window;
    w.show();
    ProcessPending();

    EXPECT_EQ(w.windowTitle(), c.title);
    EXPECT_EQ(w.size(), QSize(790, 840));  // the start size of a resizable window
    EXPECT_GT(w.maximumSize().width(), 1600);
    EXPECT_GT(w.maximumSize().height(), 1200);
    EXPECT_TRUE(w.windowFlags() & Qt::WindowMaximizeButtonHint);
    QStringList tabs;
    // Collecting the titles first lets one comparison check their number, order and text.
    for (int i = 0; i < w.tabs().count(); ++i) tabs << w.tabs().tabText(i);
    EXPECT_EQ(tabs, c.tabs);
    EXPECT_EQ(w.tabs().currentIndex(), 0);

    ConnectionPanel& p = w.panel();
    EXPECT_TRUE(p.tcpButton->isChecked());
    EXPECT_TRUE(p.masterButton->isChecked());
    EXPECT_EQ(p.ipEdit->text(), "192.168.56.101");
    EXPECT_EQ(p.portEdit->text(), "1502");
    EXPECT_EQ(p.slaveIdEdit->text(), "1");
    EXPECT_EQ(p.statusLabel->text(), c.status);
    EXPECT_EQ(p.connectButton->text(), c.connect);
    EXPECT_TRUE(p.connectButton->font().bold());
    EXPECT_EQ(p.settingsButton->text(), c.settings);
    EXPECT_TRUE(p.ipEdit->isVisibleTo(&w));
    EXPECT_FALSE(p.serialPortBox->isVisibleTo(&w));
    EXPECT_FALSE(p.baudBox->isVisibleTo(&w));
    // The devices present first, then COM1..COM20; with no device COM1 is the selection.
    const auto choices = SerialPortChoices();
    EXPECT_EQ(p.serialPortBox->count(), static_cast<int>(choices.size()));
    EXPECT_EQ(p.serialPortBox->currentText().toStdString(), choices.front().name);
    // The fixed names are the last 20 entries, so counting back from the end finds COM1 whatever
    // devices are present: with 2 devices the box holds 22 entries and index 2 is COM1.
    EXPECT_EQ(p.serialPortBox->itemText(p.serialPortBox->count() - 20), "COM1");
    EXPECT_EQ(p.baudBox->currentText(), "9600");
    EXPECT_EQ(p.baudBox->count(), 5);

    RegisterTab& r = w.registerTab();
    EXPECT_EQ(r.writeButton->text(), c.write);
    EXPECT_EQ(r.readButton->text(), c.read);
    EXPECT_EQ(r.startButton->text(), c.start);
    // While disconnected, Write and Read are off but Start is already on; Stop is off because no
    // poll runs.
    EXPECT_FALSE(r.writeButton->isEnabled());
    EXPECT_FALSE(r.readButton->isEnabled());
    EXPECT_TRUE(r.startButton->isEnabled());
    EXPECT_FALSE(r.stopButton->isEnabled());
    EXPECT_EQ(r.writeFunctionBox->currentText(), "FC 6 (0x06) Write Single Register");
    EXPECT_EQ(r.readFunctionBox->currentText(), "FC 3 (0x03) Read Holding Registers");
    EXPECT_EQ(r.dataTypeBox->currentText(), "UINT16");
    EXPECT_EQ(r.dataTypeBox->count(), 12);
    EXPECT_EQ(r.byteOrderBox->currentText(), "Big Endian");
    EXPECT_EQ(r.countEdit->text(), "4");
    EXPECT_EQ(r.scaleEdit->text(), "1.0");
    EXPECT_EQ(r.offsetEdit->text(), "0.0");
    EXPECT_EQ(r.intervalEdit->text(), "1000");
    EXPECT_EQ(r.regEdits[3]->text(), "0");
    EXPECT_TRUE(r.decodedEdit->isReadOnly());
  }
}

// The whole run of a user who polls and then serves as slave, ended by closing the window: the
// poll thread and the listener end before their connections close, and the process exits 0.
void PollAndServeThenClose() {
  // Declared outside the block so that it outlives the window and the device, whose destructors
  // run before the final exit.
  int code = 0;
  {
    // Declared before the window, so it is destroyed after it and the polled device outlasts its
    // client.
    LibmodbusTcpServer device;
    TestWindow t(true);
    MainWindow& w = *t.window;
    w.show();
    ConnectionPanel& p = w.panel();
    p.ipEdit->setText("127.0.0.1");
    p.portEdit->setText(QString::number(device.port()));
    t.Click(kIdConnect);
    w.registerTab().intervalEdit->setText("100");
    t.Click(kIdCyclicStart);
    // Each failed step exits with its own code, 10 to 14, because the parent process sees only the
    // exit status. Two logged lines show that the poll repeats.
    if (!WaitFor([&] { return t.LogLines().filter("[Poll] ").size() >= 2; })) std::exit(10);

    // Reconnect as slave while the poll keeps running.
    const uint16_t slavePort = FreePort();
    p.slaveButton->setChecked(true);
    p.portEdit->setText(QString::number(slavePort));
    // The first click ends the master connection, the second opens the slave one with the port
    // just typed.
    t.Click(kIdConnect);
    t.Click(kIdConnect);
    if (!t.context.registerPollEngine.IsRunning() || !t.context.panelConnection.IsConnected()) {
      std::exit(11);
    }

    // exec() blocks, so the close is queued to run inside the event loop; closing the last window
    // then makes exec() return.
    QTimer::singleShot(50, &w, [&w] { w.close(); });
    code = QApplication::exec();
    // Checked while the window object and its context still exist, so it is the close that must
    // have stopped everything, not their destructors.
    if (t.context.registerPollEngine.IsRunning()) std::exit(12);
    if (t.context.panelConnection.IsConnected()) std::exit(13);
    if (ConnectLoopback(slavePort) >= 0) std::exit(14);  // the listener is gone
  }
  std::exit(code);
}

// The function ends in std::exit, which would end the whole test run; EXPECT_EXIT runs it in a
// child process and compares the exit code with 0.
TEST(Shutdown, ClosingWhilePollingAndServingEndsBothThreadsAndExitsZero) {
  EXPECT_EXIT(PollAndServeThenClose(), ::testing::ExitedWithCode(0), "");
}

// A Register-tab poll waiting on a device that never answers does not hold the close for its
// 3 s receive time-out.
TEST(Shutdown, ClosingWhileTheRegisterPollWaitsOnASilentDevice) {
  // The empty handler sends no reply, so the request stays open until the receive time-out.
  FakeTcpSlave silent([](int, const std::vector<uint8_t>&) {});
  TestWindow t(true);
  MainWindow& w = *t.window;
  w.show();
  w.panel().ipEdit->setText("127.0.0.1");
  w.panel().portEdit->setText(QString::number(silent.port()));
  t.Click(kIdConnect);
  ASSERT_TRUE(t.context.panelConnection.IsConnected());
  t.Click(kIdCyclicStart);
  // Waiting for the first request makes sure the poll is already waiting for its answer; closing
  // earlier would not exercise the blocked case.
  ASSERT_TRUE(WaitFor([&] { return silent.requests() >= 1; }));
  const auto t0 = std::chrono::steady_clock::now();
  w.close();
  // The bound lies below the 3 s time-out, so a close that sat it out would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(2000));
  EXPECT_FALSE(t.context.registerPollEngine.IsRunning());
  EXPECT_FALSE(t.context.panelConnection.IsConnected());
}

TEST(Theme, LightAndDarkAreFusionPalettesAndOtherValuesChangeNothing) {
  QApplication& app = *qApp;
  const QPalette original = app.palette();
  QPalette marked = original;
  // A marker colour: if it is still there after ApplyTheme, the palette was left alone.
  marked.setColor(QPalette::Window, QColor(1, 2, 3));
  struct Case {
    int mode;
    bool changes;
    bool dark;
  } cases[] = {
      {0, false, false}, {7, false, false}, {-1, false, false}, {1, true, false}, {2, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    // Set again for each case, so mode 2 does not start from the palette that mode 1 left.
    app.setPalette(marked);
    ApplyTheme(app, c.mode);
    const QColor window = app.palette().color(QPalette::Window);
    if (!c.changes) {
      EXPECT_EQ(window, QColor(1, 2, 3));
      continue;
    }
    EXPECT_EQ(app.style()->name().toLower(), "fusion");
    if (c.dark) {
      // Lightness runs from 0 to 255. The marker itself has lightness 2 and would pass this bound,
      // so the light text below matters as well.
      EXPECT_LT(window.lightness(), 100);
      EXPECT_GT(app.palette().color(QPalette::WindowText).lightness(), 200);
    } else {
      EXPECT_GT(window.lightness(), 200);
    }
  }
  // The application object is shared by the tests of this process, so its palette is put back.
  app.setPalette(original);
}

// Qt's own dialogs speak the run's language: the standard buttons of a message box and the
// accept button of the file dialog are German with the translation the start installs.
TEST(Startup, QtsOwnDialogsSpeakTheRunsLanguage) {
  const struct {
    const char* name;
    bool english;
    bool installed;
    const char* yes;
    const char* no;
    const char* cancel;
    const char* save;
  } cases[] = {
      {"German", false, true, "&Ja", "&Nein", "Abbrechen", "S&peichern"},
      {"English", true, false, "&Yes", "&No", "Cancel", "&Save"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LanguageGuard language(c.english);
    // Lives for one case: its destructor removes it from the application, so German texts do not
    // reach the English case.
    QTranslator translator;
    // False for English, whose texts are already Qt's source texts.
    EXPECT_EQ(InstallQtTranslation(translator), c.installed);
    QMessageBox box(QMessageBox::Question, "?", "?",
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    EXPECT_EQ(box.button(QMessageBox::Yes)->text(), c.yes);
    EXPECT_EQ(box.button(QMessageBox::No)->text(), c.no);
    EXPECT_EQ(box.button(QMessageBox::Cancel)->text(), c.cancel);
    QFileDialog files;
    // A native dialog would take its labels from the platform instead of Qt's translation.
    files.setOption(QFileDialog::DontUseNativeDialog);
    // Save mode gives the accept button its Save label; the default mode is for opening.
    files.setAcceptMode(QFileDialog::AcceptSave);
    EXPECT_EQ(files.labelText(QFileDialog::Accept), c.save);
  }
}

}  // namespace
