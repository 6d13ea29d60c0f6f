// A small dialog-application layer for the programs whose whole user interface is one
// modal main dialog with further modal dialogs opened from it: the application's main
// window and lock count, and a modal dialog base over dialog resources that routes the
// messages these programs handle to virtual handlers.
#pragma once

#include <windows.h>

namespace dialog_app {

class Dialog {
 public:
  explicit Dialog(int templateId);
  virtual ~Dialog();
  Dialog(const Dialog&) = delete;
  Dialog& operator=(const Dialog&) = delete;

  // Runs the dialog modally. Without an owner, the application's main window (when it
  // exists and is not this dialog) owns the new dialog and is disabled while it runs.
  INT_PTR RunModal(HWND owner = nullptr);
  void End(INT_PTR result);

  HWND Window() const { return window_; }
  HWND Item(int id) const { return GetDlgItem(window_, id); }

  // The program icon: set as large and small icon at initialisation, drawn centred while
  // the dialog is minimised, and answered to the drag-icon query.
  void SetProgramIcon(HICON icon) { icon_ = icon; }

 protected:
  // Each On... returns true when it handled the message; false leaves it to the
  // platform's default dialog handling.
  virtual bool OnInitDialog() { return true; }  // true: the platform sets the focus
  virtual bool OnCommand(int /*id*/, int /*code*/, HWND /*control*/) { return false; }
  virtual bool OnPaint();
  virtual void OnSize(UINT /*type*/, int /*width*/, int /*height*/) {}
  virtual void OnTimer(UINT_PTR /*id*/) {}
  virtual bool OnSysCommand(UINT /*command*/, LPARAM /*lparam*/) { return false; }
  virtual void OnOK() { End(IDOK); }
  virtual void OnCancel() { End(IDCANCEL); }
  virtual void OnClose() { OnCancel(); }
  // Any other message; set handled to answer it with the returned value.
  virtual INT_PTR OnOtherMessage(UINT /*message*/, WPARAM, LPARAM, bool& handled) {
    handled = false;
    return 0;
  }

 private:
  static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  INT_PTR Dispatch(UINT message, WPARAM wparam, LPARAM lparam, bool& handled);
  void PaintMinimisedIcon();

  int templateId_;
  HWND window_ = nullptr;
  HICON icon_ = nullptr;
};

// The application: its instance, its main dialog and its lock count.
HINSTANCE Instance();
void SetInstance(HINSTANCE instance);
Dialog* MainDialog();
void SetMainDialog(Dialog* dialog);

// Marks a program started by an automation client: when its lock count returns to zero
// its main dialog ends, provided that it is enabled (no nested dialog open); when that
// happens before the main dialog is shown, the main dialog ends as soon as it starts.
void SetStartedByAutomation(bool started);
void LockApp();
void UnlockApp();

// Appends a separator and an item to the dialog's system menu; nothing when the dialog
// has no system menu or the text is empty.
void AppendSystemMenuItem(HWND dialog, UINT command, const char* text);

// True when the command line holds the switch (after '-' or '/'), case ignored.
bool HasSwitch(const char* commandLine, const char* name);

}  // namespace dialog_app
