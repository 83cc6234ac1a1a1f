// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/application.hpp"

#include <QApplication>
#include <QCommandLineParser>
#include <QEvent>
#include <QIcon>
#include <QLibraryInfo>
#include <QTranslator>

#include <cstdio>
#include <memory>
#include <optional>

#include "model/structure_store.hpp"
#include "settings/app_settings.hpp"
#ifdef _WIN32
#include "settings/user_settings.hpp"
#else
#include "settings/secret_service.hpp"
#include "settings/settings_file.hpp"
#include "settings/settings_paths.hpp"
#endif
#include "text/language.hpp"
#include "ui/app_context.hpp"
#include "ui/app_events.hpp"
#include "ui/event_poster.hpp"
#include "ui/main_window.hpp"
#include "ui/prompt.hpp"
#include "ui/theme.hpp"
#include "ui/window_placement.hpp"

#ifndef TESSIVO_VERSION
#define TESSIVO_VERSION "unknown"
#endif

namespace {

// Tells the caller once, at the window's first paint.
class FirstPaint : public QObject {
 public:
  FirstPaint(MainWindow& window, std::function<void(MainWindow&)> done)
      : window_(window), done_(std::move(done)) {
    window.installEventFilter(this);
  }
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint && done_) {
      auto done = std::move(done_);
      done_ = nullptr;
      window_.removeEventFilter(this);  // nothing more to watch for
      done(window_);
    }
    return false;
  }

 private:
  MainWindow& window_;
  std::function<void(MainWindow&)> done_;
};

const QString kHelpOption = QStringLiteral("help");
const QString kVersionOption = QStringLiteral("version");

void AddOptions(QCommandLineParser& parser) {
  parser.setApplicationDescription(
      Tr("Tessivo: commissioning and testing of Modbus TCP and RTU equipment.",
         "Tessivo: Inbetriebnahme und Prüfung von Modbus-TCP- und -RTU-Geräten."));
  parser.addOption(QCommandLineOption({QStringLiteral("h"), kHelpOption},
                                      Tr("Shows these options.", "Zeigt diese Optionen.")));
  parser.addOption(QCommandLineOption(
      kVersionOption, Tr("Shows the program version.", "Zeigt die Programmversion.")));
}

// --version and --help are answered before Qt looks for a display, so they work on a machine
// without one. The language of the help comes from the settings file; the password is not read.
std::optional<int> AnswerInfoOptions(int argc, char** argv) {
  AppSettings settings;
#ifdef _WIN32
  const std::unique_ptr<SettingsStorage> file = UserSettingsStorage();
  LoadSettings(*file, settings, PasswordLoad::Leave);
#else
  SettingsFile file(SettingsDirectory());
  LoadSettings(file, settings, PasswordLoad::Leave);
#endif
  SetLanguageFlag(settings);
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments.append(QString::fromLocal8Bit(argv[i]));
  QCommandLineParser parser;
  AddOptions(parser);
  // Qt's own options (-platform, -style) are not known here: they are checked below, once
  // QApplication has taken them out.
  parser.parse(arguments);
  if (parser.isSet(kVersionOption)) {
    std::fputs("tessivo " TESSIVO_VERSION "\n", stdout);
    return 0;
  }
  if (parser.isSet(kHelpOption)) {
    QCoreApplication probe(argc, argv);  // the help's usage line names the program from it
    std::fputs(parser.helpText().toLocal8Bit().constData(), stdout);
    return 0;
  }
  return std::nullopt;
}

}  // namespace

bool InstallQtTranslation(QTranslator& translator) {
  if (isEnglish) return false;
  // The Windows build carries its copy as a resource: Qt there is linked in, with no folder.
  if (!translator.load(QStringLiteral("qtbase_de"),
                       QLibraryInfo::path(QLibraryInfo::TranslationsPath)) &&
      !translator.load(QStringLiteral("qtbase_de"), QStringLiteral(":/translations"))) {
    return false;
  }
  return QCoreApplication::installTranslator(&translator);
}

int RunTessivo(int argc, char** argv, std::function<void(MainWindow&)> onFirstPaint) {
  if (const std::optional<int> answered = AnswerInfoOptions(argc, argv)) return *answered;
  QApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("tessivo"));
  QCoreApplication::setApplicationVersion(QStringLiteral(TESSIVO_VERSION));
  // Ties the window to its menu entry (on Wayland the application id) and so to the icon.
  QGuiApplication::setDesktopFileName(QStringLiteral("org.tessivo.Tessivo"));
  QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("tessivo")));
  // The language is fixed by now (AnswerInfoOptions); Qt's texts follow it, the parser's too.
  QTranslator qtTexts;
  InstallQtTranslation(qtTexts);
  {
    QCommandLineParser parser;
    AddOptions(parser);
    if (!parser.parse(QCoreApplication::arguments())) {
      std::fprintf(stderr, "tessivo: %s\n", parser.errorText().toLocal8Bit().constData());
      return 1;
    }
  }
  RegisterAppEventTypes();

  // The structure file is chosen once, here at start, whatever a file dialog does later.
  AppContext context(StructureFilePathAtStart());
#ifdef _WIN32
  // The registry key of the user, as tessivo-cli reads it.
  const std::unique_ptr<SettingsStorage> storage = UserSettingsStorage();
  SettingsStorage& settingsFile = *storage;
#else
  SecretServiceStore keyring;
  SettingsFile settingsFile(SettingsDirectory(), &keyring);
#endif
  context.settingsStorage = &settingsFile;
  LoadSettings(settingsFile, context.settings);
  SetLanguageFlag(context.settings);
  ApplyTheme(app, context.settings.theme_mode);

  QtPrompt prompt;
  MainWindow window(context, prompt);
  RestoreWindowPlacement(window, context.settings);
  // A password that cannot be opened reads as empty: the log says why.
  if (const std::string why = settingsFile.LastError(); !why.empty()) window.poster()->PostLog(why);
#ifndef _WIN32
  if (const std::string note = settingsFile.KeyFileNotice(); !note.empty()) {
    window.poster()->PostLog(note);
  }
#endif
  FirstPaint firstPaint(window, std::move(onFirstPaint));
  window.show();
  const int status = app.exec();
  // Only the placement: the other values are saved when they change.
  RememberWindowPlacement(window, context.settings);
  SaveWindowPlacement(settingsFile, context.settings);
  return status;
}
