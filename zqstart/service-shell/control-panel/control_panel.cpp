/*
 * Runs the control panel as a modal dialog on a thread of its own, one panel at a time. The main
 * thread opens, raises and closes it; the two threads meet in PanelOpen, PanelWindow and
 * PanelOpenCommand. The dialog fills its controls once, then a timer repaints the selected tab
 * page from a snapshot of the service's state. Its debug buttons only leave request words in the
 * poll state, while closing with OK or the close box writes the choices back through the
 * PanelService hooks.
 */
#include "zqstart/service-shell/control-panel/control_panel.h"

#include <commctrl.h>
#include <process.h>

#include <cstdio>
#include <cstring>

#include "common/service-codes/service_codes.h"
#include "common/tray-ids/tray_ids.h"
#include "zqstart/acquisition-engine/status_poll.h"
#include "zqstart/service-shell/control-panel/control_panel_ids.h"
#include "zqstart/service-shell/control-panel/panel_painter.h"
#include "zqstart/service-shell/control-panel/panel_service.h"
#include "zqstart/service-shell/control-panel/panel_state.h"
#include "zqstart/service-shell/messages/language_library.h"
#include "zqstart/service-shell/settings/service_settings.h"
#include "zqstart/service-shell/tray/tray_window.h"

using namespace control_panel_state;
using namespace language_state;
using namespace poll_state;
using namespace service_settings;

HWND control_panel_state::PanelTab;
int control_panel_state::PanelPage = -1;
// Set to 1 before the thread is created and back to 0 by the thread as its last act, so a second
// open during startup already finds a panel.
volatile LONG control_panel_state::PanelOpen;
unsigned short control_panel_state::PanelOpenCommand;
HWND control_panel_state::PanelWindow;

// The hooks start out as null pointers and have to be filled in before the panel can read or write
// a property.
PanelServiceHooks& PanelService() {
  static PanelServiceHooks hooks{};
  return hooks;
}

// The pointers are tested before ownObject is called, so this answers false, and does not crash,
// while the hooks are still unset.
bool PanelServiceReady() {
  const PanelServiceHooks& hooks = PanelService();
  return hooks.ownObject && hooks.getProperty && hooks.putProperty && hooks.settingLock &&
         hooks.ownObject();
}

