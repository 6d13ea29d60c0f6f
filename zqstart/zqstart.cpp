// Program entry of the sensor service: registration switches, single instance, the class
// object of zqusb, the service's own automation object, the command block, the sensor
// bring-up, the message loop and the shut-down in their fixed order.
#include "zqstart/zqstart.h"

#include <objbase.h>

#include "common/com/registrar.h"
#include "common/command-channel/service_command_block.h"
#include "common/tray-ids/tray_ids.h"
#include "zqstart/acquisition-engine/image_transfer_win32.h"
#include "zqstart/acquisition-engine/sensor_bringup_win32.h"
#include "zqstart/acquisition-engine/status_poll_win32.h"
#include "zqstart/service-shell/control-panel/control_panel.h"
#include "zqstart/service-shell/settings/service_settings.h"
#include "zqstart/service-shell/tray/tray_window.h"
#include "zqstart/service_bindings.h"
#include "zqstart/zqstart_switches.h"
#include "zqstart/zqusb.h"

using namespace server_state;

namespace server_state {
zqcom::ServerModule ServerModule;
Izqusb* ServiceObject = nullptr;
zqcom::UniqueHandle CommandBlockMapping;
zqcom::MappedView CommandBlockView;
}  // namespace server_state

namespace {

constexpr UINT kApplicationScriptId = 100;
// How long the shut-down leaves clients to let go of the revoked class object.
constexpr DWORD kShutdownPauseMs = 1000;

const char* NextCharacter(const char* p) { return CharNextA(p); }

HRESULT RegisterServer() {
  HMODULE module = ServerModule.Instance();
  zqcom::ApplyRegistryResource(module, kApplicationScriptId, true);
  HRESULT hr = UpdateRegistry(TRUE);
  if (SUCCEEDED(hr)) hr = zqcom::RegisterModuleTypeLib(module);
  return hr;
}

HRESULT UnregisterServer() {
  HMODULE module = ServerModule.Instance();
  zqcom::ApplyRegistryResource(module, kApplicationScriptId, false);
  HRESULT hr = UpdateRegistry(FALSE);
  HRESULT typeLib = zqcom::UnregisterModuleTypeLib(module);
  return FAILED(hr) ? hr : typeLib;
}

void CreateCommandBlock() {
  CommandBlockMapping.Reset(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                               DWORD(kCommandBlockSize), COMMAND_BLOCK_NAME));
  if (!CommandBlockMapping.Valid()) MessageBoxA(nullptr, "CreateFileMapping error ", "ERROR", MB_OK);
  if (CommandBlockMapping.Valid())
    CommandBlockView =
        zqcom::MappedView(MapViewOfFile(CommandBlockMapping.Get(), FILE_MAP_ALL_ACCESS, 0, 0, 0));
  if (!CommandBlockView.Valid()) MessageBoxA(nullptr, "MapViewOfFile error ", "ERROR", MB_OK);
}

void CloseCommandBlock() {
  if (!CommandBlockView.Unmap()) MessageBoxA(nullptr, "UnmapViewOfFile error ", "ERROR", MB_OK);
  CommandBlockMapping.Reset();
}

void RunMessageLoop() {
  MSG message;
  while (GetMessageA(&message, nullptr, 0, 0) > 0) DispatchMessageA(&message);
}

void RunService() {
  static zqcom::ClassFactory<ZqusbObject> classObject(ServerModule);
  ServerModule.StartMonitor();
  classObject.Register(CLSID_zqusb);
  Initvar();
  CreateTrayWindow();
  StartWorkerThreads();  // polling stays off until the bring-up enables it

  CoCreateInstance(CLSID_zqusb, nullptr, CLSCTX_ALL, IID_Izqusb,
                   reinterpret_cast<void**>(&ServiceObject));
  // Without its own object the service would end when the last client leaves, and the
  // sensor cannot be brought up through it: keep the server locked and run on as a
  // window without sensor.
  bool ownObject = ServiceObject != nullptr;
  if (!ownObject) ServerModule.Lock();

  CreateCommandBlock();
  if (ownObject) ServiceObject->put_Enable(1);

  RunMessageLoop();
  CloseControlPanel();  // its choices go through the service's own object

  if (ownObject) {
    ServiceObject->put_Enable(0);
    ServiceObject->Release();
  } else {
    ServerModule.Unlock();
  }
  ServiceObject = nullptr;
  CloseCommandBlock();
  classObject.Revoke();
  Sleep(kShutdownPauseMs);
  // The workers first: without the service's own object a client's Enable may have left
  // the poll thread inside a transfer over the image memory.
  StopWorkerThreads();
  FreeImageMemory();
  Savevar();
  SetTrayIcon(TRAY_ICON_DELETE, 0);
  DestroyTrayWindow();
}

void ConfirmRegistration(const char* text, bool verbose) {
  if (verbose) MessageBoxA(nullptr, text, "", MB_OK);
}

}  // namespace

int RunSensorService(HINSTANCE instance) {
  BindLowerLayersToService();
  const char* commandLine = GetCommandLineA();
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  ServerModule.Init(instance, LIBID_ZQSTARTLib);

  int exitCode = 0;
  zqswitches::Switches switches = zqswitches::ScanSwitches(commandLine, NextCharacter);
  bool run = switches.registration == zqswitches::Registration::None;
  if (switches.registration == zqswitches::Registration::Unregister) {
    exitCode = int(UnregisterServer());
    ConfirmRegistration("UnRegisterServer", switches.verbose);
  } else if (switches.registration == zqswitches::Registration::Register) {
    exitCode = int(RegisterServer());
    ConfirmRegistration("RegisterServer", switches.verbose);
  }

  if (run && FindWindowA(TRAY_WINDOW_CLASS, nullptr)) run = false;
  if (run) RunService();

  ServerModule.Term();
  CoUninitialize();
  return exitCode;
}
