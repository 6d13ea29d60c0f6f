/*
 * Runs the program's modal main window, from which the status test, the image grab and the about
 * box open one at a time. The constructor passes the dialog to the automation proxy class, and the
 * destructor breaks the link from the proxy's side. OK, Cancel and the close box share one gate,
 * which hides the window instead of ending it while a proxy is set.
 */
#include "test-program/main_dialog.h"

#include "test-program/automation_proxy.h"
#include "test-program/image_grab_dialog.h"
#include "test-program/status_test_dialog.h"
#include "test-program/uvotest_ids.h"

CUvotestDlg::CUvotestDlg() : Dialog(IDD_UVOTEST_DIALOG) {
  SetProgramIcon(LoadIconA(dialog_app::Instance(), MAKEINTRESOURCEA(IDR_MAINFRAME)));
  CUvotestDlgAutoProxy::AdoptInto(*this);
}

CUvotestDlg::~CUvotestDlg() {
  // Without this, the proxy's back pointer would dangle once the dialog is gone.
  if (m_pProxy) m_pProxy->m_pOwner = nullptr;
}

bool CUvotestDlg::OnInitDialog() {
  char about[64] = "";
  LoadStringA(dialog_app::Instance(), IDS_ABOUTBOX, about, sizeof about);
  dialog_app::AppendSystemMenuItem(Window(), IDM_ABOUTBOX, about);
  return true;
}

bool CUvotestDlg::OnSysCommand(UINT command, LPARAM) {
  // Windows uses the low four bits of a system command internally, so they are masked off: 0x0013
  // still matches IDM_ABOUTBOX, 0x0010.
  if ((command & 0xFFF0) != IDM_ABOUTBOX) return false;
  CAboutBox about;
  about.RunModal();
  return true;
}

bool CUvotestDlg::OnCommand(int id, int code, HWND) {
  if (code != BN_CLICKED) return false;
  if (id == IDC_TEST) {
    CTestDlg test;
    RunNested(test);
    return true;
  }
  if (id == IDC_IMAGE_GRAB) {
    CImageGrabDlg grab;
    RunNested(grab);
    return true;
  }
  return false;
}

// The nested dialog runs owned by this one, which stays minimised and disabled meanwhile.
void CUvotestDlg::RunNested(dialog_app::Dialog& dialog) {
  ShowWindow(Window(), SW_MINIMIZE);
  dialog.RunModal();
  ShowWindow(Window(), SW_RESTORE);
}

bool CUvotestDlg::MayClose() {
  if (!m_pProxy) return true;
  ShowWindow(Window(), SW_HIDE);
  return false;
}

void CUvotestDlg::OnOK() {
  if (MayClose()) End(IDOK);
}

void CUvotestDlg::OnCancel() {
  if (MayClose()) End(IDCANCEL);
}

void CUvotestDlg::OnClose() {
  if (MayClose()) End(IDCANCEL);
}

CAboutBox::CAboutBox() : Dialog(IDD_ABOUTBOX) {}
