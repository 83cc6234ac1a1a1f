#pragma once

#include <functional>

class MainWindow;

// The program from a bare process to the end of its event loop: settings loaded and the
// language fixed before the window exists, the theme applied, the window built and shown, the
// loop run; returns the exit code. main() is this; the start-up benchmark runs it too and is
// told once the window has been painted for the first time.
int RunTessivo(int argc, char** argv, std::function<void(MainWindow&)> onFirstPaint = {});
