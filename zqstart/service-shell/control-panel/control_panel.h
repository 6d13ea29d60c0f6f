// The control panel: a modal dialog on a thread of its own, one at a time, opened by the
// tray window's status, configuration and information commands. Its pages are drawn four
// times a second; closing it (OK or the close box) stores its choices through the
// service's own automation object, honouring the settings lock.
#pragma once

#include <windows.h>

// Written and read on the panel's thread only.
namespace control_panel_state {
extern HWND PanelTab;  // the tab control of the open panel
extern int PanelPage;  // the page last painted, -1 when no tab is selected
}  // namespace control_panel_state

// Opens the panel on the page of `command` (ID_STATUS, ID_CONFIGURE or ID_INFORMATION), or
// brings the open one to the front, keeping its page. Main thread (the tray window).
void OpenControlPanel(HWND trayWindow, unsigned short command);

// Closes an open panel through its OK path and waits until its thread has ended. The
// shut-down calls it before the service's own object is released. Main thread.
void CloseControlPanel();

// Draws page `page` of the panel into its tab control; the dialog's own painter.
void PaintStatusPage(HWND tab, int page);
