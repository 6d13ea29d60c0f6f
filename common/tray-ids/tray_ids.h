// Command identifiers of the service's hidden tray window (class "ywnstart").
// Other programs find the window by its class and send it WM_COMMAND with one of these
// identifiers in wParam. The tray window compares wParam as a whole 32-bit value, so an
// identifier that arrives with a notification code in the upper half is ignored.
#ifndef ZQ_COMMON_TRAY_IDS_H
#define ZQ_COMMON_TRAY_IDS_H

// Window class and title of the tray window.
#define TRAY_WINDOW_CLASS "ywnstart"
#define TRAY_WINDOW_TITLE "zqusb Tray Window"

// WM_COMMAND identifiers (wParam).
#define ID_SERVICE_QUIT      105     // stop utility: end the service
#define ID_SERVICE_QUIT_ALT  0x1234  // same as ID_SERVICE_QUIT
#define ID_SERVICE_COMMAND   111     // test program: run the command in the command block
#define ID_STATUS            0x8000  // open the control panel on its status page
#define ID_CONFIGURE         0x8001  // open the control panel on its configuration page
#define ID_TEST              0x8002  // start the test program
#define ID_INFORMATION       0x8003  // open the control panel on its information page
#define ID_CLOSE             0x8006  // ask, then start the stop utility

// Callback message of the notification-area icon (WM_USER); lParam carries the mouse
// message that happened over the icon.
#define WM_TRAYICON 0x0400

// Menu resource of the tray menu; a language library may supply its own of this id.
#define IDR_TRAY_MENU 205

#endif
