// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/workspace_menu.hpp"

#include <QAction>
#include <QMenu>
#include <QToolButton>
#include <QWidget>

#include <algorithm>
#include <filesystem>

#include "settings/app_settings.hpp"
#include "text/language.hpp"
#include "text/utf.hpp"
#include "ui/prompt.hpp"

namespace {

// Keeps one workspace file open and ties it to the window and the settings. A loaded workspace
// goes from LoadWorkspace through apply into the window, and a saved one comes from collect and
// goes to SaveWorkspace. Both routes end in Remember when they succeed, which updates and stores
// the settings and rebuilds the recent list; when they fail, Fail shows the reason. With a null
// storage_ the settings change in memory but are not stored.
constexpr size_t kRecentWorkspaces = 5;

std::vector<Prompt::FileFilter> Filters() {
  return {{Tr("Tessivo workspaces", "Tessivo-Arbeitsbereiche"), "*.tessivo"}};
}

}  // namespace

WorkspaceMenu::WorkspaceMenu(QWidget* window, Prompt& prompt, AppSettings& settings,
                             SettingsStorage* storage)
    : QObject(window),
      window_(window),
      prompt_(prompt),
      settings_(settings),
      storage_(storage),
      button_(new QToolButton) {
  // The button has no parent yet, so it belongs to nobody until it is placed in a widget. The menu
  // is its child and goes with it.
  button_->setText(Tr("File", "Datei"));
  button_->setPopupMode(QToolButton::InstantPopup);
  auto* file = new QMenu(button_);
  button_->setMenu(file);
  newAction =
      file->addAction(Tr("&New workspace", "&Neuer Arbeitsbereich"), this, [this] { New(); });
  openAction = file->addAction(Tr("&Open…", "Ö&ffnen…"), this, [this] { OpenChosen(); });
  saveAction = file->addAction(Tr("&Save", "&Speichern"), this, [this] { Save(); });
  saveAsAction = file->addAction(Tr("Save &as…", "Speichern &unter…"), this, [this] { SaveAs(); });
  newAction->setShortcut(QKeySequence::New);
  openAction->setShortcut(QKeySequence::Open);
  saveAction->setShortcut(QKeySequence::Save);
  file->addSeparator();
  recent_ = file->addMenu(Tr("Recent workspaces", "Zuletzt geöffnet"));
  // Needs recent_, so it comes after the submenu is made; it also disables the submenu when the
  // settings list nothing.
  UpdateRecent();
}

void WorkspaceMenu::Fail(const QString& text) {
  prompt_.Message(window_, text, Tr("Error", "Fehler"), Prompt::Icon::Error, Prompt::Buttons::Ok);
}

void WorkspaceMenu::New() {
  path_.clear();
  // With the last workspace cleared and stored, OpenLast does nothing at the next start. The
  // recent list stays as it is.
  settings_.last_workspace.clear();
  if (storage_ != nullptr) SaveSettings(*storage_, settings_);
  Workspace fresh;
  fresh.panel.emplace();  // the panel's block back to its defaults too
  if (apply) apply(fresh);
}

bool WorkspaceMenu::Open(const QString& path, bool quietWhenMissing) {
  const std::filesystem::path file = PathOf(path);
  std::error_code ec;
  // The error_code form does not throw, and a path that cannot be checked counts as missing.
  // last_workspace is kept here, so a file that is absent at one start is tried again at the next.
  if (quietWhenMissing && !std::filesystem::exists(file, ec)) return false;
  Workspace workspace;
  std::string error;
  if (!LoadWorkspace(file, workspace, error)) {
    // A damaged file was renamed: nothing is open, so no later save can land on it.
    if (path_ == path) path_.clear();
    // Remember stores paths in this same UTF-8 form, so the comparison uses it too.
    if (settings_.last_workspace == PathToUtf8(file)) {
      settings_.last_workspace.clear();
      if (storage_ != nullptr) SaveSettings(*storage_, settings_);
    }
    Fail(QString::fromStdString(error));
    return false;
  }
  // Set only after a successful load, so a failed open of another file leaves the current one
  // open. It precedes apply, which can therefore already read the new path().
  path_ = path;
  if (apply) apply(workspace);
  Remember(path);
  return true;
}

void WorkspaceMenu::OpenChosen() {
  const QString path = prompt_.OpenFileName(window_, Filters());
  if (!path.isEmpty()) Open(path);
}

bool WorkspaceMenu::Save() {
  if (path_.isEmpty()) return SaveAs();
  return SaveTo(path_);
}

bool WorkspaceMenu::SaveAs() {
  const QString path = prompt_.SaveFileName(window_, Filters(), "tessivo");
  // A cancelled dialog returns false like a failed save, but without a message.
  if (path.isEmpty()) return false;
  return SaveTo(path);
}

bool WorkspaceMenu::SaveTo(const QString& path) {
  std::string error;
  if (!SaveWorkspace(PathOf(path), collect ? collect() : Workspace{}, error)) {
    Fail(Tr("The workspace could not be saved: ",
            "Der Arbeitsbereich konnte nicht gespeichert "
            "werden: ") +
         QString::fromStdString(error));
    return false;
  }
  // Changed only once the file is written: after a failed Save As, the next Save still goes to the
  // previous file.
  path_ = path;
  Remember(path);
  return true;
}

void WorkspaceMenu::OpenLast() {
  if (settings_.last_workspace.empty()) return;
  Open(QString::fromStdString(settings_.last_workspace), true);
}

void WorkspaceMenu::Remember(const QString& path) {
  const std::string text = PathToUtf8(PathOf(path));
  auto& list = settings_.recent_workspaces;
  // Removing the entry before inserting it moves a known path to the front without a duplicate:
  // with A, B, C, opening C gives C, A, B. A sixth path pushes out the oldest.
  list.erase(std::remove(list.begin(), list.end(), text), list.end());
  list.insert(list.begin(), text);
  if (list.size() > kRecentWorkspaces) list.resize(kRecentWorkspaces);
  settings_.last_workspace = text;
  if (storage_ != nullptr) SaveSettings(*storage_, settings_);
  UpdateRecent();
}

void WorkspaceMenu::UpdateRecent() {
  recent_->clear();
  for (const std::string& path : settings_.recent_workspaces) {
    const QString shown = QString::fromStdString(path);
    // The action keeps its own copy of the path, because opening it reorders the list this loop
    // reads.
    recent_->addAction(shown, this, [this, shown] { Open(shown); });
  }
  recent_->setEnabled(!settings_.recent_workspaces.empty());
}
