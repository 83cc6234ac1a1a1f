#include "ui/application.hpp"

#include <QApplication>
#include <QEvent>
#include <QLibraryInfo>
#include <QTranslator>

#include "model/structure_store.hpp"
#include "settings/app_settings.hpp"
#include "settings/secret_service.hpp"
#include "settings/settings_file.hpp"
#include "settings/settings_paths.hpp"
#include "text/language.hpp"
#include "ui/app_context.hpp"
#include "ui/app_events.hpp"
#include "ui/main_window.hpp"
#include "ui/prompt.hpp"
#include "ui/theme.hpp"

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

}  // namespace

bool InstallQtTranslation(QTranslator& translator) {
  if (isEnglish) return false;
  if (!translator.load(QStringLiteral("qtbase_de"),
                       QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    return false;
  }
  return QCoreApplication::installTranslator(&translator);
}

int RunTessivo(int argc, char** argv, std::function<void(MainWindow&)> onFirstPaint) {
  QApplication app(argc, argv);
  RegisterAppEventTypes();

  // The structure file stays where the program was started, whatever a file dialog does later.
  AppContext context(StructureFilePathAtStart());
  SecretServiceStore keyring;
  SettingsFile settingsFile(SettingsDirectory(), &keyring);
  context.settingsStorage = &settingsFile;
  LoadSettings(settingsFile, context.settings);
  SetLanguageFlag(context.settings);
  QTranslator qtTexts;
  InstallQtTranslation(qtTexts);
  ApplyTheme(app, context.settings.theme_mode);

  QtPrompt prompt;
  MainWindow window(context, prompt);
  FirstPaint firstPaint(window, std::move(onFirstPaint));
  window.show();
  return app.exec();
}
