#include "common/com/registrar.h"

#include <oleauto.h>

#include <map>
#include <vector>

#include "common/com/com_handles.h"
#include "common/com/registry_script.h"

namespace zqcom {

namespace {

std::wstring Widen(const std::string& text) {
  // Passing -1 makes the length count the terminator: "abc" gives n = 4 and a string of 3. Empty
  // text gives 1 and a failed conversion 0, and both yield an empty string.
  int n = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
  std::wstring wide(n > 0 ? n - 1 : 0, L'\0');
  if (n > 1) MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, &wide[0], n);
  return wide;
}

std::string GuidText(const GUID& guid) {
  wchar_t wide[40];
  StringFromGUID2(guid, wide, 40);
  char text[40];
  WideCharToMultiByte(CP_ACP, 0, wide, -1, text, sizeof text, nullptr, nullptr);
  return text;
}

bool LoadScript(HMODULE module, UINT id, std::string* text) {
  HRSRC resource = FindResourceA(module, MAKEINTRESOURCEA(id), "REGISTRY");
  if (!resource) return false;
  HGLOBAL loaded = LoadResource(module, resource);
  const char* data = loaded ? static_cast<const char*>(LockResource(loaded)) : nullptr;
  if (!data) return false;
  // Resource data need not end in a terminator, so the length comes from SizeofResource.
  text->assign(data, SizeofResource(module, resource));
  return true;
}

LONG SetString(HKEY root, const std::string& path, const std::string& name,
               const std::string& data) {
  RegistryKey key;
  LONG rc = RegCreateKeyExA(root, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                            KEY_SET_VALUE, nullptr, key.Put(), nullptr);
  if (rc != ERROR_SUCCESS) return rc;
  return RegSetValueExA(key.Get(), name.empty() ? nullptr : name.c_str(), 0, REG_SZ,
                        reinterpret_cast<const BYTE*>(data.c_str()), DWORD(data.size() + 1));
}

LONG CreateKey(HKEY root, const std::string& path) {
  RegistryKey key;
  return RegCreateKeyExA(root, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_READ,
                         nullptr, key.Put(), nullptr);
}

LONG DeleteValue(HKEY root, const std::string& path, const std::string& name) {
  RegistryKey key;
  LONG rc = RegOpenKeyExA(root, path.c_str(), 0, KEY_SET_VALUE, key.Put());
  if (rc == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
  if (rc != ERROR_SUCCESS) return rc;
  rc = RegDeleteValueA(key.Get(), name.c_str());
  return rc == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : rc;
}

LONG Apply(HKEY root, const RegistryAction& a) {
  switch (a.op) {
    case RegistryAction::Op::DeleteTree: return DeleteKeyTree(root, a.path);
    case RegistryAction::Op::CreateKey: return CreateKey(root, a.path);
    case RegistryAction::Op::SetString: return SetString(root, a.path, a.valueName, a.data);
    case RegistryAction::Op::DeleteValue: return DeleteValue(root, a.path, a.valueName);
  }
  return ERROR_INVALID_PARAMETER;
}

struct LoadedTypeLib {
  ComPtr<ITypeLib> lib;
  GUID libid{};
  WORD major = 0, minor = 0;
  LCID lcid = 0;
  SYSKIND syskind = SYS_WIN32;
};

HRESULT LoadModuleTypeLib(HMODULE module, LoadedTypeLib* out) {
  std::wstring path = Widen(ModulePath(module));
  // REGKIND_NONE loads the library without registering it, so unregistration can use this function
  // too, to learn the library's identity.
  HRESULT hr = LoadTypeLibEx(path.c_str(), REGKIND_NONE, out->lib.Put());
  if (FAILED(hr)) return hr;
  TLIBATTR* attr = nullptr;
  hr = out->lib->GetLibAttr(&attr);
  if (FAILED(hr)) return hr;
  // The attributes belong to the library and must be given back to it, so the fields are copied
  // out first.
  out->libid = attr->guid;
  out->major = attr->wMajorVerNum;
  out->minor = attr->wMinorVerNum;
  out->lcid = attr->lcid;
  out->syskind = attr->syskind;
  out->lib->ReleaseTLibAttr(attr);
  return S_OK;
}

std::string TypeLibVersionKey(const LoadedTypeLib& t) {
  char version[32];
  // Type library keys carry the version in hexadecimal: major 1, minor 10 becomes "1.a".
  snprintf(version, sizeof version, "%x.%x", t.major, t.minor);
  return "TypeLib\\" + GuidText(t.libid) + "\\" + version;
}

}  // namespace

std::string ModulePath(HMODULE module) {
  char path[MAX_PATH];
  DWORD n = GetModuleFileNameA(module, path, sizeof path);
  // A return equal to the buffer size means the path was cut off. It becomes an empty string, so
  // that no partial path gets registered.
  if (n == 0 || n >= sizeof path) return "";
  return std::string(path, n);
}

LONG DeleteKeyTree(HKEY root, const std::string& path) {
  RegistryKey key;
  LONG rc = RegOpenKeyExA(root, path.c_str(), 0, KEY_READ | KEY_WRITE, key.Put());
  if (rc == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
  if (rc != ERROR_SUCCESS) return rc;
  std::vector<std::string> children;
  char name[256];
  for (DWORD i = 0;; ++i) {
    DWORD size = sizeof name;
    if (RegEnumKeyExA(key.Get(), i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
      break;
    children.emplace_back(name, size);
  }
  key.Close();
  for (const std::string& child : children) {
    rc = DeleteKeyTree(root, path + "\\" + child);
    if (rc != ERROR_SUCCESS) return rc;
  }
  rc = RegDeleteKeyA(root, path.c_str());
  return rc == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : rc;
}

HRESULT ApplyRegistryResource(HMODULE module, UINT id, bool register_) {
  std::string text;
  if (!LoadScript(module, id, &text)) return HRESULT_FROM_WIN32(ERROR_RESOURCE_DATA_NOT_FOUND);
  std::string path = ModulePath(module);
  if (path.empty()) return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
  RegistryScript script = ParseRegistryScript(text, {{"MODULE", ServerCommandPath(path)}});
  // A script with a bad line is turned down here, before the first change to the registry.
  if (!script.error.empty()) return E_UNEXPECTED;
  HRESULT result = S_OK;
  for (const RegistryAction& a :
       register_ ? RegistrationActions(script) : UnregistrationActions(script)) {
    LONG rc = Apply(HKEY_CLASSES_ROOT, a);
    // Registration stops at the first failure; removal goes on and reports the first one.
    if (rc != ERROR_SUCCESS && SUCCEEDED(result)) {
      result = HRESULT_FROM_WIN32(rc);
      if (register_) break;
    }
  }
  return result;
}

HRESULT RegisterModuleTypeLib(HMODULE module) {
  LoadedTypeLib t;
  HRESULT hr = LoadModuleTypeLib(module, &t);
  if (FAILED(hr)) return hr;
  std::string path = ModulePath(module);
  std::wstring widePath = Widen(path);
  hr = RegisterTypeLib(t.lib.Get(), const_cast<LPOLESTR>(widePath.c_str()), nullptr);
  if (FAILED(hr)) return hr;
  // With locale 0 the call above has already written the neutral entry. Otherwise version 1.0, for
  // example, gets a second path under 1.0\0\win32.
  if (t.lcid != 0) {
    LONG rc = SetString(HKEY_CLASSES_ROOT, TypeLibVersionKey(t) + "\\0\\win32", "", path);
    if (rc != ERROR_SUCCESS) return HRESULT_FROM_WIN32(rc);
  }
  return S_OK;
}

HRESULT UnregisterModuleTypeLib(HMODULE module) {
  LoadedTypeLib t;
  HRESULT hr = LoadModuleTypeLib(module, &t);
  if (FAILED(hr)) return hr;
  // Removes the interface registrations too; a library that is not registered any more is
  // no failure of removal.
  hr = UnRegisterTypeLib(t.libid, t.major, t.minor, t.lcid, t.syskind);
  if (hr == TYPE_E_REGISTRYACCESS || hr == TYPE_E_LIBNOTREGISTERED) hr = S_OK;
  // This runs even if the call above failed, and takes the library's key with whatever versions
  // and locales are still under it. The earlier failure, if any, is the one reported.
  LONG rc = DeleteKeyTree(HKEY_CLASSES_ROOT, "TypeLib\\" + GuidText(t.libid));
  if (SUCCEEDED(hr) && rc != ERROR_SUCCESS) hr = HRESULT_FROM_WIN32(rc);
  return hr;
}

}  // namespace zqcom
