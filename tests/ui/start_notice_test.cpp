// SPDX-License-Identifier: GPL-3.0-or-later
// The structure file's notice at start: said once, through the prompt, before any save.
#include <gtest/gtest.h>

#include <QTableWidget>

#include <fstream>

#include "model/structure_file.hpp"
#include "support/language_guard.hpp"
#include "support/temp_dir.hpp"
#include "ui/app_context.hpp"
#include "ui/main_window.hpp"
#include "ui/prompt.hpp"
#include "ui/structures_tab.hpp"

namespace {

// Starts a main window over a structure file on disk and checks what it says while it is being
// constructed. Each test writes the file first, then builds the context from its path and the
// window from context and prompt. The scripted prompt records calls, so its list right after
// construction holds just the start's notices.
TEST(StartNotice, AFileReadOnlyInPartIsSaidOnceAtStart) {
  for (const bool english : {true, false}) {
    SCOPED_TRACE(english ? "English" : "German");
    LanguageGuard language(english);
    TempDir dir;
    std::vector<Modbus::ModbusStructure> list(2);
    list[0].name = "Boiler";
    list[0].ip = "10.0.0.1";
    list[1].name = "Tank";
    list[1].ip = "10.0.0.2";
    const std::string text = StructuresToJson(list);
    // The cut falls inside the second structure, before its name, so only "Boiler" is whole: hence
    // the 1 in the message and the one row below. The unnamed stream closes at the end of this
    // statement, so the text is on disk before the context reads it.
    std::ofstream(dir / "modbus_structures.json", std::ios::binary)
        << text.substr(0, text.find("Tank"));

    AppContext context(dir / "modbus_structures.json");
    ScriptedPrompt prompt;
    MainWindow window(context, prompt);
    ASSERT_EQ(prompt.calls.size(), 1u);
    const QString& said = prompt.calls[0].text;
    EXPECT_TRUE(said.startsWith(english ? "The structure file could not be read completely: 1 "
                                        : "Die Strukturdatei konnte nicht vollständig gelesen "
                                          "werden: 1 "))
        << said.toStdString();
    EXPECT_TRUE(said.contains("modbus_structures.json.damaged-"));
    EXPECT_EQ(prompt.calls[0].icon, Prompt::Icon::Warning);
    EXPECT_EQ(window.structuresTab().structureList->rowCount(), 1);
    window.Shutdown();
  }
}

TEST(StartNotice, ACompleteFileSaysNothing) {
  LanguageGuard language(true);
  TempDir dir;
  std::ofstream(dir / "modbus_structures.json", std::ios::binary)
      << StructuresToJson(std::vector<Modbus::ModbusStructure>(2));
  AppContext context(dir / "modbus_structures.json");
  ScriptedPrompt prompt;
  MainWindow window(context, prompt);
  EXPECT_TRUE(prompt.calls.empty());
  window.Shutdown();
}

}  // namespace
