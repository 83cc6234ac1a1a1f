// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>

class MainWindow;
class QTranslator;

// The program from a bare process to the end of its event loop: settings loaded and the
// language fixed before the window exists, the theme applied, the window built and shown, the
// loop run; returns the exit code. main() is this; the start-up benchmark runs it too and is
// told once the window has been painted for the first time.
int RunTessivo(int argc, char** argv, std::function<void(MainWindow&)> onFirstPaint = {});

// In a German run, loads Qt's own German texts (standard buttons such as Yes/No, the file
// dialogs) from Qt's translations folder into translator and installs it in the application,
// which must exist. False in an English run or when the file is missing (Qt's texts then stay
// English). The translator must outlive its use; its destructor uninstalls it.
bool InstallQtTranslation(QTranslator& translator);
