/*
 * Runs each command through one shared block: the caller's values go in, Send passes the code to
 * the service window and waits, and the answers are read from the same block. Open must succeed
 * first; until then, and after Close, the operations return without touching the block.
 */
#include "test-program/sensor_link.h"

#include "common/com/com_handles.h"
#include "common/tray-ids/tray_ids.h"

CSensorLink* theSensorLink = nullptr;
uvotest::SensorStatusValues SensorStatus;

namespace {

using uvotest::kLinkDone;
using uvotest::kLinkFailed;
using uvotest::kLinkNotOpen;

// The link's module state; the service window doubles as the "open" flag.
HWND g_serviceWindow = nullptr;
zqcom::UniqueHandle g_mapping;
zqcom::MappedView g_view;
ServiceCommandBlock* g_block = nullptr;  // the view's bytes

void ShowLinkBox(const char* text, const char* caption) {
  MessageBoxA(nullptr, text, caption, MB_OK);
}

// Writes the code, sends the command and tells whether the service ran it. A window that
// no longer answers (the service ended) leaves the Command byte set.
bool Send(ServiceCommand command) {
  // The arguments must already be in the block. SendMessageA returns only after the service's
  // window procedure has, so the answers can be read straight afterwards.
  g_block->Command = command;
  SendMessageA(g_serviceWindow, WM_COMMAND, ID_SERVICE_COMMAND, 0);
  return g_block->Command == 0;
}

// Clearing the window handle is what makes IsOpen false, so a later Open can start afresh.
void Forget() {
  g_view.Unmap();
  g_mapping.Reset();
  g_block = nullptr;
  g_serviceWindow = nullptr;
}

}  // namespace

bool CSensorLink::IsOpen() const { return g_serviceWindow != nullptr; }

uint16_t CSensorLink::Open(uint16_t integrationTime) {
  if (IsOpen()) return kLinkFailed;
  // From here on IsOpen is true, which is why the later failure paths call Forget.
  g_serviceWindow = FindWindowA(TRAY_WINDOW_CLASS, nullptr);
  if (!g_serviceWindow) {
    ShowLinkBox("V777 zqstart not executed. ", "FATAL ERROR");
    return kLinkFailed;
  }
  g_mapping.Reset(OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, COMMAND_BLOCK_NAME));
  if (!g_mapping.Valid()) {
    ShowLinkBox("V650 dll:OpenFileMapping error", "ERROR");
    Forget();
    return kLinkFailed;
  }
  g_view = zqcom::MappedView(
      MapViewOfFile(g_mapping.Get(), FILE_MAP_ALL_ACCESS, 0, 0, sizeof(ServiceCommandBlock)));
  g_block = g_view.As<ServiceCommandBlock>();
  if (!g_block) {
    ShowLinkBox("V651 dll:MapViewOfFile error", "ERROR");
    Forget();
    return kLinkFailed;
  }
  g_block->IntegrationTime = integrationTime;
  if (!Send(CMD_OPEN)) {
    Forget();
    return kLinkFailed;
  }
  return kLinkDone;
}

uint16_t CSensorLink::Close() {
  if (!IsOpen()) return kLinkDone;
  // The answer is ignored: the link is dropped even if the service has already ended.
  Send(CMD_CLOSE);
  Forget();
  return kLinkDone;
}

uint16_t CSensorLink::GetImage(char* path) {
  if (!IsOpen()) return 0;
  g_block->Reserved = 0;
  Send(CMD_GET_IMAGE);
  uvotest::CopyHandedPath(path, *g_block);
  return g_block->Result;
}

uint16_t CSensorLink::IsImageGrabbed() {
  if (!IsOpen()) return 0;
  // A command that was not run reads as "no image", so a stale Result starts no fetch.
  return Send(CMD_IS_IMAGE_GRABBED) ? g_block->Result : 0;
}

uint16_t CSensorLink::SetProcessing(uint16_t logarithmic, uint16_t equalize, uint16_t despeckle) {
  if (!IsOpen()) return kLinkNotOpen;
  // For example, 0xAA01 keeps 0xAA00 under the mask and returns BatteryWord, while 0xAA02 sends
  // the query but answers 0. A plain 1 masks to 0 and sets the options.
  if ((logarithmic & 0xFF00) == 0xAA00) {
    Send(CMD_GET_STATUS_FW);
    if (logarithmic == 0xAA00) return g_block->StatusWord;
    if (logarithmic == 0xAA01) return g_block->BatteryWord;
    return 0;
  }
  g_block->Logarithmic = logarithmic;
  g_block->Equalize = equalize;
  g_block->Despeckle = despeckle;
  return Send(CMD_SET_PROCESSING) ? kLinkDone : kLinkFailed;
}

uint16_t CSensorLink::NoXRayGrab() {
  if (!IsOpen()) return kLinkNotOpen;
  Send(CMD_NO_XRAY_GRAB);
  return kLinkDone;
}

uint16_t CSensorLink::GetStatus() {
  if (!IsOpen()) {
    SensorStatus = uvotest::kNotConnectedStatus;
    return 0xFFFF;
  }
  // If the service did not run the query, SensorStatus gets the same values as for a closed link.
  const bool ran = Send(CMD_GET_STATUS);
  SensorStatus = uvotest::StatusAfterQuery(*g_block);
  return ran ? g_block->Result : 0xFFFF;
}
