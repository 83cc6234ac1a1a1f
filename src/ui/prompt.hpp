// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>

#include <deque>
#include <filesystem>
#include <functional>
#include <vector>

class QDialog;
class QWidget;

// Everything that would stop the UI thread in a modal loop goes through this: message boxes,
// the open and save file dialogs, and running the program's own dialogs. The window takes a
// QtPrompt; tests take a ScriptedPrompt, which answers at once from a script.
class Prompt {
 public:
  enum class Icon { None, Information, Warning, Error, Question };
  enum class Buttons { Ok, YesNo };
  enum class Answer { Ok, Yes, No, Cancel };

  // One filter of a file dialog, for example {"JSON-Dateien (*.json)", "*.json"}.
  struct FileFilter {
    QString name;
    QString pattern;
  };

  virtual ~Prompt() = default;
  virtual Answer Message(QWidget* owner, const QString& text, const QString& title, Icon icon,
                         Buttons buttons) = 0;
  // The chosen path, empty when the user cancels. The save dialog asks before overwriting and
  // adds defaultSuffix to a name without one; the open dialog accepts only existing files.
  virtual QString SaveFileName(QWidget* owner, const std::vector<FileFilter>& filters,
                               const QString& defaultSuffix) = 0;
  virtual QString OpenFileName(QWidget* owner, const std::vector<FileFilter>& filters) = 0;
  // As SaveFileName, and which of the filters was chosen in the file-type list (its index).
  // The save dialog's suffix then follows the chosen filter's pattern.
  struct SaveChoice {
    QString path;
    size_t filter = 0;
  };
  virtual SaveChoice SaveFileAs(QWidget* owner, const std::vector<FileFilter>& filters,
                                const QString& defaultSuffix);
  // Runs one of the program's dialogs modally; QDialog::Accepted or QDialog::Rejected.
  virtual int RunDialog(QDialog& dialog) = 0;
};

class QtPrompt : public Prompt {
 public:
  Answer Message(QWidget* owner, const QString& text, const QString& title, Icon icon,
                 Buttons buttons) override;
  QString SaveFileName(QWidget* owner, const std::vector<FileFilter>& filters,
                       const QString& defaultSuffix) override;
  QString OpenFileName(QWidget* owner, const std::vector<FileFilter>& filters) override;
  SaveChoice SaveFileAs(QWidget* owner, const std::vector<FileFilter>& filters,
                        const QString& defaultSuffix) override;
  int RunDialog(QDialog& dialog) override;
};

// Answers from queues filled by the test and records every call. An empty queue answers as a
// user who cancels: Cancel (No for a Yes/No question), no path, a rejected dialog.
class ScriptedPrompt : public Prompt {
 public:
  struct Call {
    QString kind;  // "message", "save", "open" or "dialog"
    QString text;
    QString title;
    Icon icon = Icon::None;
    Buttons buttons = Buttons::Ok;
    std::vector<FileFilter> filters;
    QString defaultSuffix;
  };

  std::deque<Answer> answers;
  std::deque<QString> paths;
  // The filter SaveFileAs reports as chosen; an empty queue chooses the first.
  std::deque<size_t> filterChoices;
  // Each gets the dialog, fills it like a user and returns what the dialog's exec would.
  std::deque<std::function<int(QDialog&)>> dialogs;
  std::vector<Call> calls;

  Answer Message(QWidget* owner, const QString& text, const QString& title, Icon icon,
                 Buttons buttons) override;
  QString SaveFileName(QWidget* owner, const std::vector<FileFilter>& filters,
                       const QString& defaultSuffix) override;
  QString OpenFileName(QWidget* owner, const std::vector<FileFilter>& filters) override;
  SaveChoice SaveFileAs(QWidget* owner, const std::vector<FileFilter>& filters,
                        const QString& defaultSuffix) override;
  int RunDialog(QDialog& dialog) override;

 private:
  QString NextPath();
};

// A path chosen in a file dialog as the file system spells it, whatever characters it holds.
std::filesystem::path PathOf(const QString& chosen);
