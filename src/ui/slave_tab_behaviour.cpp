// SPDX-License-Identifier: GPL-3.0-or-later
// The Slave tab's script, register map, row setups and editing a rule in place.
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <map>

#include "engine/modbus_connection.hpp"
#include "platform/atomic_file.hpp"
#include "sim/register_map.hpp"
#include "sim/rule_text.hpp"
#include "text/language.hpp"
#include "text/utf.hpp"
#include "ui/app_context.hpp"
#include "ui/data_table.hpp"
#include "ui/edit_fields.hpp"
#include "ui/prompt.hpp"
#include "ui/slave_tab.hpp"

using sim::Table;

namespace {

// Gives the slave page its Lua script, its CSV register map and the replacing of a generator or
// fault rule in its list. rows_ holds display types and names by unit, table and address, while
// the data table holds those of the one block that rowsUnit_ and rowsTable_ name. SyncRows moves
// them between the two, and Rows() collects the shown block first, so import and export call it
// before they use the rows. Scripts, maps and faults act on the panel connection, generators on
// runner_.
const std::vector<Prompt::FileFilter>& MapFilters() {
  // Built at the first call and kept for the rest of the run, so the returned reference stays
  // valid; the filter text keeps the language Tr used then.
  static const std::vector<Prompt::FileFilter> filters{
      {Tr("Register map (*.csv)", "Register-Map (*.csv)"), "*.csv"}};
  return filters;
}

}  // namespace

QWidget* SlaveTab::BuildBehaviourEditor() {
  auto* page = new QWidget;
  scriptEdit->setPlaceholderText(Tr("no script", "kein Skript"));
  scriptEdit->setToolTip(
      QString(Tr("A Lua script that reacts to the masters' reads and writes and runs timers: ",
                 "Ein Lua-Skript, das auf Lesen und Schreiben der Master reagiert und Zeitgeber "
                 "laufen lässt: ")) +
      "on_write, on_read, every, after, get, set, get_float32, set_int32, …, log, now_ms");
  auto* scriptRow = new QHBoxLayout;
  scriptRow->addWidget(new QLabel(Tr("Script:", "Skript:")));
  scriptRow->addWidget(scriptEdit, 1);
  scriptRow->addWidget(scriptChoose);
  scriptRow->addWidget(scriptReload);
  scriptRow->addWidget(scriptClear);
  auto* mapRow = new QHBoxLayout;
  auto* mapHint = new QLabel(QString(Tr("Register map (CSV): ", "Register-Map (CSV): ")) +
                             "unit;table;address;type;order;name;value");
  mapHint->setWordWrap(true);
  mapRow->addWidget(mapHint, 1);
  mapRow->addWidget(mapImport);
  mapRow->addWidget(mapExport);
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(2, 2, 2, 2);
  layout->addLayout(scriptRow);
  layout->addWidget(scriptStatus);
  layout->addLayout(mapRow);
  layout->addStretch();
  return page;
}

// The clamp runs in 64 bits before the cast, so a number too large for int ends at kMaxTickMs
// instead of being cut to a stray value.
int SlaveTab::TickMs() const {
  return static_cast<int>(std::clamp<int64_t>(IntegerOrZero(*tickEdit),
                                              sim::SimulationRunner::kMinTickMs,
                                              sim::SimulationRunner::kMaxTickMs));
}

// The result tells only whether this load worked: after false, an earlier script may still be
// serving. The field shows the given path in either case.
bool SlaveTab::LoadScript(const std::string& path) {
  ModbusConnection& connection = context_.panelConnection;
  scriptEdit->setText(QString::fromStdString(path));
  if (path.empty()) {
    // The connection lets go of the hooks before the script behind them is unloaded; in the other
    // order a request could still reach a script that is gone.
    connection.SetSlaveHooks(nullptr);
    script_->Unload();
    ShowScriptStatus();
    return true;
  }
  std::string error;
  const bool ok = script_->Load(PathFromUtf8(path), error);
  // A script that did not load leaves the one before it running, if any.
  if (script_->Loaded()) connection.SetSlaveHooks(script_->Hooks());
  if (!ok && connection.logCallback) {
    connection.logCallback(Tr("Script error: ", "Skriptfehler: ") + error);
  }
  ShowScriptStatus();
  return ok;
}

