// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/log_box.hpp"

#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

// Appends text to a read-only document and reads it back as lines, one text block per line. The
// block limit set here makes the document itself drop its oldest blocks, so Append need not trim.
LogBox::LogBox(QWidget* parent) : QPlainTextEdit(parent) {
  setReadOnly(true);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setUndoRedoEnabled(false);
  // Each finished line leaves an empty block after it, hence one block more than lines.
  setMaximumBlockCount(kMaxLines + 1);
}

void LogBox::Append(const QString& text) {
  if (text.isEmpty()) return;
  QString plain = text;
  plain.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  QTextCursor cursor(document());
  cursor.movePosition(QTextCursor::End);
  cursor.insertText(plain);
  setTextCursor(cursor);
  verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

QStringList LogBox::Lines() const {
  QStringList lines;
  for (QTextBlock b = document()->firstBlock(); b.isValid(); b = b.next()) lines << b.text();
  // "a\r\nb\r\n" is held as "a", "b" and an empty block, which is no line.
  if (!lines.isEmpty() && lines.back().isEmpty()) lines.pop_back();
  return lines;
}
