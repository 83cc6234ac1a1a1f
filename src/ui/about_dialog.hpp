// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

class Prompt;
class QWidget;

// The "About Tessivo" text: the version, the licence and the libraries the program is built
// on, with the versions it runs with.
QString AboutText();

// Runs the About dialog, modal over owner, through the prompt seam until it is closed.
void ShowAboutDialog(QWidget* owner, Prompt& prompt);