// An error goes before a running script: when a reload fails and the earlier script stays loaded,
// the label shows the error and not the name.
void SlaveTab::ShowScriptStatus() {
  std::string text;
  if (!script_->LastError().empty()) {
    text = Tr("Script error: ", "Skriptfehler: ") + script_->LastError();
  } else if (script_->Loaded()) {
    text = Tr("Script running: ", "Skript läuft: ") + script_->Name();
  } else {
    text = Tr("No script: the slave serves its tables as they are.",
              "Kein Skript: der Slave bedient seine Tabellen, wie sie sind.");
  }
  // An unchanged text costs no repaint. This holds only while scriptShown_ and the label are set
  // together.
  if (text == scriptShown_) return;
  scriptShown_ = text;
  scriptStatus->setText(QString::fromStdString(text));
  scriptStatus->setToolTip(QString::fromStdString(text));
  scriptStatus->update();
}

// Works in one of two directions. For the block already shown it collects the table's display
// types and names into rows_; for another block it loads that block from rows_ into the table.
// Loading replaces what the table held without collecting it, so the old block needs a call of its
// own before the switch.
void SlaveTab::SyncRows(uint8_t unit, Table table) {
  DataTableModel& model = dataTable->model();
  if (rowsUnit_ == unit && rowsTable_ == static_cast<int>(table)) {
    // Display types and names set since: kept in the rows.
    std::map<uint16_t, sim::RowSetup> now;
    // Formats go in first, with an empty name. Given a format at address 10 and aliases at 10 and
    // 12, the map ends with two rows: 10 with both, 12 with its name and a default type.
    for (const auto& [address, format] : model.rowFormats()) {
      now[address] = {unit, table, address, format.type, format.order, {}};
    }
    for (const auto& [address, extra] : model.rowExtras()) {
      if (extra.alias.isEmpty()) continue;
      sim::RowSetup plain;
      plain.unitId = unit;
      plain.table = table;
      plain.address = address;
      // try_emplace leaves an existing row alone, so a name does not reset the type collected for
      // the same address.
      auto& row = now.try_emplace(address, plain).first->second;
      row.name = extra.alias.toStdString();
    }
    // The block's old rows go as a whole; otherwise a format or name removed in the table would
    // live on in rows_.
    rows_.erase(std::remove_if(
                    rows_.begin(), rows_.end(),
                    [&](const sim::RowSetup& r) { return r.unitId == unit && r.table == table; }),
                rows_.end());
    for (auto& [address, row] : now) rows_.push_back(row);
    return;
  }
  rowsUnit_ = unit;
  rowsTable_ = static_cast<int>(table);
  std::map<uint16_t, DataTableModel::RowFormat> formats;
  std::map<uint16_t, DataTableModel::RowExtra> extras;
  for (const sim::RowSetup& r : rows_) {
    if (r.unitId != unit || r.table != table) continue;
    // Only the register tables take a type and byte order from the rows; the bit tables take just
    // the name.
    if (r.table == Table::INPUT_REGISTERS || r.table == Table::HOLDING_REGISTERS) {
      if (r.type != Modbus::DataType::UINT16 || r.order != Modbus::ByteOrder::BIG_ENDIAN) {
        formats[r.address] = {r.type, r.order};
      }
    }
    if (!r.name.empty()) extras[r.address].alias = QString::fromStdString(r.name);
  }
  // The Name column only where the block has names.
  model.SetNamesShown(!extras.empty());
  model.SetRows(std::move(formats), std::move(extras));
}

// Passing the shown block's own unit and table makes SyncRows collect, not load. At -1 no block is
// shown and rows_ is returned as it stands.
std::vector<sim::RowSetup> SlaveTab::Rows() {
  if (rowsUnit_ >= 0) SyncRows(static_cast<uint8_t>(rowsUnit_), static_cast<Table>(rowsTable_));
  return rows_;
}

