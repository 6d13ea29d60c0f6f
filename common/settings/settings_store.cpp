#include "common/settings/settings_store.h"

#include <cstdio>
#include <cstring>

#include "common/com/com_handles.h"
#include "common/settings/registry_value.h"

namespace {

// Both roots end in a backslash because the section name is appended directly.
const char kSettingsRoot[] = "Software\\Morvek\\KelvaneSensor\\";
const char kViewerRoot[] = "Software\\Morvek\\KvlWin32\\";

// Taking the array by reference keeps its size known here, so sizeof gives MAX_PATH and not the
// size of a pointer.
void SectionKeyPath(const char* root, const char* section, char (&path)[MAX_PATH]) {
  snprintf(path, sizeof path, "%s%s", root, section);
}

bool QueryInt(const char* section, const char* name, int32_t* value) {
  char path[MAX_PATH];
  SectionKeyPath(kSettingsRoot, section, path);
  zqcom::RegistryKey key;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, path, 0, KEY_READ, key.Put()) != ERROR_SUCCESS) return false;
  BYTE data[4];
  DWORD type = 0, size = sizeof data;
  LONG rc = RegQueryValueExA(key.Get(), name, nullptr, &type, data, &size);
  return rc == ERROR_SUCCESS && settings::DecodeDword(type, data, size, value);
}

// Reads a REG_SZ into the buffer; false (buffer content undefined) when missing, of another
// type or too long for the buffer.
bool QueryString(const char* section, const char* name, char* buffer, size_t size) {
  if (size == 0) return false;
  char path[MAX_PATH];
  SectionKeyPath(kSettingsRoot, section, path);
  zqcom::RegistryKey key;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, path, 0, KEY_READ, key.Put()) != ERROR_SUCCESS) return false;
  DWORD type = 0, bytes = DWORD(size);
  LONG rc = RegQueryValueExA(key.Get(), name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &bytes);
  return rc == ERROR_SUCCESS && settings::DecodeString(type, bytes, buffer, size) >= 0;
}

LONG WriteValue(const char* root, const char* section, const char* name, DWORD type,
                const void* data, DWORD size) {
  char path[MAX_PATH];
  SectionKeyPath(root, section, path);
  zqcom::RegistryKey key;
  LONG rc = RegCreateKeyExA(HKEY_CURRENT_USER, path, 0, nullptr, REG_OPTION_NON_VOLATILE,
                            KEY_WRITE, nullptr, key.Put(), nullptr);
  if (rc != ERROR_SUCCESS) return rc;
  RegSetValueExA(key.Get(), name, 0, type, static_cast<const BYTE*>(data), size);
  return key.Close();
}

LONG WriteDword(const char* root, const char* section, const char* name, int32_t value) {
  DWORD data = DWORD(value);
  return WriteValue(root, section, name, REG_DWORD, &data, sizeof data);
}

}  // namespace

int32_t ReadSettingInt(const char* section, const char* name, int32_t defaultValue) {
  int32_t value;
  return QueryInt(section, name, &value) ? value : defaultValue;
}

int32_t ReadSettingIntInit(const char* section, const char* name, int32_t defaultValue) {
  int32_t value;
  // A value of the wrong type or size also fails the query, so it is replaced by the default as
  // well. The caller gets the default whether or not the write succeeds.
  if (QueryInt(section, name, &value)) return value;
  WriteSettingInt(section, name, defaultValue);
  return defaultValue;
}

LONG WriteSettingInt(const char* section, const char* name, int32_t value) {
  return WriteDword(kSettingsRoot, section, name, value);
}

int ReadSettingString(const char* section, const char* name, const char* defaultText,
                      char* buffer, size_t size) {
  if (QueryString(section, name, buffer, size)) return int(strlen(buffer));
  // A failed query may have left bytes in the buffer; copying the default overwrites them and
  // terminates the text.
  return settings::CopyText(defaultText, buffer, size);
}

int ReadSettingStringInit(const char* section, const char* name, const char* defaultText,
                          char* buffer, size_t size) {
  if (QueryString(section, name, buffer, size)) return int(strlen(buffer));
  // The default is stored in full even when the caller's buffer is too small and receives a cut
  // copy.
  WriteSettingString(section, name, defaultText);
  return settings::CopyText(defaultText, buffer, size);
}

LONG WriteSettingString(const char* section, const char* name, const char* text) {
  // A null text is stored as an empty one, which matches how the default is copied for the reader.
  if (!text) text = "";
  // The size of a REG_SZ includes its terminator, so "abc" is written as 4 bytes.
  return WriteValue(kSettingsRoot, section, name, REG_SZ, text, DWORD(strlen(text) + 1));
}

LONG WriteViewerSettingInt(const char* section, const char* name, int32_t value) {
  return WriteDword(kViewerRoot, section, name, value);
}

void DebugMessage(HWND, const char*, const char*, UINT) {}
