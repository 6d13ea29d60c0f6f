// The Image Grab dialog: every 500 ms it asks the service for a new image, fetches the
// file, shows it scaled with its histogram, and runs the timed cycle test; its boxes
// switch the service's correction options.
#pragma once

#include "common/dialog-app/dialog_app.h"

class CImageGrabDlg : public dialog_app::Dialog {
 public:
  CImageGrabDlg();
  ~CImageGrabDlg() override;

 protected:
  bool OnInitDialog() override;
  bool OnCommand(int id, int code, HWND control) override;
  bool OnPaint() override;
  void OnSize(UINT type, int width, int height) override;
  void OnOK() override;

 private:
  void OnProcessingCheck();
  void OnCycleTest();
};