void SlaveTab::ImportMap() {
  const QString path = prompt_.OpenFileName(this, MapFilters());
  if (path.isEmpty()) return;
  const platform::FileRead read =
      platform::ReadFileReportingError(PathFromUtf8(path.toStdString()));
  std::string error;
  std::vector<sim::MapRow> rows;
  ModbusConnection& connection = context_.panelConnection;
  // The return type is spelled out because a deduced one would drop the reference: the map's
  // values would then land in a copy of the bank.
  const auto bankOf = [&connection](uint8_t unit) -> RegisterBank& {
    return connection.bank(unit);
  };
  if (!read.bytes) {
    error =
        Tr("cannot be read (error ", "nicht lesbar (Fehler ") + std::to_string(read.error) + ")";
  } else if (sim::ParseRegisterMap(*read.bytes, rows, error) &&
             sim::ApplyRegisterMap(rows, bankOf, error)) {
    Rows();  // what the table shows now goes in first, so the map's rows win
    sim::MergeRowSetups(rows_, rows);
    // No unit matches -1, so the next SyncRows loads the block from the merged rows; otherwise it
    // would collect the old display over the map's types and names.
    rowsUnit_ = -1;
    Refresh();
    Report(QString(Tr("Map imported: %1 rows from ", "Map importiert: %1 Zeilen aus "))
               .arg(rows.size()) +
           path);
    return;
  }
  prompt_.Message(this, path + ": " + QString::fromStdString(error),
                  Tr("Import failed", "Import fehlgeschlagen"), Prompt::Icon::Warning,
                  Prompt::Buttons::Ok);
}

void SlaveTab::ExportMap() {
  const QString path = prompt_.SaveFileName(this, MapFilters(), "csv");
  if (path.isEmpty()) return;
  ModbusConnection& connection = context_.panelConnection;
  std::vector<uint8_t> units = connection.ServedUnits();
  // The unit on show is exported even when the connection does not list it as served, and it is
  // not added twice.
  if (std::find(units.begin(), units.end(), ShownUnit()) == units.end()) {
    units.push_back(ShownUnit());
  }
  const std::vector<sim::MapRow> rows = sim::CaptureRegisterMap(
      Rows(), units,
      [&connection](uint8_t unit) -> RegisterBank& { return connection.bank(unit); });
  std::string error;
  if (!platform::WriteFileAtomically(PathFromUtf8(path.toStdString()), sim::WriteRegisterMap(rows),
                                     &error)) {
    prompt_.Message(this, path + ": " + QString::fromStdString(error),
                    Tr("Export failed", "Export fehlgeschlagen"), Prompt::Icon::Warning,
                    Prompt::Buttons::Ok);
    return;
  }
  Report(
      QString(Tr("Map exported: %1 rows to ", "Map exportiert: %1 Zeilen nach ")).arg(rows.size()) +
      path);
}

// The list's row number serves as the index into the rules. The text is parsed first, then a copy
// of the rules is changed in one place and handed back whole, so a text that does not parse leaves
// them as they were.
void SlaveTab::ReplaceSelected(bool generators) {
  QListWidget* list = generators ? generatorList : faultList;
  const int row = list->currentRow();
  if (row < 0) {
    Report(Tr("Choose the line to replace in the list first.",
              "Erst die zu ersetzende Zeile in der Liste wählen."));
    return;
  }
  std::string error;
  if (generators) {
    sim::Generator g;
    if (!sim::ParseGeneratorText(generatorParameters->text().toStdString(), ShownUnit(), g,
                                 error)) {
      Report(QString::fromStdString(error));
      return;
    }
    std::vector<sim::Generator> all = runner_->Generators();
    // The rules are fetched now and may be fewer than the lines on screen; a row past their end
    // changes nothing.
    if (row >= static_cast<int>(all.size())) return;
    // A replay keeps its samples when it names the same file; another file is read now.
    if (g.kind == sim::Generator::Kind::REPLAY) {
      const sim::Generator& old = all[static_cast<size_t>(row)];
      // The column has to match as well as the file, since the samples belong to one column. They
      // are copied before the slot that old refers to is overwritten below.
      if (old.file == g.file && old.column == g.column) {
        g.samples = old.samples;
      } else if (!sim::LoadReplaySamples(
                     g, PathFromUtf8(context_.settings.last_simulation).parent_path(), error)) {
        Report(QString::fromStdString(error));
        return;
      }
    }
    all[static_cast<size_t>(row)] = g;
    runner_->SetGenerators(std::move(all));
  } else {
    FaultRule f;
    if (!sim::ParseFaultText(faultParameters->text().toStdString(), ShownUnit(), f, error)) {
      Report(QString::fromStdString(error));
      return;
    }
    std::vector<FaultRule> all = context_.panelConnection.faults().Rules();
    if (row >= static_cast<int>(all.size())) return;
    all[static_cast<size_t>(row)] = f;
    context_.panelConnection.faults().SetRules(std::move(all));
  }
  ShowRules();
}
