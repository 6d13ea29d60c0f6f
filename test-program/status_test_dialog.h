// The status test: one status query through the service at the dialog's first paint,
// shown as five lines in chain order.
#pragma once

#include "common/dialog-app/dialog_app.h"

class CTestDlg : public dialog_app::Dialog {
 public:
  CTestDlg();

 protected:
  bool OnInitDialog() override;
  bool OnPaint() override;

 private:
  void RunTest();
};