namespace {

// Only the initially committed stack; Windows lets it grow up to the reserve set for the program.
constexpr unsigned kPanelStackSize = 4096;
constexpr UINT kRepaintMs = 250;
constexpr int kTabNameSize = 256;
constexpr int kTextSize = 200;
constexpr DWORD kCloseWaitMs = 10000;
constexpr DWORD kClosePollMs = 50;

// The thread of the open panel; only the main thread reads or writes it.
HANDLE PanelThread;
PanelControls Controls;

// The buffer starts zero-filled, so a load that writes nothing gives an empty string. The string's
// own terminator behind the buffer bounds strlen even when the text fills it.
std::string Text(std::uint16_t id, int size = kTextSize) {
  std::string text(std::size_t(size), '\0');
  LoadLanguageString(id, &text[0], std::uint16_t(size));
  text.resize(std::strlen(text.c_str()));
  return text;
}

void InsertTab(HWND tab, int index, const std::string& name) {
  TCITEMA item = {};
  item.mask = TCIF_TEXT | TCIF_IMAGE;
  item.pszText = const_cast<char*>(name.c_str());
  item.iImage = -1;
  SendMessageA(tab, TCM_INSERTITEMA, WPARAM(index), LPARAM(&item));
}

// A tab's index is its page number, so the order is fixed. The debug flag also brings in tab 3,
// even without the dose flag, which keeps the debug pages at 4 to 8. With the dose flag alone the
// tabs are 0 to 3.
void InsertTabs(HWND dialog, std::uint16_t lockDisable) {
  InsertTab(PanelTab, 0, Text(1122, kTabNameSize));
  InsertTab(PanelTab, 1, Text(1123, kTabNameSize));
  InsertTab(PanelTab, 2, Text(1124, kTabNameSize));
  if (lockDisable & (LOCK_DISABLE_DOSE_PAGE | LOCK_DISABLE_DEBUG_PAGES)) InsertTab(PanelTab, 3, "DOSE");
  if (!(lockDisable & LOCK_DISABLE_DEBUG_PAGES)) return;
  InsertTab(PanelTab, 4, "Debug");
  const int buttons[4] = {IDC_UPDATE, IDC_IDLE_ON, IDC_IDLE_OFF, IDC_NO_XRAY};
  for (int i = 0; i < 4; ++i) Controls.debug[i] = GetDlgItem(dialog, buttons[i]);
  for (int quarter = 1; quarter <= 4; ++quarter) {
    char name[32];
    std::snprintf(name, sizeof name, "Debug 2 (%d/4)", quarter);
    InsertTab(PanelTab, 4 + quarter, name);
  }
}

int FirstPageOf(unsigned short command) {
  switch (command) {
    case ID_INFORMATION: return 2;
    case ID_CONFIGURE: return 1;
    default: return 0;
  }
}

void AddEntry(HWND list, const char* text) { SendMessageA(list, CB_ADDSTRING, 0, LPARAM(text)); }

// Offers 100 to 900 in steps of 100 and selects the current value. One that is not listed, such as
// 350, is added as an entry of its own, so that OK writes it back unchanged.
void FillIntegrationTimes(HWND list) {
  for (int time = 100; time <= 900; time += 100) {
    char text[8];
    std::snprintf(text, sizeof text, "%d", time);
    AddEntry(list, text);
  }
  SendMessageA(list, CB_SETCURSEL, 4, 0);  // "500"
  if (!PanelServiceReady()) return;
  const std::int16_t value = PanelService().getProperty(PanelProperty::IntegrationTime);
  char text[16];
  std::snprintf(text, sizeof text, "%d", int(value));
  LRESULT index = SendMessageA(list, CB_FINDSTRINGEXACT, WPARAM(-1), LPARAM(text));
  const bool listed = value >= 100 && value <= 900 && value % 100 == 0 && index != CB_ERR;
  if (!listed) index = SendMessageA(list, CB_ADDSTRING, 0, LPARAM(text));
  SendMessageA(list, CB_SETCURSEL, WPARAM(index), 0);
}

// The index is the value StoreChoices writes back: 0 for standard, anything else for high
// resolution.
void FillResolutions(HWND list) {
  const std::int16_t high =
      PanelServiceReady() ? PanelService().getProperty(PanelProperty::HighResolution) : 0;
  AddEntry(list, Text(1125).c_str());
  AddEntry(list, Text(1126).c_str());
  SendMessageA(list, CB_SETCURSEL, high ? 1 : 0, 0);
}

// The index in this list is the ImageType value, 0 to 3. Without a service, or with a value
// outside that range, nothing is selected.
void FillImageTypes(HWND list) {
  const std::int16_t type =
      PanelServiceReady() ? PanelService().getProperty(PanelProperty::ImageType) : -1;
  for (const char* name : {" 8 bit .raw ", "16 bit .raw ", "16 bit .tif ", " 8 bit .tif"}) AddEntry(list, name);
  SendMessageA(list, CB_SETCURSEL, type >= 0 && type <= 3 ? WPARAM(type) : WPARAM(-1), 0);
}

void KeepControls(HWND dialog) {
  const int ids[panel::CONFIG_CONTROLS] = {IDC_LANGUAGE, IDC_INTEGRATION_TIME, IDC_IMAGE_TYPE,
                                           IDC_RESOLUTION, IDC_NO_CONNECT_MESSAGES,
                                           IDC_SHOW_EXPOSURE};
  for (int i = 0; i < panel::CONFIG_CONTROLS; ++i) Controls.config[i] = GetDlgItem(dialog, ids[i]);
}

void Tooltip(HWND dialog, int control, std::uint16_t id) {
  AddTooltip(GetDlgItem(dialog, control), Text(id).c_str());
}

// The caption is the Title setting, which only Initvar writes.
void ShowTitle(HWND dialog) { SetWindowTextA(dialog, Title); }

void PaintSelectedPage() {
  PanelPage = int(SendMessageA(PanelTab, TCM_GETCURSEL, 0, 0));
  PaintStatusPage(PanelTab, PanelPage);
}

// The tab control goes to the bottom of the stacking order so that it does not cover the sibling
// controls lying on its page.
void PaintCurrentPage() {
  SetWindowPos(PanelTab, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  PaintSelectedPage();
}

// The order matters: PanelWindow is published first so that the main thread can raise or close the
// panel, and the tabs must exist before one is selected.
BOOL OnInitDialog(HWND dialog) {
  PanelWindow = dialog;
  PanelTab = GetDlgItem(dialog, IDC_PANEL_TABS);
  // Drops the handles of an earlier panel. It must come before InsertTabs, which stores the debug
  // buttons here.
  Controls = PanelControls();
  // Read once, so the tabs and the dose tooltip follow the same value even if the service reloads
  // the setting meanwhile.
  const std::uint16_t lockDisable = LockDisable;
  InsertTabs(dialog, lockDisable);
  // Selecting by message sends no change notification, hence the explicit paint at the end.
  SendMessageA(PanelTab, TCM_SETCURSEL, WPARAM(FirstPageOf(PanelOpenCommand)), 0);
  SetTimer(dialog, IDT_PANEL, kRepaintMs, nullptr);
  KeepControls(dialog);

  HWND language = GetDlgItem(dialog, IDC_LANGUAGE);
  SendMessageA(language, CB_SETCURSEL, WPARAM(FillLanguageCombo(dialog, IDC_LANGUAGE)), 0);
  FillIntegrationTimes(GetDlgItem(dialog, IDC_INTEGRATION_TIME));
  FillResolutions(GetDlgItem(dialog, IDC_RESOLUTION));
  FillImageTypes(GetDlgItem(dialog, IDC_IMAGE_TYPE));
  SetDlgItemTextA(dialog, IDC_NO_CONNECT_MESSAGES, Text(1139).c_str());
  // The box is the inverse of the setting: checked means CheckConnect is 0.
  CheckDlgButton(dialog, IDC_NO_CONNECT_MESSAGES, CheckConnect == 0 ? BST_CHECKED : BST_UNCHECKED);
  SetDlgItemTextA(dialog, IDC_SHOW_EXPOSURE, Text(1164).c_str());
  CheckDlgButton(dialog, IDC_SHOW_EXPOSURE, ShowExposure != 0 ? BST_CHECKED : BST_UNCHECKED);
  for (HWND control : Controls.config) ShowWindow(control, SW_HIDE);

  Tooltip(dialog, IDC_LANGUAGE, 1132);
  Tooltip(dialog, IDC_INTEGRATION_TIME, 1133);
  Tooltip(dialog, IDC_RESOLUTION, 1134);
  Tooltip(dialog, IDC_IMAGE_TYPE, 1135);
  Tooltip(dialog, IDC_NO_CONNECT_MESSAGES, 1136);
  if (lockDisable & LOCK_DISABLE_DOSE_PAGE) Tooltip(dialog, IDC_SHOW_EXPOSURE, 1165);

  PaintCurrentPage();
  ShowTitle(dialog);
  return TRUE;
}

LRESULT Selection(HWND dialog, int control) {
  return SendDlgItemMessageA(dialog, control, CB_GETCURSEL, 0, 0);
}

// Leading blanks, an optional sign, then decimal digits up to the first other character.
long LeadingNumber(const char* text) {
  while (*text == ' ' || *text == '\t') ++text;
  bool negative = *text == '-';
  if (*text == '-' || *text == '+') ++text;
  unsigned long value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) value = value * 10 + unsigned(*text - '0');
  return negative ? -long(value) : long(value);
}

// Goes by the entry's text, not its index, because the list may hold an added value. With no
// selection the text stays empty and reads as 0.
void StoreIntegrationTime(HWND dialog) {
  const LRESULT index = Selection(dialog, IDC_INTEGRATION_TIME);
  char text[kTextSize] = "";
  const LRESULT length = SendDlgItemMessageA(dialog, IDC_INTEGRATION_TIME, CB_GETLBTEXTLEN, WPARAM(index), 0);
  if (index != CB_ERR && length != CB_ERR && length < kTextSize)
    SendDlgItemMessageA(dialog, IDC_INTEGRATION_TIME, CB_GETLBTEXT, WPARAM(index), LPARAM(text));
  // The casts keep the low 16 bits, so a negative entry survives: "-5" becomes 65531 and then -5
  // again.
  PanelService().putProperty(PanelProperty::IntegrationTime,
                             std::int16_t(std::uint16_t(LeadingNumber(text))));
}

// The two check boxes are stored even without a service. The other choices need it, and each is
// skipped while its bit in the setting lock is set.
void StoreChoices(HWND dialog) {
  CheckConnect = IsDlgButtonChecked(dialog, IDC_NO_CONNECT_MESSAGES) == BST_CHECKED ? 0 : 1;
  ShowExposure = IsDlgButtonChecked(dialog, IDC_SHOW_EXPOSURE) == BST_CHECKED ? 1 : 0;
  if (!PanelServiceReady()) return;
  const std::uint16_t lock = PanelService().settingLock();
  if (!(lock & SETTING_LOCK_LANGUAGE)) {
    SelectLanguage(std::uint16_t(Selection(dialog, IDC_LANGUAGE)));
    // Read after SelectLanguage, because the property takes the code of the loaded language and
    // not the list index.
    PanelService().putProperty(PanelProperty::Language, std::int16_t(LoadedLanguageCode));
  }
  if (!(lock & SETTING_LOCK_INTEGRATION_TIME)) StoreIntegrationTime(dialog);
  // LOCK_DISABLE_RESOLUTION_LOCK overrides the lock, so the choice is then stored although the
  // resolution is locked.
  if (!(lock & SETTING_LOCK_RESOLUTION) || (LockDisable & LOCK_DISABLE_RESOLUTION_LOCK))
    PanelService().putProperty(PanelProperty::HighResolution,
                               Selection(dialog, IDC_RESOLUTION) != 0 ? 1 : 0);
  if (!(lock & SETTING_LOCK_IMAGE_TYPE)) {
    const LRESULT type = Selection(dialog, IDC_IMAGE_TYPE);
    if (type >= 0 && type <= 4) PanelService().putProperty(PanelProperty::ImageType, std::int16_t(type));
  }
}

// The timer stops first so that no new repaints are queued during saving. PanelSaving is 1 just
// while StoreChoices runs.
void OnOk(HWND dialog) {
  KillTimer(dialog, IDT_PANEL);
  PanelSaving = 1;
  StoreChoices(dialog);
  PanelSaving = 0;
  EndDialog(dialog, 0);
}

BOOL OnCommand(HWND dialog, WPARAM command) {
  // Compares the whole wParam, notification code included, so only code 0, a button click,
  // matches; a combo box's selection change falls through to default.
  switch (command) {
    case IDC_PANEL_OK:
    case IDC_PANEL_TEST:
      OnOk(dialog);
      break;
    case IDC_UPDATE:
      IdentifyRequest = 0;
      IntegrationTimeRequest = 0;
      ResolutionRequest = 0;
      RevisionRequest = 1;
      break;
    case IDC_IDLE_ON:
      IdleModeRequest = 1;
      break;
    case IDC_IDLE_OFF:
      IdleModeRequest = 2;
      PollFailCount = 0;
      PollOkCount = 0;
      break;
    case IDC_NO_XRAY:
      NoXRayGrabRequest = 1;
      break;
    default:
      break;  // IDOK from Enter and IDCANCEL from Escape among them: nothing
  }
  return TRUE;
}

INT_PTR CALLBACK ControlPanelDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      return OnInitDialog(dialog);
    case WM_PAINT:
      PaintCurrentPage();
      ShowTitle(dialog);
      // Nothing here calls BeginPaint. FALSE leaves the message to the default handling, which
      // validates the window; otherwise WM_PAINT would keep coming.
      return FALSE;
    case WM_TIMER:
      PaintSelectedPage();
      return TRUE;
    case WM_NOTIFY:
      // A tab change arrives here too; erasing the tab control clears what the previous page drew.
      InvalidateRect(PanelTab, nullptr, TRUE);
      return FALSE;
    case WM_CLOSE:
      // Closing takes the OK path, so the choices are stored then too, also when CloseControlPanel
      // asks for it.
      SendMessageA(dialog, WM_COMMAND, IDC_PANEL_OK, 0);
      return TRUE;
    case WM_COMMAND:
      return OnCommand(dialog, wParam);
    default:
      return FALSE;
  }
}

