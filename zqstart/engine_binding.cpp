// The engine's user and settings ports in the service: what the engine tells the user (tray
// icon, coded messages, boxes and the stall question, logs, language, the image folder's
// naming, the progress dialog's caption and the dose label) and what it reads from the
// settings (integration time, LockDisable, the firmware's folder, each image's settings, the
// imaging application, the dose display).
#include "zqstart/service_bindings.h"

#include <windows.h>

#include <cstdio>
#include <string>

#include "common/settings/settings_store.h"
#include "zqstart/acquisition-engine/dose-overlay/dose_overlay.h"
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

class ServiceUserPort : public EngineUserPort {
 public:
  // The poll sets the icon at every cycle; the shell is told only when it changes.
  void SetTrayIcon(uint16_t message, uint16_t icon) override {
    const uint32_t shown = message == TRAY_ICON_MODIFY ? icon : UINT32_MAX;
    if (shown != UINT32_MAX && shown == lastIcon_) return;
    lastIcon_ = shown;
    ::SetTrayIcon(message, icon);
  }
  void ShowMessage(uint16_t kind, uint16_t code) override { ::ShowMessage(kind, code); }
  void ShowBox(const char* text, const char* caption) override { MessageBoxA(nullptr, text, caption, MB_OK); }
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
  void AppendStatusLog(const std::string& line) override { AppendText("\\status.log", line); }
  void AppendMapLog(const std::string& block) override { AppendText("\\map.log", block); }
  void LoadLanguage() override { ::LoadLanguage(static_cast<uint16_t>(Language.load())); }
  bool UnreadImageWaiting() override {
    char path[kPathTextSize];
    return ::MakeImagePath(path, IMAGE_PEEK) != 0;
  }
  bool MakeImagePath(std::string& path, uint16_t mode) override {
    char buffer[kPathTextSize];
    if (!::MakeImagePath(buffer, mode)) return false;
    path = buffer;
    return true;
  }
  void ReportWriteFailed() override { ::ShowMessage(KIND_ERROR, MSG_FILE_WRITE_FAILED); }
  std::string DialogTitle() override { return Title; }
  std::string DoseLabel() override {
    char label[DOSE_LABEL_SIZE] = "";
    LoadLanguageString(DOSE_LABEL_STRING, label, DOSE_LABEL_SIZE);
    return label;
  }

 private:
  std::atomic<uint32_t> lastIcon_{UINT32_MAX};

  static void AppendText(const char* file, const std::string& text) {
    if (FILE* log = std::fopen(file, "a")) {
      std::fputs(text.c_str(), log);
      std::fclose(log);
    }
  }
};

class ServiceSettingsPort : public EngineSettingsPort {
 public:
  int16_t GetIntegrationTime() override {
    SHORT value = static_cast<SHORT>(IntegrationTime.load());
    if (ServiceObject) ServiceObject->get_IntegrationTime(&value);
    return value;
  }
  uint32_t LockDisable() override { return ::LockDisable; }
  std::string FirmwarePath() override {
    char folder[kPathTextSize] = "";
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
  void SaveSettings() override { ::SaveSettings(); }

  // StretchEnable and LockDisable are taken anew from the stored settings before every image
  // (a client may have changed them there) and stay as the service's values; the tuning
  // values count only when LockDisable lets the stored ones count.
  zq::TransferSettings ImageSettings() override {
    StretchEnable = ReadSettingIntInit(SECTION_SETTINGS, "StretchEnable", 1);
    ::LockDisable = static_cast<uint16_t>(ReadSettingIntInit(SECTION_SETTINGS, "LockDisable", 0));
    zq::TransferSettings settings;
    settings.LockDisable = ::LockDisable;
    zq::CorrectionOptions& o = settings.Options;
    o.Equalize = Equalize;
    o.Despeckle = Despeckle;
    o.Logarithmic = Logarithmic;
    o.StretchEnable = StretchEnable;
    o.ImageType = ImageType;
    const bool fromRegistry = settings.LockDisable & LOCK_DISABLE_PARAMETERS;
    o.DespTr = fromRegistry ? ReadSettingIntInit(SECTION_PARAMETERS, "DespTr", kDefaultDespTr) : kDefaultDespTr;
    o.Log = fromRegistry ? ReadSettingIntInit(SECTION_PARAMETERS, "Log", 0) : 0;
    o.Equ = fromRegistry ? ReadSettingIntInit(SECTION_PARAMETERS, "Equ", 0) : 0;
    o.Desp = fromRegistry ? ReadSettingIntInit(SECTION_PARAMETERS, "Desp", 0) : 0;
    const bool ownStretch = fromRegistry && ReadSettingIntInit(SECTION_PARAMETERS, "MNstrEn", 0) != 0;
    const SensorModel* model = SensorFamily < kSensorModels ? &SensorModelTable[SensorFamily] : nullptr;
    if (ownStretch) {
      o.MstrL = ReadSettingIntInit(SECTION_PARAMETERS, "MstrL", kDefaultMstrL);
      o.MstrH = ReadSettingIntInit(SECTION_PARAMETERS, "MstrH", kDefaultMstrH);
      o.Nstr = ReadSettingIntInit(SECTION_PARAMETERS, "Nstr", kDefaultNstr);
    } else {
      o.MstrL = model ? model->MstrL : kDefaultMstrL;
      o.MstrH = model ? model->MstrH : kDefaultMstrH;
      o.Nstr = kDefaultNstr;
    }
    return settings;
  }
  std::string ImagingApplication() override {
    char program[kPathTextSize];
    CopySettingText(ProgramPath, program);
    return program;
  }
  uint16_t ShowExposure() override { return ::ShowExposure; }
};

}  // namespace

void BindEngineToService() {
  static ServiceUserPort user;
  static ServiceSettingsPort settings;
  InstallServicePorts(user, settings);
}
