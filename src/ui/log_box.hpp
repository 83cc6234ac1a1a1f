// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QPlainTextEdit>

// The "Protocol Log" box: read-only, text appended at the end and scrolled into view. It keeps
// the newest kMaxLines lines, so that a slave served at full speed for hours cannot exhaust the
// memory; older lines drop off the top.
class LogBox : public QPlainTextEdit {
 public:
  // Two lines: the log shares its splitter with the data, which needs the height more.
  QSize minimumSizeHint() const override {
    return {QPlainTextEdit::minimumSizeHint().width(), fontMetrics().lineSpacing() * 2 + 12};
  }
  static constexpr int kMaxLines = 100'000;

  explicit LogBox(QWidget* parent = nullptr);

  // Appends text exactly as given: "\r\n" ends a line, and text without one continues the
  // last line.
  void Append(const QString& text);

  // The complete lines held, oldest first (the unfinished last line, if any, included).
  QStringList Lines() const;
};
