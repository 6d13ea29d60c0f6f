// The engine's port in the service: the worker threads' half (WorkerEnginePort) with what
// the engine tells the user and reads from the service: tray icon, coded messages, boxes and
// the stall question, logs, language, settings, the firmware's folder and the transfer.
#include "zqstart/service_bindings.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "common/settings/settings_store.h"
#include "zqstart/acquisition-engine/dose-overlay/dose_overlay.h"
#include "zqstart/acquisition-engine/image_transfer_win32.h"
#include "zqstart/acquisition-engine/status_poll_win32.h"
#include "zqstart/device-access/firmware_download.h"
#include "zqstart/device-access/sensor_state.h"
#include "zqstart/service-shell/image-files/image_naming_win32.h"
#include "zqstart/service-shell/messages/coded_messages_win32.h"
#include "zqstart/service-shell/messages/language_library.h"
#include "zqstart/service-shell/settings/service_settings.h"
#include "zqstart/service-shell/tray/tray_window.h"
#include "zqstart/zqstart.h"
#include "common/com/zqusb_text.h"

using namespace server_state;
using namespace sensor_state;
using namespace service_settings;

namespace {

constexpr uint16_t kStallStringSize = 300;

class ServicePort : public WorkerEnginePort {
 public:
  TransferEnd RunTransfer() override {
    ReadTransferSettings();
    return Retired() ? TransferEnd::Abandoned : TransferImage();
  }
  bool DoseOverlayShown() override { return overlay_state::DoseOverlay != nullptr; }
  void RemoveDoseOverlay() override { ::RemoveDoseOverlay(); }

  // The poll sets the icon at every cycle; the shell is told only when it changes.
  void SetTrayIcon(uint16_t message, uint16_t icon) override {
    if (Retired()) return;
    const uint32_t shown = message == TRAY_ICON_MODIFY ? icon : UINT32_MAX;
    if (shown != UINT32_MAX && shown == lastIcon_) return;
    lastIcon_ = shown;
    ::SetTrayIcon(message, icon);
  }
  void ShowMessage(uint16_t kind, uint16_t code) override {
    if (!Retired()) ::ShowMessage(kind, code);
  }
  void ShowBox(const char* text, const char* caption) override {
    if (!Retired()) MessageBoxA(nullptr, text, caption, MB_OK);
  }
  char AskStall() override {
    char text[kStallStringSize] = "";
    LoadLanguageString(STALL_QUESTION_STRING, text, kStallStringSize);
    switch (MessageBoxA(nullptr, text, "V333", MB_ABORTRETRYIGNORE)) {
      case IDABORT: return 'A';
      case IDRETRY: return 'R';
      default: return 'I';
    }
  }
  void Beep() override { MessageBeep(0xFFFFFFFF); }
  int16_t GetIntegrationTime() override {
    SHORT value = static_cast<SHORT>(IntegrationTime.load());
    if (ServiceObject) ServiceObject->get_IntegrationTime(&value);
    return value;
  }
  uint32_t LockDisable() override { return ::LockDisable; }
  void AppendStatusLog(const std::string& line) override { AppendText("\\status.log", line); }
  void AppendMapLog(const std::string& block) override { AppendText("\\map.log", block); }
  OsVersion GetOsVersion() override {
    const DWORD version = GetVersion();
    OsVersion os;
    os.ntFamily = (version & 0x80000000u) == 0;
    os.major = LOBYTE(LOWORD(version));
    os.minor = HIBYTE(LOWORD(version));
    OSVERSIONINFOA extended{};
    extended.dwOSVersionInfoSize = sizeof extended;
    if (GetVersionExA(&extended)) {
      os.extendedMajor = extended.dwMajorVersion;
      os.extendedMinor = extended.dwMinorVersion;
    }
    return os;
  }
  void LoadLanguage() override { ::LoadLanguage(static_cast<uint16_t>(Language.load())); }
  std::string FirmwarePath() override {
    char folder[kSettingTextSize] = "";
    BSTR text = nullptr;
    if (ServiceObject && SUCCEEDED(ServiceObject->get_FileConfigLocation(&text)) && text) {
      // The automation strings carry the setting's bytes one per character.
      zqtext::CharsToBytes(text, SysStringLen(text), folder, sizeof folder);
      SysFreeString(text);
    } else {
      CopySettingText(FileConfigLocation, folder);
    }
    // A folder too long for the path is refused rather than cut into another file's name.
    std::string path = std::string(folder) + "zqusbfw.bin";
    return path.size() <= kFirmwarePathMax ? path : std::string();
  }
  bool UnreadImageWaiting() override {
    char path[IMAGE_PATH_SIZE];
    return MakeImagePath(path, IMAGE_PEEK) != 0;
  }
  void SaveSettings() override { ::SaveSettings(); }
  void FreeImageMemory() override { ::FreeImageMemory(); }