unsigned __stdcall ControlPanelThread(void* trayWindow) {
  DialogBoxParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDD_CONTROL_PANEL),
                  static_cast<HWND>(trayWindow), ControlPanelDlgProc, 0);
  PanelWindow = nullptr;  // never raise a window that has gone
  // Comes last: once it is 0 the main thread may start a new panel, whose PanelWindow a later
  // reset would wipe out.
  PanelOpen = 0;
  return 0;
}

void RaisePanel() {
  HWND window = PanelWindow;
  if (!window || !IsWindow(window)) return;  // still starting: it shows itself soon
  const UINT keep = SWP_NOMOVE | SWP_NOSIZE;
  // Going topmost and straight back brings the panel to the front without pinning it there.
  SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, keep);
  SetWindowPos(window, HWND_NOTOPMOST, 0, 0, 0, 0, keep);
}

void ForgetFinishedThread() {
  if (PanelThread && WaitForSingleObject(PanelThread, 0) == WAIT_OBJECT_0) {
    CloseHandle(PanelThread);
    PanelThread = nullptr;
  }
}

// Waits a little for the panel's thread while serving the main thread's own messages: the
// panel's OK path may call into windows of this thread.
void ServeMessagesWhileWaiting(DWORD ms) {
  // The thread's end gives WAIT_OBJECT_0; a waiting message or the timeout goes on to empty the
  // queue.
  if (MsgWaitForMultipleObjects(1, &PanelThread, FALSE, ms, QS_ALLINPUT) == WAIT_OBJECT_0) return;
  MSG message;
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE))
    if (message.message != WM_QUIT) DispatchMessageA(&message);  // shutting down already
}

}  // namespace

