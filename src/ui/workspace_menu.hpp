// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QString>

#include <functional>

#include "model/workspace.hpp"

class Prompt;
class QAction;
class QMenu;
class QToolButton;
class QWidget;
class SettingsStorage;
struct AppSettings;

// The File menu of the window: New, Open, Save, Save As and the last five workspaces. What a
// workspace holds comes from collect and goes back through apply; the file is written
// atomically, and one that cannot be read is kept aside (".damaged-…") and said so. The open
// workspace is the setting `last_workspace`, opened again at start.
class WorkspaceMenu : public QObject {
 public:
  WorkspaceMenu(QWidget* window, Prompt& prompt, AppSettings& settings, SettingsStorage* storage);

  std::function<Workspace()> collect;
  std::function<void(const Workspace&)> apply;

  // "File": a button with the menu, for the corner of the window's tabs (a menu bar would
  // take a row of the window's height).
  QToolButton* button() const { return button_; }
  const QString& path() const { return path_; }

  void New();
  bool Open(const QString& path, bool quietWhenMissing = false);
  void OpenChosen();
  bool Save();
  bool SaveAs();
  // At start: the workspace open at the last exit, if its file is still there.
  void OpenLast();

  QAction* newAction = nullptr;
  QAction* openAction = nullptr;
  QAction* saveAction = nullptr;
  QAction* saveAsAction = nullptr;

 private:
  bool SaveTo(const QString& path);
  void Remember(const QString& path);
  void UpdateRecent();
  void Fail(const QString& text);

  QWidget* window_;
  Prompt& prompt_;
  AppSettings& settings_;
  SettingsStorage* storage_;
  QToolButton* button_;
  QMenu* recent_;
  QString path_;
};
