// SPDX-License-Identifier: GPL-3.0-or-later
// The connection panel's TLS transport: a window as TLS slave with the certificates of its
// settings, another as TLS master, and the refusal of one without a client certificate.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "support/peers.hpp"
#include "support/tls_certs.hpp"
#include "test_window.hpp"
#include "ui/command_ids.hpp"
#include "ui/connection_panel.hpp"

namespace {

void UseCertificates(TestWindow& t, const TempDir& certs, const std::string& name) {
  t.context.settings.tls_ca_file = (certs / "ca.crt").string();
  t.context.settings.tls_cert_file = name.empty() ? "" : (certs / (name + ".crt")).string();
  t.context.settings.tls_key_file = name.empty() ? "" : (certs / (name + ".key")).string();
}

TEST(ConnectionPanel, TlsSlaveAndTlsMasterWindows) {
  TempDir certs;
  ASSERT_TRUE(MakeTlsCertificates(certs));
  for (bool english : {true, false}) {
    TestWindow slave(english);
    UseCertificates(slave, certs, "server");
    ConnectionPanel& s = slave.window->panel();
    slave.Click(kIdTls);
    EXPECT_EQ(s.portEdit->text(), "802");  // the start port 1502 moves to TLS's own
    s.slaveButton->setChecked(true);
    const uint16_t port = FreePort();
    s.portEdit->setText(QString::number(port));
    slave.Click(kIdConnect);
    ASSERT_TRUE(s.connected());
    EXPECT_EQ(s.statusLabel->text(), english ? "TLS Slave - Connected" : "TLS Slave - Verbunden");

    TestWindow master(english);
    UseCertificates(master, certs, "operator");
    ConnectionPanel& m = master.window->panel();
    master.Click(kIdTls);
    m.ipEdit->setText("127.0.0.1");
    m.portEdit->setText(QString::number(port));
    master.Click(kIdConnect);
    ASSERT_TRUE(m.connected());
    EXPECT_EQ(m.statusLabel->text(), english ? "TLS Master - Connected" : "TLS Master - Verbunden");
    // The slave's log names the master and the role from its certificate.
    EXPECT_TRUE(WaitFor([&] {
      return !slave.LogLines()
                  .filter(english ? "TLS master /CN=operator-client, TLSv1.3, role operator"
                                  : "TLS-Master /CN=operator-client, TLSv1.3, Rolle operator")
                  .isEmpty();
    }));
    master.Click(kIdConnect);

    TestWindow anonymous(english);
    UseCertificates(anonymous, certs, "");
    ConnectionPanel& a = anonymous.window->panel();
    anonymous.Click(kIdTls);
    a.ipEdit->setText("127.0.0.1");
    a.portEdit->setText(QString::number(port));
    anonymous.Click(kIdConnect);
    EXPECT_FALSE(a.connected());
    EXPECT_FALSE(anonymous.LogLines()
                     .filter(english ? "no client certificate" : "kein Client-Zertifikat")
                     .isEmpty());
    slave.Click(kIdConnect);
  }
}

}  // namespace