 private:
  std::atomic<uint32_t> lastIcon_{UINT32_MAX};

  static void AppendText(const char* file, const std::string& text) {
    if (FILE* log = std::fopen(file, "a")) {
      std::fputs(text.c_str(), log);
      std::fclose(log);
    }
  }

  // The settings and tuning values the transfer works with, read anew for each image.
  static void ReadTransferSettings() {
    StretchEnable = ReadSettingIntInit(SECTION_SETTINGS, "StretchEnable", 1);
    ::LockDisable = static_cast<uint16_t>(ReadSettingIntInit(SECTION_SETTINGS, "LockDisable", 0));
    const bool fromRegistry = ::LockDisable & LOCK_DISABLE_PARAMETERS;
    DespTr = fromRegistry ? ReadSettingIntInit(SECTION_PARAMETERS, "DespTr", kDefaultDespTr) : kDefaultDespTr;
    Log = fromRegistry ? ReadSettingIntInit(SECTION_PARAMETERS, "Log", 0) : 0;
    Equ = fromRegistry ? ReadSettingIntInit(SECTION_PARAMETERS, "Equ", 0) : 0;
    Desp = fromRegistry ? ReadSettingIntInit(SECTION_PARAMETERS, "Desp", 0) : 0;
    if (fromRegistry) MNstrEn = ReadSettingIntInit(SECTION_PARAMETERS, "MNstrEn", 0);
    const bool ownStretch = fromRegistry && MNstrEn != 0;
    const SensorModel* model = SensorFamily < kSensorModels ? &SensorModelTable[SensorFamily] : nullptr;
    if (ownStretch) {
      MstrL = ReadSettingIntInit(SECTION_PARAMETERS, "MstrL", kDefaultMstrL);
      MstrH = ReadSettingIntInit(SECTION_PARAMETERS, "MstrH", kDefaultMstrH);
      Nstr = ReadSettingIntInit(SECTION_PARAMETERS, "Nstr", kDefaultNstr);
    } else {
      if (model) {
        MstrL = model->MstrL;
        MstrH = model->MstrH;
      }
      Nstr = kDefaultNstr;
    }
  }
};

// The settings each image is corrected and filed with.
void ReadImageSettings(zq::ImageRoad& road) {
  road.LockDisable = LockDisable;
  zq::CorrectionOptions& o = road.Options;
  o.Equalize = Equalize;
  o.Despeckle = Despeckle;
  o.Logarithmic = Logarithmic;
  o.Equ = Equ;
  o.Desp = Desp;
  o.Log = Log;
  o.DespTr = DespTr;
  o.MstrL = MstrL;
  o.MstrH = MstrH;
  o.Nstr = Nstr;
  o.StretchEnable = StretchEnable;
  o.ImageType = ImageType;
}

std::uint16_t CurrentLockDisable() { return LockDisable; }
void ReportWriteFailed() { ShowMessage(KIND_ERROR, MSG_FILE_WRITE_FAILED); }
void CopyProgramPath(char* out, std::size_t size) {
  char program[kSettingTextSize];
  CopySettingText(ProgramPath, program);
  lstrcpynA(out, program, int(size));
}
void CopyTitle(char* out, std::size_t size) { lstrcpynA(out, Title, int(size)); }
std::uint16_t CurrentShowExposure() { return ShowExposure; }
void CopyDoseLabel(char* out, std::size_t size) {
  LoadLanguageString(DOSE_LABEL_STRING, out, static_cast<std::uint16_t>(size));
}

}  // namespace

void BindEngineToService() {
  static ServicePort port;
  SetServiceEnginePort(port);
  TransferService() = {MakeImagePath, ReportWriteFailed, ReadImageSettings, CurrentLockDisable,
                       CopyProgramPath, CopyTitle, CurrentShowExposure, CopyDoseLabel};
}
