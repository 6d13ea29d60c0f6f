// Takes the snapshot of the service's state that the control panel's pages are built from.
#pragma once

#include "zqstart/service-shell/control-panel/panel_pages.h"

panel::PanelState SnapshotPanelState();
