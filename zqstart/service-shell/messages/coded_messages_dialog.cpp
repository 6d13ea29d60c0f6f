// The coded message dialogs: each message that the settings allow gets a dialog of its
// own on a thread of its own, so the caller never waits for the user.
#include <windows.h>
#include <process.h>

#include <new>

#include "common/threads/short_lock.h"
#include "zqstart/service-shell/messages/coded_messages_win32.h"
#include "zqstart/service-shell/messages/coded_messages_ids.h"
#include "zqstart/service-shell/messages/language_library.h"
#include "zqstart/service-shell/settings/service_settings.h"

using namespace service_settings;
using namespace message_state;

namespace message_state {
uint16_t Status;
char MessageUpperText[MESSAGE_TEXT_SIZE];
char MessageLowerText[MESSAGE_TEXT_SIZE];
uint8_t MessageDialogKind;
}  // namespace message_state

namespace {

enum : uint8_t { SHOW_WARNING = 0, SHOW_ERROR = 1, SHOW_NONE = 2 };

// What one dialog shows: its own copy, so that the next message, on any thread, cannot
// rewrite it while the dialog reads it.
struct DialogMessage {
  uint8_t kind;
  char upper[MESSAGE_TEXT_SIZE];
  char lower[MESSAGE_TEXT_SIZE];
};

// Held while the process-wide message state is rewritten.
ShortLock MessageStateLock;

INT_PTR CALLBACK MessageDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG: {
      const DialogMessage *shown = reinterpret_cast<const DialogMessage *>(lParam);
      SetDlgItemTextA(dialog, IDC_MESSAGE_UPPER, shown->upper);
      SetDlgItemTextA(dialog, IDC_MESSAGE_LOWER, shown->lower);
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

void RunMessageDialog(int dialogId, const DialogMessage &shown) {
  DialogBoxParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(dialogId), nullptr,
                  MessageDlgProc, reinterpret_cast<LPARAM>(&shown));
}

// Owns the message it is given.
void __cdecl MessageThread(void *message) {
  DialogMessage *shown = static_cast<DialogMessage *>(message);
  if (shown->kind == SHOW_WARNING) RunMessageDialog(IDD_MESSAGE_WARNING, *shown);
  if (shown->kind == SHOW_ERROR) RunMessageDialog(IDD_MESSAGE_ERROR, *shown);
  delete shown;
}

}  // namespace

void ShowMessage(uint16_t kind, uint16_t code) {
  if (kind == KIND_CLEAR) {
    ShortLockHeld held(MessageStateLock);
    MessageDialogKind = SHOW_NONE;
    MessageUpperText[0] = '\0';
    MessageLowerText[0] = '\0';
    Status = 0;
    return;
  }
  char text[MESSAGE_LIBRARY_SIZE];
  LoadLanguageString(code, text, sizeof text);
  DialogMessage *shown = new (std::nothrow) DialogMessage;
  if (!shown) return;
  SplitMessageText(text, shown->upper, sizeof shown->upper, shown->lower, sizeof shown->lower);
  {
    ShortLockHeld held(MessageStateLock);
    Status = MessageStatusFromCode(code);
    lstrcpynA(MessageUpperText, shown->upper, sizeof MessageUpperText);
    lstrcpynA(MessageLowerText, shown->lower, sizeof MessageLowerText);
    if (kind == KIND_WARNING) MessageDialogKind = SHOW_WARNING;
    if (kind == KIND_ERROR) MessageDialogKind = SHOW_ERROR;
    shown->kind = MessageDialogKind;
  }
  if (MessageDialogAllowed(ErrorEnable, CheckConnect, code) &&
      _beginthread(MessageThread, 4096, shown) != uintptr_t(-1L)) {
    return;
  }
  delete shown;
}

void TraceText(const char *) {}
