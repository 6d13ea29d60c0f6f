// The service's hidden tray window (class "ywnstart") and its notification-area icon.
//
// Other programs find the service by this window class and send it WM_COMMAND with the
// identifiers of common/tray-ids/tray_ids.h. The icon follows the sensor's state through
// SetTrayIcon, which the bring-up, the status poll and the shut-down call.
//
// Icon trace: when the environment variable ZQ_TRAY_TRACE names a file, every SetTrayIcon
// call appends one line "SetTrayIcon <message> <iconId> <result>\n" to it (message 0 add,
// 1 modify, 2 delete; result 1 when the shell took the call, else 0), so tests can check
// the order of the icon states the service showed. The file is opened and closed for
// each line; calls from the main and the status poll thread may interleave only by whole
// lines.
#ifndef ZQ_SERVICE_SHELL_TRAY_WINDOW_H
#define ZQ_SERVICE_SHELL_TRAY_WINDOW_H

#include <windows.h>

#include "common/service-codes/service_codes.h"
#include "common/tray-ids/tray_ids.h"

// Thread rule: TrayWindow and TrayClassRegistered are written on the main thread only
// (create and destroy), read by any thread.
namespace tray_state {
extern HWND TrayWindow;                 // null before CreateTrayWindow and after DestroyTrayWindow
extern int TrayClassRegistered;         // the class "ywnstart" was registered
}  // namespace tray_state

// What the tray window runs for commands that belong to the service as a whole. The
// composition root sets them before the window exists; an unset one does nothing.
struct TrayCommandHooksList {
  void (*runServiceCommand)();  // ID_SERVICE_COMMAND: the command in the command block
  // ID_STATUS, ID_CONFIGURE, ID_INFORMATION: open the control panel on that command's page,
  // or bring the open one to the front.
  void (*openControlPanel)(HWND trayWindow, unsigned short command);
};
TrayCommandHooksList& TrayCommandHooks();

// Adds (0), changes (1) or deletes (2) the notification-area icon; iconId is one of
// TrayIconState (0 when deleting). Returns the shell's success flag. Any thread.
int SetTrayIcon(unsigned short message, unsigned short iconId);

// Registers the class when needed, creates the tray window and stores it in TrayWindow.
// Main thread, once, before the message loop.
HWND CreateTrayWindow();

// Destroys the tray window if there is one; TrayWindow is null afterwards.
void DestroyTrayWindow();

LRESULT CALLBACK TrayWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

#endif
