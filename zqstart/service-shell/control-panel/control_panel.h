// The control panel: a modal dialog on a thread of its own, one at a time, opened by the
// tray window's status, configuration and information commands. Its pages are drawn four
// times a second; closing it (OK or the close box) stores its choices through the
// service's own automation object, honouring the settings lock.
#pragma once

#include <windows.h>

// PanelTab and PanelPage are written and read on the panel's thread only. The panel's
// window state is written with plain stores: the main thread sets PanelOpen and
// PanelOpenCommand before it starts the panel thread, which reads the command and clears
// PanelOpen as its last step; only the main thread reads PanelOpen, and a command that finds
// a panel just ending at most fails to raise it. The panel thread sets PanelWindow when its
// dialog exists and clears it before it ends; the main thread reads it and checks that the
// window still exists before using it.
namespace control_panel_state {
extern HWND PanelTab;                   // the tab control of the open panel
extern int PanelPage;                   // the page last painted, -1 when no tab is selected
extern volatile LONG PanelOpen;         // a control panel thread runs
extern unsigned short PanelOpenCommand; // the command that opened the panel last
extern HWND PanelWindow;                // the panel's dialog, while PanelOpen is set
}  // namespace control_panel_state

// Opens the panel on the page of `command` (ID_STATUS, ID_CONFIGURE or ID_INFORMATION), or
// brings the open one to the front, keeping its page. Main thread (the tray window).
void OpenControlPanel(HWND trayWindow, unsigned short command);

// Closes an open panel through its OK path and waits until its thread has ended. The
// shut-down calls it before the service's own object is released. Main thread.
void CloseControlPanel();

// Draws page `page` of the panel into its tab control; the dialog's own painter.
void PaintStatusPage(HWND tab, int page);
