// The service's settings as process-wide variables, and their lifetime: Initvar reads them
// all at start-up (creating missing values with their defaults), SaveSettings writes the
// kept ones back after every change, Savevar is the last step before the program ends.
//
// Numbers shared with the worker threads are atomics of the width the registry table gives;
// each is read and written whole. The texts live in 260-byte buffers, always terminated;
// the thread rule below says how each is read.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "common/service-codes/service_codes.h"

// Thread rule: Initvar fills them all on the main thread before the worker threads start.
// Afterwards the numbers are atomics, written by the automation class's puts and the control
// panel and read whole by any thread. FinalLocation, FileConfigLocation and ProgramPath
// change afterwards (the automation class's puts, on the main and the panel thread): they
// are written only with SetSettingText and read, on every thread, only with
// CopySettingText. StartupConfigLocation and the texts of section Strings are written by
// Initvar alone and are read as they stand.
namespace service_settings {
// Section Location.
extern char FinalLocation[kPathTextSize];       // folder of the image files
extern char FileConfigLocation[kPathTextSize];  // firmware, language libraries, programs
extern char StartupConfigLocation[kPathTextSize];  // FileConfigLocation as read at start-up
extern char ProgramPath[kPathTextSize];         // the imaging application

// Section Settings.
extern std::atomic<std::int16_t> Language;
extern std::atomic<std::int32_t> Logarithmic;
extern std::atomic<std::int32_t> Equalize;
extern std::atomic<std::int32_t> Despeckle;
extern std::atomic<std::uint16_t> IntegrationTime;
extern std::atomic<std::int32_t> AcquisitionType;  // 1 high resolution, 0 standard
extern std::atomic<std::int16_t> ImageType;
extern std::atomic<std::int16_t> ErrorEnable;
// Read from the store again before each image transfer, as LockDisable is.
extern std::atomic<std::int32_t> StretchEnable;
extern std::atomic<std::uint16_t> CheckConnect;
// The debug property: set by Initvar and by put_debug (which also stores it), and read
// from the store again before each image transfer.
extern std::atomic<std::uint16_t> LockDisable;
extern std::atomic<std::uint16_t> ShowExposure;

// LockDisable bits: LOCK_DISABLE_* of common/service-codes/service_codes.h.

// Section Parameters: the tuning values DespTr, Log, Equ, Desp, MNstrEn, MstrL, MstrH and
// Nstr, read into each image's settings before its transfer when LockDisable has
// LOCK_DISABLE_PARAMETERS (else the defaults below stand). The service keeps no copy.

// Section Strings: created when missing, never written otherwise.
extern char ToolTip[kPathTextSize];
extern char ProductName[kPathTextSize];
extern char CompanyName[kPathTextSize];
extern char Title[kPathTextSize];
}  // namespace service_settings

// Section names and defaults, for every reader of the store.
#define SECTION_LOCATION "Location"
#define SECTION_SETTINGS "Settings"
#define SECTION_PARAMETERS "Parameters"
#define SECTION_STRINGS "Strings"

constexpr std::int32_t kDefaultDespTr = 224;
constexpr std::int32_t kDefaultMstrL = 100;
constexpr std::int32_t kDefaultMstrH = 400;
constexpr std::int32_t kDefaultNstr = 3;

// Copies text into one of the 260-byte setting buffers, cut to 259 bytes and terminated.
void SetSettingText(char (&setting)[kPathTextSize], const char* text);
// Copies a setting's text whole: never half of the old text and half of a new one that
// another thread is writing meanwhile.
void CopySettingText(const char (&setting)[kPathTextSize], char (&copy)[kPathTextSize]);

// Reads every setting (creating missing values). Returns 1.
int Initvar();
// Writes the kept settings; returns the result of the last registry write.
long SaveSettings();
// Writes the kept settings once more as the program ends. Returns 1.
int Savevar();
