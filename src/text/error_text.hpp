// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

// An error number as log and message texts give it: the number, then its meaning in the
// interface language, e.g. "111 (connection refused)" / "111 (Verbindung abgelehnt)". Numbers
// without a known meaning stand alone ("42").
std::string ErrorNumberText(int error);

// A Modbus exception code with its name: "2 (illegal data address)" /
// "2 (unzulässige Datenadresse)"; an unknown code stands alone.
std::string ExceptionCodeText(int code);
