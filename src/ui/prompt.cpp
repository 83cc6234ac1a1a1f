// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/prompt.hpp"

#include <QDialog>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>

namespace {

// Qt reads the pattern from the last parentheses of a filter; a name that does not end with its
// pattern in parentheses gets it appended, also one with words in parentheses of its own.
QString FilterEntry(const Prompt::FileFilter& f) {
  return f.name.endsWith("(" + f.pattern + ")") ? f.name : f.name + " (" + f.pattern + ")";
}

// Qt separates the entries of a filter list by ";;". The order is kept, so an entry's position is
// its index in filters.
QString FilterText(const std::vector<Prompt::FileFilter>& filters) {
  QStringList parts;
  for (const auto& f : filters) parts << FilterEntry(f);
  return parts.join(";;");
}

QMessageBox::Icon BoxIcon(Prompt::Icon icon) {
  switch (icon) {
    case Prompt::Icon::Information:
      return QMessageBox::Information;
    case Prompt::Icon::Warning:
      return QMessageBox::Warning;
    case Prompt::Icon::Error:
      return QMessageBox::Critical;
    case Prompt::Icon::Question:
      return QMessageBox::Question;
    case Prompt::Icon::None:
      break;
  }
  return QMessageBox::NoIcon;
}

}  // namespace

// Blocks in a nested event loop until the box is closed, so posted events are still handled
// meanwhile.
Prompt::Answer QtPrompt::Message(QWidget* owner, const QString& text, const QString& title,
                                 Icon icon, Buttons buttons) {
  QMessageBox box(BoxIcon(icon), title, text,
                  buttons == Buttons::YesNo ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok,
                  owner);
  switch (box.exec()) {
    case QMessageBox::Ok:
      return Answer::Ok;
    case QMessageBox::Yes:
      return Answer::Yes;
    case QMessageBox::No:
      return Answer::No;
    // Neither button set offers Cancel; this catches whatever else exec may return.
    default:
      return Answer::Cancel;
  }
}

// Fallback for a prompt that implements only SaveFileName: the file type is then reported as the
// first one. QtPrompt overrides both and calls the other way round, so the two do not recurse.
Prompt::SaveChoice Prompt::SaveFileAs(QWidget* owner, const std::vector<FileFilter>& filters,
                                      const QString& defaultSuffix) {
  return {SaveFileName(owner, filters, defaultSuffix), 0};
}

QString QtPrompt::SaveFileName(QWidget* owner, const std::vector<FileFilter>& filters,
                               const QString& defaultSuffix) {
  return SaveFileAs(owner, filters, defaultSuffix).path;
}

Prompt::SaveChoice QtPrompt::SaveFileAs(QWidget* owner, const std::vector<FileFilter>& filters,
                                        const QString& defaultSuffix) {
  QFileDialog dialog(owner, QString(), QString(), FilterText(filters));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setDefaultSuffix(defaultSuffix);
  // The dialog reports a filter by its text, so it is matched against the same text FilterText
  // built. Of two equal entries the first wins, and an unknown one counts as 0; callers must
  // therefore check for an empty list before using the index.
  const auto indexOf = [&filters](const QString& entry) {
    for (size_t i = 0; i < filters.size(); ++i) {
      if (FilterEntry(filters[i]) == entry) return i;
    }
    return size_t{0};
  };
  // A name typed without a suffix gets the one of the file type chosen ("*.pcapng": pcapng).
  QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog, [&](const QString& entry) {
    const QString& pattern = filters.empty() ? QString() : filters[indexOf(entry)].pattern;
    // Only a pattern with a single leading star names one suffix. "*.csv *.txt" has its last star
    // at position 6 and "*.*" at 2, so both leave the suffix as it is. An empty defaultSuffix
    // means that none is ever added.
    if (!defaultSuffix.isEmpty() && pattern.startsWith("*.") && pattern.lastIndexOf('*') == 0) {
      dialog.setDefaultSuffix(pattern.mid(2));
    }
  });
  // A cancelled dialog gives an empty path, which SaveFileName passes on as an empty string.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return {dialog.selectedFiles().front(), indexOf(dialog.selectedNameFilter())};
}

QString QtPrompt::OpenFileName(QWidget* owner, const std::vector<FileFilter>& filters) {
  QFileDialog dialog(owner, QString(), QString(), FilterText(filters));
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::ExistingFile);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().front();
}

int QtPrompt::RunDialog(QDialog& dialog) {
  return dialog.exec();
}

// Shows nothing: the call is recorded first, then the next queued answer is returned, whether or
// not it fits the buttons.
Prompt::Answer ScriptedPrompt::Message(QWidget*, const QString& text, const QString& title,
                                       Icon icon, Buttons buttons) {
  calls.push_back({"message", text, title, icon, buttons, {}, {}});
  // With the queue empty, a question is declined rather than agreed to.
  if (answers.empty()) return buttons == Buttons::YesNo ? Answer::No : Answer::Cancel;
  const Answer answer = answers.front();
  answers.pop_front();
  return answer;
}

// Shared by the open and save calls, so paths are used up in the order of the calls, whichever
// kind they are. An empty queue acts like a cancelled dialog.
QString ScriptedPrompt::NextPath() {
  if (paths.empty()) return {};
  QString path = paths.front();
  paths.pop_front();
  return path;
}

QString ScriptedPrompt::SaveFileName(QWidget*, const std::vector<FileFilter>& filters,
                                     const QString& defaultSuffix) {
  calls.push_back({"save", {}, {}, Icon::None, Buttons::Ok, filters, defaultSuffix});
  return NextPath();
}

// Records one "save" call, just as SaveFileName does. A filter choice is used up even when no path
// is left, and it is not checked against the number of filters.
Prompt::SaveChoice ScriptedPrompt::SaveFileAs(QWidget*, const std::vector<FileFilter>& filters,
                                              const QString& defaultSuffix) {
  calls.push_back({"save", {}, {}, Icon::None, Buttons::Ok, filters, defaultSuffix});
  size_t filter = 0;
  if (!filterChoices.empty()) {
    filter = filterChoices.front();
    filterChoices.pop_front();
  }
  return {NextPath(), filter};
}

QString ScriptedPrompt::OpenFileName(QWidget*, const std::vector<FileFilter>& filters) {
  calls.push_back({"open", {}, {}, Icon::None, Buttons::Ok, filters, {}});
  return NextPath();
}

int ScriptedPrompt::RunDialog(QDialog& dialog) {
  calls.push_back({"dialog", {}, dialog.windowTitle(), Icon::None, Buttons::Ok, {}, {}});
  if (dialogs.empty()) return QDialog::Rejected;
  // Moved out and removed before it runs, so that a step which opens another dialog finds the next
  // step at the front, not itself.
  auto step = std::move(dialogs.front());
  dialogs.pop_front();
  return step(dialog);
}

// encodeName gives the 8-bit form Qt uses for file names, which a POSIX path keeps byte for byte.
std::filesystem::path PathOf(const QString& chosen) {
  return std::filesystem::path(QFile::encodeName(chosen).toStdString());
}
