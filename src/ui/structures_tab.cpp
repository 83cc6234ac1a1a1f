#include "ui/structures_tab.hpp"

StructuresTab::StructuresTab(AppContext& context, ConnectionPanel& panel, Prompt& prompt,
                             QWidget* parent)
    : QWidget(parent), context_(context), panel_(panel), prompt_(prompt) {}

void StructuresTab::OnCommand(int) {}

void StructuresTab::ShowPollResults(const std::vector<Modbus::PollingResult>&) {}

void StructuresTab::RefreshStructureList() {}
