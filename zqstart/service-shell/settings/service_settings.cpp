/*
 * Holds the settings as process-wide variables and moves them between the registry and memory.
 * Initvar fills them through ReadText and ReadNumber, then derives the dose overlay state and the
 * first resolution request from what it read. Texts are replaced and copied out whole under one
 * shared lock, while numbers are atomics and need none. SaveSettings writes the kept values back,
 * and Savevar runs it a last time.
 */
#include "zqstart/service-shell/settings/service_settings.h"

#include <windows.h>

#include <cstring>

#include "common/settings/registry_value.h"
#include "common/settings/settings_store.h"
#include "common/threads/short_lock.h"
#include "zqstart/acquisition-engine/status_poll.h"

using namespace poll_state;
using namespace service_settings;

namespace service_settings {
char FinalLocation[kPathTextSize];
char FileConfigLocation[kPathTextSize];
char StartupConfigLocation[kPathTextSize];
char ProgramPath[kPathTextSize];

std::atomic<std::int16_t> Language{0};
std::atomic<std::int32_t> Logarithmic{0};
std::atomic<std::int32_t> Equalize{0};
std::atomic<std::int32_t> Despeckle{0};
std::atomic<std::uint16_t> IntegrationTime{0};
std::atomic<std::int32_t> AcquisitionType{0};
std::atomic<std::int16_t> ImageType{0};
std::atomic<std::int16_t> ErrorEnable{0};
std::atomic<std::int32_t> StretchEnable{0};
std::atomic<std::uint16_t> CheckConnect{0};
std::atomic<std::uint16_t> LockDisable{0};
std::atomic<std::uint16_t> ShowExposure{0};

char ToolTip[kPathTextSize];
char ProductName[kPathTextSize];
char CompanyName[kPathTextSize];
char Title[kPathTextSize];
}  // namespace service_settings

namespace {

// Reads into a local buffer first, so the text lock is held only for the final copy and not during
// the registry access.
void ReadText(const char* section, const char* name, const char* defaultText,
              char (&setting)[kPathTextSize]) {
  char buffer[kPathTextSize];
  ReadSettingStringInit(section, name, defaultText, buffer, sizeof buffer);
  SetSettingText(setting, buffer);
}

// One lock serves every text setting. As a function-local static it is constructed on first use,
// so it exists before any caller can enter it.
ShortLock& SettingTextLock() {
  static ShortLock lock;
  return lock;
}

int32_t ReadNumber(const char* name, int32_t defaultValue) {
  return ReadSettingIntInit(SECTION_SETTINGS, name, defaultValue);
}

}  // namespace

// The text is cut and copied before the lock is taken, which keeps the locked part to one
// fixed-size copy.
void SetSettingText(char (&setting)[kPathTextSize], const char* text) {
  char copy[kPathTextSize];
  settings::CopyText(text, copy, sizeof copy);  // `text` may be another setting
  ShortLockHeld held(SettingTextLock());
  std::memcpy(setting, copy, sizeof copy);
}

// The array references make the compiler reject a buffer of another size, so copying all 260 bytes
// cannot overrun either side.
void CopySettingText(const char (&setting)[kPathTextSize], char (&copy)[kPathTextSize]) {
  ShortLockHeld held(SettingTextLock());
  std::memcpy(copy, setting, sizeof copy);
}

