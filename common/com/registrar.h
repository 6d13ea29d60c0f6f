// Registration of a COM server in the registry: the scripts it carries as "REGISTRY"
// resources (see registry_script.h) and its embedded type library.
#pragma once

#include <windows.h>

#include <string>

namespace zqcom {

// The full path of the module, as registration writes it.
std::string ModulePath(HMODULE module);

// Applies the "REGISTRY" resource `id` of `module` under HKEY_CLASSES_ROOT: registration
// (register_ true) or removal. %MODULE% in the script stands for the server's command
// path. Returns S_OK or the first failure.
HRESULT ApplyRegistryResource(HMODULE module, UINT id, bool register_);

// Registers the type library held as resource "TYPELIB" 1 of the module, under its own
// locale and under the neutral locale 0 as well (the marshaller of the platform looks the
// library up there). Unregistration removes both and the library's key.
HRESULT RegisterModuleTypeLib(HMODULE module);
HRESULT UnregisterModuleTypeLib(HMODULE module);

// Deletes a key with all its subkeys; a missing key is no failure.
LONG DeleteKeyTree(HKEY root, const std::string& path);

}  // namespace zqcom
