// The Structures tab's polling and recording row and its Live Values box.
#include "ui/structures_tab.hpp"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include "monitoring/structure_export.hpp"
#include "text/language.hpp"
#include "ui/app_context.hpp"
#include "ui/prompt.hpp"

void StructuresTab::StartPoll() {
  switch (context_.structurePoll.DoStartStructPoll(intervalEdit->text().toStdString())) {
    case StructPollStart::NoStructureWithDetails:
      Notice(
          Tr("Please select a structure with details.", "Bitte Struktur mit Details auswählen."),
          Tr("Notice", "Hinweis"));
      return;
    case StructPollStart::ConnectionFailed:
      prompt_.Message(
          window(),
          Tr("Connection to structure failed.", "Verbindung zur Struktur fehlgeschlagen."),
          Tr("Error", "Fehler"), Prompt::Icon::Error, Prompt::Buttons::Ok);
      return;
    case StructPollStart::ThreadNotStarted:
      prompt_.Message(window(),
                      Tr("Polling could not be started.", "Polling konnte nicht gestartet werden."),
                      Tr("Error", "Fehler"), Prompt::Icon::Error, Prompt::Buttons::Ok);
      return;
    case StructPollStart::Started:
      break;
  }
  startButton->setEnabled(false);
  stopButton->setEnabled(true);
  liveValues->setPlainText(Tr("Polling started...\n", "Polling gestartet...\n"));
}

void StructuresTab::StopPoll() {
  context_.structurePoll.StopStructPoll();
  startButton->setEnabled(true);
  stopButton->setEnabled(false);
}

void StructuresTab::ShowPollResults(const std::vector<Modbus::PollingResult>& results) {
  QString text;
  for (const Modbus::PollingResult& r : results) {
    text += QString::fromStdString(r.detailName) + ": " +
            (r.ok ? QString::fromStdString(r.displayText) : QString("[Fehler]")) + "\n";
  }
  liveValues->setPlainText(text);
}

void StructuresTab::ToggleRecording() {
  const bool on = context_.recording.ToggleRecording();
  recordButton->setText(on ? Tr("Stop", "Stoppen") : Tr("Record", "Aufzeichnen"));
}

void StructuresTab::ExportCsv() {
  const QString path = prompt_.SaveFileName(window(), {{"CSV-Dateien", "*.csv"}}, "csv");
  if (path.isEmpty()) return;
  if (!context_.recording.ExportCsv(PathOf(path))) {
    prompt_.Message(window(), Tr("CSV export failed.", "CSV-Export fehlgeschlagen."),
                    Tr("Error", "Fehler"), Prompt::Icon::Error, Prompt::Buttons::Ok);
    return;
  }
  prompt_.Message(window(), Tr("CSV exported.", "CSV exportiert."), "OK", Prompt::Icon::None,
                  Prompt::Buttons::Ok);
}

void StructuresTab::ExportJson() {
  const QString path = prompt_.SaveFileName(window(), {{"JSON-Dateien", "*.json"}}, "json");
  if (path.isEmpty()) return;
  if (!ExportStructuresJson(context_.structures, PathOf(path))) {
    prompt_.Message(window(), Tr("JSON export failed.", "JSON-Export fehlgeschlagen."),
                    Tr("Error", "Fehler"), Prompt::Icon::Error, Prompt::Buttons::Ok);
    return;
  }
  prompt_.Message(window(), Tr("JSON exported.", "JSON exportiert."), "OK", Prompt::Icon::None,
                  Prompt::Buttons::Ok);
}