int Initvar() {
  DebugMessage(nullptr, "Initvar!!!", "INFO", MB_OK);
  ReadText(SECTION_LOCATION, "FinalLocation", "c:\\kvltemp\\", FinalLocation);
  ReadText(SECTION_LOCATION, "FileConfigLocation", "c:\\Program Files\\Morvek\\kvlcfg\\",
           StartupConfigLocation);
  // Both folders start equal; later puts change only FileConfigLocation.
  SetSettingText(FileConfigLocation, StartupConfigLocation);

  Language = int16_t(ReadNumber("Language", 4147));
  Logarithmic = ReadNumber("Logarithmic", 1);
  Equalize = ReadNumber("Equalize", 1);
  Despeckle = ReadNumber("Despeckle", 1);
  // The cast keeps the low 16 bits: a stored 70000 becomes 4464.
  IntegrationTime = uint16_t(ReadNumber("IntegrationTime", 500));
  AcquisitionType = ReadNumber("AcquisitionType", 1);
  ImageType = int16_t(ReadNumber("ImageType", 3));
  ErrorEnable = int16_t(ReadNumber("ErrorEnable", 1));
  StretchEnable = ReadNumber("StretchEnable", 1);
  CheckConnect = uint16_t(ReadNumber("CheckConnect", 0));
  LockDisable = uint16_t(ReadNumber("LockDisable", 0));
  // With the defaults this reads 1, and the test below turns it into 0 because LockDisable is 0.
  // LockDisable must therefore be read first.
  ShowExposure = uint16_t(ReadNumber("ShowExposure", 1));
  // The dose overlay starts off unless diagnostics keep it; the registry follows at the
  // next save.
  if (!(LockDisable & LOCK_DISABLE_DOSE_PAGE)) ShowExposure = 0;
  // The first poll in stand-by sends the resolution to the sensor.
  RequestedResolution = AcquisitionType != 0 ? 1 : 0;
  // Any non-zero AcquisitionType asks for resolution 1, so the default of 1 does too.
  ResolutionRequest = 1;

  ReadText(SECTION_STRINGS, "ToolTip", "Morvek Kelvane USB", ToolTip);
  ReadText(SECTION_STRINGS, "ProductName", "Kelvane USB", ProductName);
  ReadText(SECTION_STRINGS, "CompanyName", "Tarsel Morvek", CompanyName);
  ReadText(SECTION_STRINGS, "Title", "Kelvane USB Control Panel", Title);
  ReadText(SECTION_LOCATION, "ProgramPath", "c:\\kvlwin\\kvlwin.exe", ProgramPath);
  return 1;
}

// LockDisable is left out because put_debug stores it itself.
long SaveSettings() {
  WriteSettingString(SECTION_LOCATION, "FinalLocation", FinalLocation);
  // A folder changed while running is stored here, and the next Initvar reads it into
  // StartupConfigLocation as well.
  WriteSettingString(SECTION_LOCATION, "FileConfigLocation", FileConfigLocation);
  WriteSettingString(SECTION_LOCATION, "ProgramPath", ProgramPath);
  // Signed 16-bit values go out sign-extended, unsigned ones zero-extended.
  WriteSettingInt(SECTION_SETTINGS, "Language", Language.load());
  WriteSettingInt(SECTION_SETTINGS, "Logarithmic", Logarithmic.load());
  WriteSettingInt(SECTION_SETTINGS, "Equalize", Equalize.load());
  WriteSettingInt(SECTION_SETTINGS, "Despeckle", Despeckle.load());
  WriteSettingInt(SECTION_SETTINGS, "IntegrationTime", IntegrationTime.load());
  WriteSettingInt(SECTION_SETTINGS, "AcquisitionType", AcquisitionType.load());
  WriteSettingInt(SECTION_SETTINGS, "ImageType", ImageType.load());
  WriteSettingInt(SECTION_SETTINGS, "ErrorEnable", ErrorEnable.load());
  WriteSettingInt(SECTION_SETTINGS, "StretchEnable", StretchEnable.load());
  WriteSettingInt(SECTION_SETTINGS, "CheckConnect", CheckConnect.load());
  return WriteSettingInt(SECTION_SETTINGS, "ShowExposure", ShowExposure.load());
}

// The result of the save is dropped, so the return value says nothing about the registry writes.
int Savevar() {
  DebugMessage(nullptr, "Savevar!!!", "INFO", MB_OK);
  SaveSettings();
  return 1;
}
