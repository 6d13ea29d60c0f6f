// Binds the control panel to the service's own automation object.
#pragma once

// Main thread, at start-up, before the tray window can open a panel.
void BindControlPanelToService();
