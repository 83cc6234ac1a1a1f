#include "ui/diagnostics_tab.hpp"

DiagnosticsTab::DiagnosticsTab(AppContext& context, Prompt& prompt, QWidget* parent)
    : QWidget(parent), context_(context), prompt_(prompt) {}

void DiagnosticsTab::Refresh() {}

void DiagnosticsTab::OnCommand(int) {}
