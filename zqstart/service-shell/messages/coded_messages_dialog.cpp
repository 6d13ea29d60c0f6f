// The coded message dialogs: each message that the settings allow gets a dialog of its
// own on a thread of its own, so the caller never waits for the user.
#include <windows.h>
#include <process.h>

#include "zqstart/service-shell/messages/coded_messages_win32.h"
#include "zqstart/service-shell/messages/coded_messages_ids.h"
#include "zqstart/service-shell/messages/language_library.h"
#include "zqstart/service-shell/settings/service_settings.h"

uint16_t Status;
char MessageUpperText[MESSAGE_TEXT_SIZE];
char MessageLowerText[MESSAGE_TEXT_SIZE];
uint8_t MessageDialogKind;

namespace {

enum : uint8_t { SHOW_WARNING = 0, SHOW_ERROR = 1, SHOW_NONE = 2 };

INT_PTR CALLBACK MessageDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG: {
      SetDlgItemTextA(dialog, IDC_MESSAGE_UPPER, MessageUpperText);
      SetDlgItemTextA(dialog, IDC_MESSAGE_LOWER, MessageLowerText);
      char caption[MAX_PATH];
      lstrcpynA(caption, Title, sizeof caption);
      SetWindowTextA(dialog, caption);
      SetWindowPos(dialog, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
      return TRUE;
    }
    case WM_COMMAND:
      // Only OK or Enter closes the dialog; Escape does nothing.
      if (wParam == IDOK) EndDialog(dialog, IDOK);
      return FALSE;
    case WM_DESTROY:
      return TRUE;
    default:
      return FALSE;
  }
}

void RunMessageDialog(int dialogId) {
  DialogBoxParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(dialogId), nullptr,
                  MessageDlgProc, 0);
}

void __cdecl MessageThread(void *) {
  if (MessageDialogKind == SHOW_WARNING) RunMessageDialog(IDD_MESSAGE_WARNING);
  if (MessageDialogKind == SHOW_ERROR) RunMessageDialog(IDD_MESSAGE_ERROR);
}

}  // namespace

void ShowMessage(uint16_t kind, uint16_t code) {
  if (kind == KIND_CLEAR) {
    MessageDialogKind = SHOW_NONE;
    MessageUpperText[0] = '\0';
    MessageLowerText[0] = '\0';
    Status = 0;
    return;
  }
  Status = MessageStatusFromCode(code);
  char text[MESSAGE_LIBRARY_SIZE];
  LoadLanguageString(code, text, sizeof text);
  SplitMessageText(text, MessageUpperText, sizeof MessageUpperText, MessageLowerText,
                   sizeof MessageLowerText);
  if (kind == KIND_WARNING) MessageDialogKind = SHOW_WARNING;
  if (kind == KIND_ERROR) MessageDialogKind = SHOW_ERROR;
  if (MessageDialogAllowed(ErrorEnable, CheckConnect, code)) {
    _beginthread(MessageThread, 4096, nullptr);
  }
}

void TraceText(const char *) {}
