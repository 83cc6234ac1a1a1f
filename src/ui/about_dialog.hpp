#pragma once

#include <QString>

class QWidget;

// The "About Tessivo" text: the version, the licence and the libraries the program is built
// on, with the versions it runs with.
QString AboutText();

// Shows the About dialog, modal over owner, until it is closed.
void ShowAboutDialog(QWidget* owner);
