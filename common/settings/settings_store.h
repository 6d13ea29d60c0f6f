// Settings store: one registry value per setting under
// HKEY_CURRENT_USER\Software\Morvek\KelvaneSensor\<section>, the key opened and closed for
// each call. Numbers are REG_DWORD, texts REG_SZ in 260-byte buffers. A value of another
// type or size counts as missing; the *Init readers create a missing value with its default.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

int32_t ReadSettingInt(const char* section, const char* name, int32_t defaultValue);
int32_t ReadSettingIntInit(const char* section, const char* name, int32_t defaultValue);
LONG WriteSettingInt(const char* section, const char* name, int32_t value);

// Returns the length of the text left in `buffer` (the stored text, or the default).
int ReadSettingString(const char* section, const char* name, const char* defaultText,
                      char* buffer, size_t size);
int ReadSettingStringInit(const char* section, const char* name, const char* defaultText,
                          char* buffer, size_t size);
LONG WriteSettingString(const char* section, const char* name, const char* text);

// Writes a REG_DWORD under the imaging application's key Software\Morvek\KvlWin32\<section>.
LONG WriteViewerSettingInt(const char* section, const char* name, int32_t value);

// Trace hook shaped like a message box call; shows nothing.
void DebugMessage(HWND window, const char* text, const char* caption, UINT style);
