// The test program's main dialog: "Test" and "Image Grab" open their dialogs, "EXIT"
// ends the program, unless an automation client holds it (then the dialog only hides).
#pragma once

#include "common/dialog-app/dialog_app.h"

class CUvotestDlgAutoProxy;

class CUvotestDlg : public dialog_app::Dialog {
 public:
  CUvotestDlg();
  ~CUvotestDlg() override;

  // The automation proxy that holds the dialog, or null.
  CUvotestDlgAutoProxy* m_pProxy = nullptr;

 protected:
  bool OnInitDialog() override;
  bool OnCommand(int id, int code, HWND control) override;
  bool OnSysCommand(UINT command, LPARAM lparam) override;
  void OnOK() override;
  void OnCancel() override;
  void OnClose() override;

 private:
  bool MayClose();
  void RunNested(dialog_app::Dialog& dialog);
};

class CAboutBox : public dialog_app::Dialog {
 public:
  CAboutBox();
};
