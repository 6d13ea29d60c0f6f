// The device seam on the real platform: SetupAPI, CreateFile, ReadFile, WriteFile,
// DeviceIoControl and CancelIoEx. Nothing here decides anything; it only calls the platform.
#include <windows.h>
#include <process.h>
#include <setupapi.h>

#include <cstdint>
#include <vector>

#include "common/com/com_handles.h"
#include "common/driver-interface/driver_interface.h"
#include "zqstart/device-access/win32_device_platform.h"

#include "zqstart/device-access/device_platform.h"

namespace {

// Detail records and property answers larger than this are refused.
constexpr DWORD kDetailSizeMax = 65536;

// What a PlatformList of interfaces points to. The class is kept beside the device set because
// SetupAPI asks for it again at each enumeration step.
struct InterfaceList {
  HDEVINFO devices;
  GUID interfaceClass;
};

GUID ToGuid(const ZqInterfaceClassId& id) {
  GUID guid;
  guid.Data1 = id.Data1;
  guid.Data2 = id.Data2;
  guid.Data3 = id.Data3;
  for (int i = 0; i < 8; ++i) guid.Data4[i] = id.Data4[i];
  return guid;
}

HANDLE AsHandle(PlatformHandle handle) { return reinterpret_cast<HANDLE>(handle); }
// For node lists, whose PlatformList is the HDEVINFO itself. An interface list is a pointer to an
// InterfaceList and must not be passed here.
HDEVINFO AsDevices(PlatformList list) { return reinterpret_cast<HDEVINFO>(list); }

typedef BOOL(WINAPI* CancelIoExRoutine)(HANDLE, LPOVERLAPPED);

// CancelIoEx exists from Vista on; CancelIo would cancel only the calling thread's I/O.
CancelIoExRoutine FindCancelIoEx() {
  HMODULE kernel = GetModuleHandleA("kernel32.dll");
  return kernel ? reinterpret_cast<CancelIoExRoutine>(GetProcAddress(kernel, "CancelIoEx")) : nullptr;
}

// _beginthreadex hands a thread a single pointer, so routine and argument travel together in this
// heap record.
struct ThreadStart {
  void (*routine)(void*);
  void* argument;
};

unsigned __stdcall RunThread(void* parameter) {
  ThreadStart start = *static_cast<ThreadStart*>(parameter);
  // The new thread owns the record and frees it before the routine runs, however long that takes.
  delete static_cast<ThreadStart*>(parameter);
  start.routine(start.argument);
  return 0;
}

// Nodes are looked up by index anew in each call, so an index has meaning just for the list it was
// enumerated from. SetupAPI refuses the structure unless cbSize is set.
bool DeviceInfoAt(PlatformList list, std::uint32_t index, SP_DEVINFO_DATA& data) {
  data = {};
  data.cbSize = sizeof data;
  return SetupDiEnumDeviceInfo(AsDevices(list), index, &data) != FALSE;
}

class Win32DevicePlatform final : public DevicePlatform {
 public:
  PlatformList OpenInterfaceList(const ZqInterfaceClassId& interfaceClass) override {
    GUID guid = ToGuid(interfaceClass);
    HDEVINFO devices = SetupDiGetClassDevsA(&guid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    // SetupAPI reports failure as INVALID_HANDLE_VALUE, not null; it is turned into 0, the value
    // for no list.
    if (devices == INVALID_HANDLE_VALUE) return 0;
    return reinterpret_cast<PlatformList>(new InterfaceList{devices, guid});
  }

  EnumResult InterfaceAt(PlatformList list, std::uint32_t index) override {
    SP_DEVICE_INTERFACE_DATA data;
    if (Interface(list, index, data)) return EnumResult::Item;
    // The error code tells the normal end of the list from a real failure. It must be read before
    // another call can replace it.
    return GetLastError() == ERROR_NO_MORE_ITEMS ? EnumResult::NoMoreItems : EnumResult::Failed;
  }

  bool InterfacePath(PlatformList list, std::uint32_t index, std::string& path) override {
    SP_DEVICE_INTERFACE_DATA data;
    if (!Interface(list, index, data)) return false;
    HDEVINFO devices = reinterpret_cast<InterfaceList*>(list)->devices;
    DWORD required = 0;
    // With no buffer this call is expected to fail; it is made for the size it leaves in required.
    // If it leaves 0, the next check refuses the item.
    SetupDiGetDeviceInterfaceDetailA(devices, &data, nullptr, 0, &required, nullptr);
    if (required < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A) || required > kDetailSizeMax) return false;
    // The extra zeroed byte lies beyond the length given to SetupAPI, so the path is terminated in
    // any case.
    std::vector<std::uint8_t> buffer(required + sizeof(char), 0);
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(buffer.data());
    // cbSize is the size of the fixed structure, not of the buffer with the path; SetupAPI rejects
    // any other value.
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
    if (!SetupDiGetDeviceInterfaceDetailA(devices, &data, detail, required, nullptr, nullptr)) return false;
    path = detail->DevicePath;
    return true;
  }

