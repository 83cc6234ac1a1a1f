#include "ui/alarms_tab.hpp"

AlarmsTab::AlarmsTab(AppContext& context, QWidget* parent) : QWidget(parent), context_(context) {}

void AlarmsTab::Refresh() {}

void AlarmsTab::UpdateCount() {}

void AlarmsTab::OnCommand(int) {}
