// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/about_dialog.hpp"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "bridge/mqtt_client.hpp"
#ifndef _WIN32
#include "settings/secret_box.hpp"
#endif
#include "text/language.hpp"
#include "ui/prompt.hpp"
#include "ui/ui_fonts.hpp"

#ifndef TESSIVO_VERSION
// Builds the About text as HTML and shows it in a dialog with a single button. The texts are
// picked by the language flag at the time of the call, and the library versions are asked for at
// run time, where an empty answer is shown as not installed. This value stands in when the build
// defines no version; a build that does must define a quoted string, because QStringLiteral takes
// only a literal.
#define TESSIVO_VERSION "unknown"
#endif

QString AboutText() {
  QString text = QStringLiteral("<p><b>Tessivo %1</b></p>").arg(QStringLiteral(TESSIVO_VERSION));
  text += QStringLiteral("<p>%1</p>")
              .arg(Tr("Commissioning and testing of Modbus TCP and RTU equipment.",
                      "Inbetriebnahme und Prüfung von Modbus-TCP- und -RTU-Geräten."));
  text += QStringLiteral("<p>%1</p>")
              .arg(Tr("Licence: GNU General Public License, version 3 or later (GPL-3.0-or-later). "
                      "This program comes with absolutely no warranty.",
                      "Lizenz: GNU General Public License, Version 3 oder später "
                      "(GPL-3.0-or-later). Dieses Programm kommt ohne jegliche Gewährleistung."));
  // The list opened here is closed by the last item of each platform branch at the end, so an item
  // added after those would fall outside it.
  text += QStringLiteral("<p>%1</p><ul>").arg(Tr("Libraries used:", "Verwendete Bibliotheken:"));
  // qVersion() names the Qt the program is running with, which can differ from the one it was
  // compiled against.
  text += QStringLiteral("<li>Qt %1 (Widgets)</li>").arg(QString::fromLatin1(qVersion()));
#ifndef _WIN32
  // Opens libsodium if no password has been sealed or opened yet.
  const std::string sodium = SecretBoxLibraryVersion();
  text += QStringLiteral("<li>libsodium %1</li>")
              .arg(sodium.empty() ? Tr("(not installed: no password sealed with the key file)",
                                       "(nicht installiert: kein mit der Schlüsseldatei "
                                       "verschlüsseltes Passwort)")
                                  : QString::fromStdString(sodium));
#endif
  // Opens libmosquitto if no bridge has yet.
  const std::string mosquitto = mqtt::LibraryVersion();
  text += QStringLiteral("<li>libmosquitto %1</li>")
              .arg(mosquitto.empty() ? Tr("(not installed: no MQTT bridge)",
                                          "(nicht installiert: keine MQTT-Bridge)")
                                     : QString::fromStdString(mosquitto));
#ifdef _WIN32
  // The password is protected by the system (DPAPI); OpenSSL comes with libmosquitto.
  text += QStringLiteral("<li>OpenSSL</li></ul>");
#else
  text += QStringLiteral("<li>libsecret</li></ul>");
#endif
  return text;
}

void ShowAboutDialog(QWidget* owner, Prompt& prompt) {
  // Lives on the stack, so it must be closed before this function returns; RunDialog blocks until
  // then.
  QDialog dialog(owner);
  dialog.setObjectName("AboutDlg");
  dialog.setWindowTitle(Tr("About Tessivo", "Über Tessivo"));
  dialog.setFont(NormalFont());
  auto* label = new QLabel(AboutText());
  label->setObjectName("aboutText");
  label->setWordWrap(true);
  label->setTextFormat(Qt::RichText);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // A word-wrapped label can shrink to a narrow column; this keeps the lines readable.
  label->setMinimumWidth(360);
  auto* buttons = new QDialogButtonBox;
  QPushButton* close = buttons->addButton(Tr("Close", "Schließen"), QDialogButtonBox::AcceptRole);
  // The button is wired directly to accept(), as the box's own accepted signal is connected to
  // nothing here.
  QObject::connect(close, &QPushButton::clicked, &dialog, &QDialog::accept);
  auto* layout = new QVBoxLayout(&dialog);
  // Label and button box were made without a parent; adding them to the dialog's layout makes the
  // dialog their owner, which deletes them with it.
  layout->addWidget(label);
  layout->addWidget(buttons);
  prompt.RunDialog(dialog);
}
