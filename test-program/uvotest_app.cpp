// The test and service program: start-up, the modal main dialog, and the exit that
// deletes the TIFF and raw files made while it ran from the service's image folder.
#include <windows.h>
#include <ole2.h>

#include "common/com/com_handles.h"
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
  ReadSettingStringInit("Location", "FinalLocation", kDefaultFinalLocation, buffer, kPathTextSize);
}

namespace {

constexpr uint16_t kTestIntegrationTime = 500;

uint16_t ReadFlag(const char* name) { return uint16_t(ReadSettingIntInit("Settings", name, 1)); }

// Calls visit(name) for each regular file of the folder. True when the whole folder was
// listed (a missing folder holds nothing); false when what it holds is not known.
template <typename Visit>
bool ForEachFile(const char* folder, Visit visit) {
  char pattern[MAX_PATH];
  if (!uvotest::JoinFolderPath(pattern, sizeof pattern, folder, "*")) return false;
  WIN32_FIND_DATAA found;
  zqcom::FindHandle search(FindFirstFileA(pattern, &found));
  if (!search.Valid()) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
  }
  do {
    if (!(found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
      visit(found.cFileName);
  } while (FindNextFileA(search.Get(), &found));
  return GetLastError() == ERROR_NO_MORE_FILES;
}

uvotest::StartingImageFiles NoteStartingImages() {
  char folder[kPathTextSize];
  ReadFinalLocation(folder);
  uvotest::StartingImageFiles starting(folder);
  if (!ForEachFile(folder, [&](const char* name) { starting.Note(name); })) starting.MarkUnlisted();
  return starting;
}

// Deletes the TIFF and raw files that appeared in the image folder while the program ran;
// failures are not reported.
void DeleteImagesMadeMeanwhile(const uvotest::StartingImageFiles& starting) {
  char folder[kPathTextSize];
  ReadFinalLocation(folder);
  ForEachFile(folder, [&](const char* name) {
    char path[MAX_PATH];
    if (starting.MayDeleteAtExit(folder, name) &&
        uvotest::JoinFolderPath(path, sizeof path, folder, name))
      DeleteFileA(path);
  });
}

void ShowOleFailure() {
  char text[256] = "";
  LoadStringA(dialog_app::Instance(), IDP_OLE_INIT_FAILED, text, sizeof text);
  MessageBoxA(nullptr, text, "uvotest", MB_OK);
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR commandLine, int) {
  dialog_app::SetInstance(instance);
  if (FAILED(OleInitialize(nullptr))) {
    ShowOleFailure();
    return 0;
  }
  const bool automation = dialog_app::HasSwitch(commandLine, "Embedding") ||
                          dialog_app::HasSwitch(commandLine, "Automation");
  dialog_app::SetStartedByAutomation(automation);
  if (automation)
    RegisterAutomationClass();
  else
    UpdateAutomationRegistration();

  const uvotest::StartingImageFiles startingImages = NoteStartingImages();
  theSensorLink = new CSensorLink;
  theSensorLink->Open(kTestIntegrationTime);
  ProcessingFlags.Logarithmic = ReadFlag("Logarithmic");
  ProcessingFlags.Equalize = ReadFlag("Equalize");
  ProcessingFlags.Despeckle = ReadFlag("Despeckle");

  {
    CUvotestDlg dialog;
    dialog_app::SetMainDialog(&dialog);
    dialog.RunModal();
    DeleteImagesMadeMeanwhile(startingImages);
    theSensorLink->Close();
    delete theSensorLink;
    theSensorLink = nullptr;
    InvalidateRect(nullptr, nullptr, TRUE);
  }
  RevokeAutomationClass();
  OleUninitialize();
  return 0;
}
