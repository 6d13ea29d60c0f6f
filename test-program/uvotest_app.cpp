// The test and service program: start-up, the modal main dialog, and the exit that
// empties the service's image folder of TIFF and raw files.
#include <windows.h>
#include <ole2.h>

#include "common/command-channel/service_command_block.h"
#include "common/dialog-app/dialog_app.h"
#include "common/settings/settings_store.h"
#include "test-program/automation_proxy.h"
#include "test-program/image_file_names.h"
#include "test-program/main_dialog.h"
#include "test-program/sensor_link.h"
#include "test-program/uvotest_app.h"
#include "test-program/uvotest_ids.h"

ProcessingFlagValues ProcessingFlags;

void ReadFinalLocation(char* buffer) {
  ReadSettingStringInit("Location", "FinalLocation", kDefaultFinalLocation, buffer, kImagePathSize);
}

namespace {

constexpr uint16_t kTestIntegrationTime = 500;

uint16_t ReadFlag(const char* name) { return uint16_t(ReadSettingIntInit("Settings", name, 1)); }

// Deletes the regular files of the image folder whose long names end in ".tif" or ".raw";
// failures are not reported.
void EmptyImageFolder() {
  char folder[kImagePathSize];
  ReadFinalLocation(folder);
  char pattern[MAX_PATH];
  // The pattern matches every entry of the folder. If it does not fit the buffer, nothing is
  // deleted.
  if (!uvotest::JoinFolderPath(pattern, sizeof pattern, folder, "*")) return;
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA(pattern, &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    // Here continue jumps to the FindNextFileA condition, so a skipped entry still advances the
    // search.
    if (found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) continue;
    if (!uvotest::IsExitDeletableName(found.cFileName)) continue;
    char path[MAX_PATH];
    // A file whose joined path does not fit is left in place, so DeleteFileA never gets a
    // shortened path.
    if (uvotest::JoinFolderPath(path, sizeof path, folder, found.cFileName)) DeleteFileA(path);
  } while (FindNextFileA(search, &found));
  FindClose(search);
}

void ShowOleFailure() {
  char text[256] = "";
  LoadStringA(dialog_app::Instance(), IDP_OLE_INIT_FAILED, text, sizeof text);
  MessageBoxA(nullptr, text, "uvotest", MB_OK);
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR commandLine, int) {
  dialog_app::SetInstance(instance);
  // OLE must be ready on this thread before the automation calls below. A failure returns before
  // anything exists that needs undoing.
  if (FAILED(OleInitialize(nullptr))) {
    ShowOleFailure();
    return 0;
  }
  // COM adds the Embedding switch when it launches a local server for a client, which tells such a
  // start from one by the user.
  const bool automation = dialog_app::HasSwitch(commandLine, "Embedding") ||
                          dialog_app::HasSwitch(commandLine, "Automation");
  dialog_app::SetStartedByAutomation(automation);
  if (automation)
    RegisterAutomationClass();
  else
    UpdateAutomationRegistration();

  theSensorLink = new CSensorLink;
  // The result is ignored: without the service the dialog still opens, and its status test then
  // shows "Not Connected".
  theSensorLink->Open(kTestIntegrationTime);
  ProcessingFlags.Logarithmic = ReadFlag("Logarithmic");
  ProcessingFlags.Equalize = ReadFlag("Equalize");
  ProcessingFlags.Despeckle = ReadFlag("Despeckle");

  {
    // The inner block destroys the dialog, whose destructor may still write to the proxy, before
    // the class is revoked and OLE is shut down.
    CUvotestDlg dialog;
    dialog_app::SetMainDialog(&dialog);
    dialog.RunModal();
    // Closing the dialog while a proxy holds it only hides it and does not end RunModal, so this
    // cleanup waits until the dialog really ends.
    EmptyImageFolder();
    theSensorLink->Close();
    delete theSensorLink;
    theSensorLink = nullptr;
    // A null window handle invalidates all windows on the desktop, so they are redrawn.
    InvalidateRect(nullptr, nullptr, TRUE);
  }
  RevokeAutomationClass();
  OleUninitialize();
  return 0;
}