void PaintStatusPage(HWND tab, int page) {
  panel::PanelState state = SnapshotPanelState();
  ReadControlState(tab, Controls, state);
  const panel::PageModel model = BuildMeasuredPage(tab, state, page);
  if (model.requestSensorMap) {
    std::uint16_t idle = 0;
    // Moves only from 0 to 1, so the repaint every 250 ms cannot restart a request that is already
    // pending or being served.
    SensorMapRequest.compare_exchange_strong(idle, 1);
  }
  PaintPage(tab, Controls, model);
}

// Main thread only. With a panel already open the command is ignored and the window is merely
// raised.
void OpenControlPanel(HWND trayWindow, unsigned short command) {
  ForgetFinishedThread();
  if (PanelOpen) {
    RaisePanel();
    return;
  }
  PanelOpenCommand = command;
  PanelWindow = nullptr;
  PanelOpen = 1;
  PanelThread = reinterpret_cast<HANDLE>(
      _beginthreadex(nullptr, kPanelStackSize, ControlPanelThread, trayWindow, 0, nullptr));
  // Without this a failed start would block every later attempt to open the panel.
  if (!PanelThread) PanelOpen = 0;
}

// Waits at most 10 seconds for the panel to save and end. After that the handle is dropped and the
// thread is left running.
void CloseControlPanel() {
  if (!PanelThread) return;
  // Unsigned subtraction keeps the deadline right when the tick count wraps: from 0xFFFFFFF0 to
  // 0x10 is 32 ms.
  const DWORD start = GetTickCount();
  bool asked = false;
  while (WaitForSingleObject(PanelThread, 0) == WAIT_TIMEOUT &&
         GetTickCount() - start < kCloseWaitMs) {
    // A panel still starting has no window yet: it is asked once it has one.
    HWND window = PanelWindow;
    // Posted, not sent, so this loop keeps serving messages and watching its deadline. A failed
    // post leaves asked false and is tried again.
    if (!asked && window && IsWindow(window)) asked = PostMessageA(window, WM_CLOSE, 0, 0) != 0;
    ServeMessagesWhileWaiting(kClosePollMs);
  }
  CloseHandle(PanelThread);
  PanelThread = nullptr;
}