  void CloseInterfaceList(PlatformList list) override {
    auto* interfaces = reinterpret_cast<InterfaceList*>(list);
    // The device set goes first, since its handle is stored in the record deleted next.
    SetupDiDestroyDeviceInfoList(interfaces->devices);
    delete interfaces;
  }

  PlatformHandle Open(const std::string& path, OpenForm form) override {
    // The sensor is opened for reading and writing and shared for both. The other form asks for
    // write access alone and shares only writing.
    bool sensor = form == OpenForm::SensorReadWrite;
    HANDLE handle = CreateFileA(path.c_str(), sensor ? GENERIC_READ | GENERIC_WRITE : GENERIC_WRITE,
                                sensor ? FILE_SHARE_READ | FILE_SHARE_WRITE : FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    // A failed open comes back as INVALID_HANDLE_VALUE, unlike the list functions, which return 0.
    // Without the overlapped flag, reads, writes and control calls on the handle block until they
    // finish.
    return reinterpret_cast<PlatformHandle>(handle);
  }

  bool Read(PlatformHandle handle, void* buffer, std::uint32_t count, std::uint32_t& moved) override {
    DWORD done = 0;
    BOOL ok = ReadFile(AsHandle(handle), buffer, count, &done, nullptr);
    // Set on failure too, so the caller can see how much was transferred.
    moved = done;
    return ok != FALSE;
  }

  bool Write(PlatformHandle handle, const void* buffer, std::uint32_t count, std::uint32_t& moved) override {
    DWORD done = 0;
    BOOL ok = WriteFile(AsHandle(handle), buffer, count, &done, nullptr);
    moved = done;
    return ok != FALSE;
  }

  bool Control(PlatformHandle handle, std::uint32_t code, void* buffer, std::uint32_t inLength,
               std::uint32_t outLength, std::uint32_t& returned) override {
    DWORD done = 0;
    // One buffer serves as input and output: it must be large enough for the longer of the two
    // lengths, and the answer overwrites the request.
    BOOL ok = DeviceIoControl(AsHandle(handle), code, buffer, inLength, buffer, outLength, &done, nullptr);
    returned = done;
    return ok != FALSE;
  }

  bool CancelIo(PlatformHandle handle) override {
    // Looked up once, at the first call; later calls reuse the result, even a null one.
    static const CancelIoExRoutine cancelIoEx = FindCancelIoEx();
    if (!cancelIoEx) return false;
    // A null OVERLAPPED cancels the I/O of all threads of the process on this handle. The result
    // is ignored, so true means that the routine exists, not that something was pending.
    cancelIoEx(AsHandle(handle), nullptr);
    return true;
  }

  void Close(PlatformHandle handle) override { CloseHandle(AsHandle(handle)); }
  std::uint32_t LastError() override { return GetLastError(); }

  bool WideToAnsi(const std::uint16_t* text, std::size_t length, std::string& out) override {
    const wchar_t* wide = reinterpret_cast<const wchar_t*>(text);
    // The first call measures, the second converts. The length is explicit, so no terminator is
    // counted. Empty text makes the call return 0 and the method false.
    int size = WideCharToMultiByte(CP_ACP, 0, wide, int(length), nullptr, 0, nullptr, nullptr);
    if (size <= 0) return false;
    out.assign(std::size_t(size), '\0');
    return WideCharToMultiByte(CP_ACP, 0, wide, int(length), &out[0], size, nullptr, nullptr) == size;
  }

  PlatformList OpenNodeList() override {
    // DIGCF_ALLCLASSES is what permits the null class; the list then holds the present devices of
    // all classes.
    HDEVINFO devices = SetupDiGetClassDevsA(nullptr, nullptr, nullptr, DIGCF_PRESENT | DIGCF_ALLCLASSES);
    return devices == INVALID_HANDLE_VALUE ? 0 : reinterpret_cast<PlatformList>(devices);
  }

  EnumResult NodeAt(PlatformList list, std::uint32_t index) override {
    SP_DEVINFO_DATA data;
    if (DeviceInfoAt(list, index, data)) return EnumResult::Item;
    return GetLastError() == ERROR_NO_MORE_ITEMS ? EnumResult::NoMoreItems : EnumResult::Failed;
  }

  bool NodeClassHidden(PlatformList list, std::uint32_t index) override {
    SP_DEVINFO_DATA data;
    if (!DeviceInfoAt(list, index, data)) return false;
    zqcom::RegistryKey key(SetupDiOpenClassRegKey(&data.ClassGuid, KEY_READ));
    if (!key.Valid()) return false;
    // The presence of the value is what counts; its data is not read. A node or class key that
    // cannot be opened counts as not hidden.
    return RegQueryValueExA(key.Get(), "NoDisplayClass", nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
  }

  PropertyResult NodeProperty(PlatformList list, std::uint32_t index, std::uint32_t property,
                              std::vector<std::uint8_t>& buffer, std::uint32_t& required) override {
    SP_DEVINFO_DATA data;
    if (!DeviceInfoAt(list, index, data)) return PropertyResult::Failed;
    DWORD needed = 0;
    if (SetupDiGetDeviceRegistryPropertyA(AsDevices(list), &data, property, nullptr, buffer.data(),
                                          DWORD(buffer.size()), &needed))
      return PropertyResult::Ok;
    // Set only when the call fails. After InsufficientBuffer the caller can enlarge the buffer to
    // this size and ask again.
    required = needed;
    return GetLastError() == ERROR_INSUFFICIENT_BUFFER ? PropertyResult::InsufficientBuffer : PropertyResult::Failed;
  }

  // Stores the requested change with the node but does not carry it out; CallNodeInstaller does
  // that, so it must follow with the same list and index.
  bool SetNodeStateChange(PlatformList list, std::uint32_t index, std::uint32_t stateChange) override {
    SP_DEVINFO_DATA data;
    if (!DeviceInfoAt(list, index, data)) return false;
    SP_PROPCHANGE_PARAMS params = {};
    // The size of the header alone; the size of the whole structure goes to the call below.
    params.ClassInstallHeader.cbSize = sizeof(SP_CLASSINSTALL_HEADER);
    params.ClassInstallHeader.InstallFunction = DIF_PROPERTYCHANGE;
    params.StateChange = stateChange;
    params.Scope = DICS_FLAG_GLOBAL;
    params.HwProfile = 0;
    return SetupDiSetClassInstallParamsA(AsDevices(list), &data, &params.ClassInstallHeader, sizeof params) != FALSE;
  }

  void CallNodeInstaller(PlatformList list, std::uint32_t index) override {
    SP_DEVINFO_DATA data;
    // Acts on the parameters SetNodeStateChange stored for this node. The outcome is not reported
    // to the caller.
    if (DeviceInfoAt(list, index, data)) SetupDiCallClassInstaller(DIF_PROPERTYCHANGE, AsDevices(list), &data);
  }

  void CloseNodeList(PlatformList list) override { SetupDiDestroyDeviceInfoList(AsDevices(list)); }

  std::uintptr_t ShowWaitCursor() override {
    // SetCursor returns the cursor it replaces; the caller keeps that value and hands it to
    // RestoreCursor.
    return reinterpret_cast<std::uintptr_t>(SetCursor(LoadCursorA(nullptr, MAKEINTRESOURCEA(32514))));
  }
  void RestoreCursor(std::uintptr_t previous) override { SetCursor(reinterpret_cast<HCURSOR>(previous)); }
  void Beep() override { MessageBeep(0xFFFFFFFF); }
  void Pause(std::uint32_t milliseconds) override { Sleep(milliseconds); }
  // The 32-bit millisecond count wraps to 0 after about 49.7 days, so times should be compared by
  // unsigned difference.
  std::uint32_t TickCount() override { return GetTickCount(); }

  PlatformThread StartThread(void (*routine)(void*), void* argument) override {
    ThreadStart* start = new ThreadStart{routine, argument};
    std::uintptr_t thread = _beginthreadex(nullptr, 0, RunThread, start, 0, nullptr);
    // A result of 0 means that no thread started, so RunThread will never free the record and it
    // is freed here.
    if (thread == 0) delete start;
    return thread;
  }

  void JoinThread(PlatformThread thread) override {
    // Waits without a limit, so a thread must not join itself. _beginthreadex leaves the handle to
    // its caller; it is closed here, hence one join per thread.
    WaitForSingleObject(reinterpret_cast<HANDLE>(thread), INFINITE);
    CloseHandle(reinterpret_cast<HANDLE>(thread));
  }

 private:
  static bool Interface(PlatformList list, std::uint32_t index, SP_DEVICE_INTERFACE_DATA& data) {
    auto* interfaces = reinterpret_cast<InterfaceList*>(list);
    data = {};
    data.cbSize = sizeof data;
    return SetupDiEnumDeviceInterfaces(interfaces->devices, nullptr, &interfaces->interfaceClass, index, &data) !=
           FALSE;
  }
};

}  // namespace

void UseWin32DevicePlatform() {
  // The static object lives until the program ends, so the registered pointer stays valid. The
  // probe's entry calls this before its first device access.
  static Win32DevicePlatform platform;
  SetDevicePlatform(&platform);
}
