/*
 * Implements the automation object through which clients and the service itself read and change
 * the sensor service's state. The object holds little but its event source: property calls work on
 * process-wide variables, so clients share one set of values. A typical setter stores the value
 * and then calls SaveSettings; those that concern the sensor also raise a request flag for other
 * code to pick up. Calls arrive directly through Izqusb or by name through Invoke, which hands
 * most members to the type library and unpacks GetImage itself. The COM methods catch exceptions
 * at their outer edge and turn them into an HRESULT.
 */
#include "zqstart/zqusb.h"

#include <cstdio>
#include <cstring>

#include "zqstart/acquisition-engine/acquisition_state.h"
#include "zqstart/device-access/sensor_protocol.h"
#include "zqstart/device-access/sensor_state.h"
#include "zqstart/acquisition-engine/status_poll.h"
#include "zqstart/service-shell/messages/coded_messages_win32.h"
#include "zqstart/service-shell/image-files/image_delivery.h"
#include "zqstart/service-shell/image-files/image_naming_win32.h"
#include "zqstart/service-shell/messages/language_library.h"
#include "zqstart/acquisition-engine/sensor_bringup_win32.h"
#include "zqstart/service-shell/settings/service_settings.h"
#include "common/com/registrar.h"
#include "common/settings/settings_store.h"
#include "zqstart/zqstart.h"
#include "common/com/zqusb_text.h"

using namespace automation_state;
using namespace server_state;
using namespace sensor_state;
using namespace bringup_state;
using namespace poll_state;
using namespace service_settings;

namespace automation_state {
// The device's share of the setting lock. EnableSetting is derived from this and ClientSettingLock
// by OR, so neither side can clear a bit that the other holds.
std::atomic<std::uint16_t> DeviceSettingLock{0};
std::atomic<std::uint16_t> ClientSettingLock{0};
std::atomic<std::uint16_t> EnableSetting{0};
}  // namespace automation_state

namespace {

// The registry script of the class; the application's own script is applied separately by
// RegisterServer and UnregisterServer.
constexpr UINT kClassScriptId = 101;
// Must equal the dispatch id of GetImage in the type library, because Invoke picks out that one
// member by this number.
constexpr DISPID kDispidGetImage = 24;
constexpr DISPID kDispidEvent = 1;
constexpr std::uint16_t kNoSensorType = 255;

// Built on the first call, not at program start. If construction throws, C++ leaves the static
// unbuilt and the next call tries again; the IDispatch methods call this inside their try blocks
// for that reason.
zqcom::TypeInfoDispatch& Dispatch() {
  static zqcom::TypeInfoDispatch dispatch(LIBID_ZQSTARTLib, 1, 0, IID_Izqusb);
  return dispatch;
}

// Gives the caller a new BSTR to free with SysFreeString. It is always allocated with
// kPathTextSize characters, so SysStringLen reports that size and not the length of the text.
HRESULT ReturnString(const char* text, BSTR* pVal) {
  if (!pVal) return E_POINTER;
  *pVal = SysAllocStringLen(nullptr, kPathTextSize);
  if (!*pVal) return E_OUTOFMEMORY;
  zqtext::BytesToChars(text, *pVal, kPathTextSize);
  return S_OK;
}

// A setting's text as it stands, copied whole: the poll thread reads FileConfigLocation
// through this object too.
HRESULT ReturnSetting(const char (&setting)[kPathTextSize], BSTR* pVal) {
  char text[kPathTextSize];
  CopySettingText(setting, text);
  return ReturnString(text, pVal);
}

// The array reference lets only buffers of exactly kPathTextSize compile. The text is converted
// into a local buffer first, so the shared setting is touched by the one SetSettingText call
// alone. SysStringLen gives 0 for a null BSTR.
void TakeString(BSTR value, char (&setting)[kPathTextSize]) {
  char text[kPathTextSize];
  zqtext::CharsToBytes(value, SysStringLen(value), text, sizeof text);
  SetSettingText(setting, text);
}

// The resolution lock of the identified sensor model refuses the resolution it does not
// allow: 1 standard only, 2 high only.
bool ResolutionAllowed(short value) {
  // The range test must come first, since SensorFamily indexes the table below. A family outside
  // the table has no known lock and allows both resolutions, as does the disable bit. With lock 1,
  // value 0 passes and value 1 is refused; with lock 2 it is the reverse.
  if (SensorFamily >= kSensorModels || (LockDisable & LOCK_DISABLE_RESOLUTION_LOCK)) return true;
  std::int32_t lock = SensorModelTable[SensorFamily].ResolutionLock;
  if (value != 0 && lock == 1) return false;
  if (value == 0 && lock == 2) return false;
  return true;
}

// A status word for clients: none while the poll hangs in a request, whose last word is
// not the sensor's now.
std::uint16_t ClientStatusWord(std::uint16_t selector) {
  return StatusStale ? kNoStatus : GetStatusWord(selector);
}

// Stores a value in an out-parameter, converted to the client's type. Unsigned 16-bit values above
// 32767 turn negative in a SHORT: 40000 is returned as -25536.
template <class T, class V>
HRESULT Return(T* out, V value) {
  if (!out) return E_POINTER;
  *out = T(value);
  return S_OK;
}

}  // namespace

// Must run after a change to either half, or clients go on reading the old union. With device bits
// 1 and client bits 2 the result is 3; when the client then writes 0, it still reads 1.
void UpdateSettingLock() { EnableSetting = DeviceSettingLock | ClientSettingLock; }

// The event source is given the outer unknown, which the base class supplies; C++ constructs the
// base before the member, so it is ready by then.
ZqusbObject::ZqusbObject(zqcom::ServerModule& module, IUnknown* outer)
    : ComObject(module, outer), events_(OuterUnknown(), DIID__IzqusbEvents) {}

// Izqusb also serves as the object's IDispatch. The cast matters because the result is a void
// pointer: it must point at the Izqusb part, not at the start of the object. Null means that the
// interface is not offered here.
void* ZqusbObject::FindInterface(REFIID riid) {
  if (IsEqualIID(riid, IID_Izqusb) || IsEqualIID(riid, IID_IDispatch))
    return static_cast<Izqusb*>(this);
  if (IsEqualIID(riid, IID_IConnectionPointContainer)) return events_.Container();
  return nullptr;
}

// Registers or removes the class entries, depending on the flag. RegisterServer goes on to the
// type library only when this succeeds.
HRESULT UpdateRegistry(BOOL register_) {
  return zqcom::ApplyRegistryResource(ServerModule.Instance(), kClassScriptId, register_ != 0);
}

// IDispatch

STDMETHODIMP ZqusbObject::GetTypeInfoCount(UINT* count) try {
  return Dispatch().GetTypeInfoCount(count);
} catch (...) {
  // A C++ exception must not cross a COM call into the client, so the function-level try covers
  // the whole body.
  return zqcom::FailedCall("GetTypeInfoCount");
}

STDMETHODIMP ZqusbObject::GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) try {
  return Dispatch().GetTypeInfo(index, lcid, info);
} catch (...) {
  return zqcom::FailedCall("GetTypeInfo");
}

STDMETHODIMP ZqusbObject::GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid,
                                        DISPID* ids) try {
  return Dispatch().GetIDsOfNames(riid, names, count, lcid, ids);
} catch (...) {
  return zqcom::FailedCall("GetIDsOfNames");
}

STDMETHODIMP ZqusbObject::Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags,
                                 DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep,
                                 UINT* argErr) try {
  // GetImage is unpacked by hand because its Path and Data arguments may be variants passed by
  // reference that have to be written back. A call with another riid takes the general path.
  if (id == kDispidGetImage && IsEqualIID(riid, IID_NULL))
    return InvokeGetImage(flags, params, result, argErr);
  return Dispatch().Invoke(static_cast<Izqusb*>(this), id, riid, lcid, flags, params, result,
                           excep, argErr);
} catch (...) {
  return zqcom::FailedCall("Invoke");
}

// Checks and unpacks the three arguments, calls the member GetImage and writes the path back to
// the caller. The image outcome travels in result, while the HRESULT tells only whether the call
// itself was well formed.
HRESULT ZqusbObject::InvokeGetImage(WORD flags, DISPPARAMS* params, VARIANT* result,
                                    UINT* argErr) {
  // Tested as a bit, because script clients may combine DISPATCH_METHOD with DISPATCH_PROPERTYGET
  // when they want a return value.
  if (!(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
  if (!params) return E_INVALIDARG;
  if (params->cNamedArgs != 0) return DISP_E_NONAMEDARGS;
  if (params->cArgs != 3) return DISP_E_BADPARAMCOUNT;
  // The arguments are stored last first: Mode, Data, Path.
  VARIANT* args = params->rgvarg;
  // The position is the index in rgvarg, which counts from the last argument: 0 is Mode, 1 Data, 2
  // Path.
  auto fail = [&](UINT position) {
    if (argErr) *argErr = position;
    return DISP_E_TYPEMISMATCH;
  };
  short mode = 0;
  VARIANT* modeArg = zqcom::VariantArgument(&args[0]);
  if (!modeArg || !zqcom::ShortArgument(modeArg, &mode)) return fail(0);
  // A bitmap reaches the caller only through a variant passed by reference: Data by value,
  // a reference to another type or no Data at all is refused before a file is touched.
  VARIANT* data = nullptr;
  // In other modes Data is not examined and stays null, so a caller may pass anything there.
  if (mode == 1 || mode == 2) {
    if (V_VT(&args[1]) != (VT_BYREF | VT_VARIANT)) return fail(1);
    data = V_VARIANTREF(&args[1]);
  }
  // Path is an out-parameter: a BSTR reference from early-bound callers, a variant
  // reference from script clients.
  BSTR* pathOut = static_cast<BSTR*>(zqcom::ByRefArgument(&args[2], VT_BSTR));
  VARIANT* pathVariant =
      V_VT(&args[2]) == (VT_BYREF | VT_VARIANT) ? V_VARIANTREF(&args[2]) : nullptr;
  // A variant that itself holds a BSTR reference is only a wrapper: the string behind it is the
  // target, and overwriting the wrapper would leave the caller's string unchanged. That leaves
  // pathOut as the only possible target.
  if (pathVariant && V_VT(pathVariant) == (VT_BYREF | VT_BSTR)) pathVariant = nullptr;
  if (!pathOut && !pathVariant) return fail(2);

  BSTR path = nullptr;
  short outcome = 0;
  GetImage(&path, data, &mode, &outcome);
  if (pathOut) {
    // The caller's old string is freed before its pointer is replaced, otherwise it would leak.
    // Ownership of path passes to the caller in both branches.
    SysFreeString(*pathOut);
    *pathOut = path;
  } else {
    // Clearing has to come before the new type is set, since VariantClear uses the old type to
    // decide what to release.
    VariantClear(pathVariant);
    V_VT(pathVariant) = VT_BSTR;
    V_BSTR(pathVariant) = path;
  }
  if (result) {
    // Initialised and not cleared: result is a pure out-parameter whose old content may be
    // garbage.
    VariantInit(result);
    V_VT(result) = VT_I2;
    V_I2(result) = outcome;
  }
  return S_OK;
}

// Izqusb

STDMETHODIMP ZqusbObject::get_Enable(LONG* pVal) try {
  // The load gives a plain value; the atomic itself cannot be copied into the template's by-value
  // parameter.
  return Return(pVal, Enable.load());
} catch (...) {
  return zqcom::FailedCall("get_Enable");
}

STDMETHODIMP ZqusbObject::put_Enable(LONG newVal) try {
  // RunService uses this property to start the sensor before its message loop and to stop it
  // afterwards.
  PutEnable(newVal);
  return S_OK;
} catch (...) {
  return zqcom::FailedCall("put_Enable");
}

STDMETHODIMP ZqusbObject::get_Language(SHORT* pVal) try {
  return Return(pVal, Language.load());
} catch (...) {
  return zqcom::FailedCall("get_Language");
}

STDMETHODIMP ZqusbObject::put_Language(SHORT newVal) try {
  Language = newVal;
  // Saved while Language still holds the requested number. If that language cannot be loaded, the
  // fallback to 0 below changes the running service only and is not saved by this call.
  SaveSettings();
  if (!LoadLanguage(Language)) Language = 0;
  return S_OK;
} catch (...) {
  return zqcom::FailedCall("put_Language");
}

STDMETHODIMP ZqusbObject::get_Logarithmic(LONG* pVal) try {
  return Return(pVal, Logarithmic.load());
} catch (...) {
  return zqcom::FailedCall("get_Logarithmic");
}

STDMETHODIMP ZqusbObject::put_Logarithmic(LONG newVal) try {
  // Stored first, because SaveSettings takes no argument and works from the shared variables.
  Logarithmic = newVal;
  SaveSettings();
  return S_OK;
} catch (...) {
  return zqcom::FailedCall("put_Logarithmic");
}

STDMETHODIMP ZqusbObject::get_Equalize(LONG* pVal) try {
  return Return(pVal, Equalize.load());
} catch (...) {
  return zqcom::FailedCall("get_Equalize");
}

STDMETHODIMP ZqusbObject::put_Equalize(LONG newVal) try {
  Equalize = newVal;
  SaveSettings();
  return S_OK;
} catch (...) {
  return zqcom::FailedCall("put_Equalize");
}

STDMETHODIMP ZqusbObject::get_Despeckle(LONG* pVal) try {
  return Return(pVal, Despeckle.load());
} catch (...) {
  return zqcom::FailedCall("get_Despeckle");
}

STDMETHODIMP ZqusbObject::put_Despeckle(LONG newVal) try {
  Despeckle = newVal;
  SaveSettings();
  return S_OK;
} catch (...) {
  return zqcom::FailedCall("put_Despeckle");
}

STDMETHODIMP ZqusbObject::get_IntegrationTime(SHORT* pVal) try {
  return Return(pVal, IntegrationTime.load());
} catch (...) {
  return zqcom::FailedCall("get_IntegrationTime");
}

STDMETHODIMP ZqusbObject::put_IntegrationTime(SHORT newVal) try {
  // The cast undoes the sign change of the getter: -25536 from a client becomes 40000 again.
  IntegrationTime = std::uint16_t(newVal);
  // Raised after the new time is stored; in the other order a reader could take up the request
  // with the old time.
  IntegrationTimeRequest = 1;
  SaveSettings();
  return S_OK;
} catch (...) {
  return zqcom::FailedCall("put_IntegrationTime");
}

STDMETHODIMP ZqusbObject::get_HighResolution(SHORT* pVal) try {
  return Return(pVal, AcquisitionType.load());
} catch (...) {
  return zqcom::FailedCall("get_HighResolution");
}

STDMETHODIMP ZqusbObject::put_HighResolution(SHORT newVal) try {
  // A resolution the sensor's lock forbids is dropped without an error, so a client has to read
  // the property back to learn whether its value was taken.
  if (!ResolutionAllowed(newVal)) return S_OK;
  // Any non-zero value counts as high, so the -1 that script clients send for true is stored as 1.
  AcquisitionType = newVal != 0 ? 1 : 0;
  RequestedResolution = newVal != 0 ? 1 : 0;
  // The request is raised last, once the resolution it refers to is in place.
  ResolutionRequest = 1;
  SaveSettings();
  return S_OK;
} catch (...) {
  return zqcom::FailedCall("put_HighResolution");
}

STDMETHODIMP ZqusbObject::get_ImageType(SHORT* pVal) try {
  return Return(pVal, ImageType.load());
} catch (...) {
  return zqcom::FailedCall("get_ImageType");
}

STDMETHODIMP ZqusbObject::put_ImageType(SHORT newVal) try {
  ImageType = newVal;
  SaveSettings();
  return S_OK;
} catch (...) {
  return zqcom::FailedCall("put_ImageType");
}

STDMETHODIMP ZqusbObject::get_DimX(LONG* pVal) try {
  // Width and dark columns come from one snapshot, so they belong to the same sensor. A width of
  // 1000 with 20 dark columns gives 980. Both are made signed before the subtraction, so it cannot
  // wrap around.
  const SensorIdentityRecord identity = SensorIdentitySnapshot();
  return Return(pVal, long(identity.SensorWidth) - long(identity.DarkColumns));
} catch (...) {
  return zqcom::FailedCall("get_DimX");
}

STDMETHODIMP ZqusbObject::get_DimY(LONG* pVal) try {
  const SensorIdentityRecord identity = SensorIdentitySnapshot();
  return Return(pVal, long(identity.SensorHeight) - long(identity.DarkRows));
} catch (...) {
  return zqcom::FailedCall("get_DimY");
}

STDMETHODIMP ZqusbObject::get_SensorType(SHORT* pVal) try {
  std::uint16_t status = ClientStatusWord(0);
  // The no-status value is ruled out before the bit test, because its bits say nothing about a
  // sensor. Without a sensor, or while the status is stale, the client gets 255 instead of the
  // last known family.
  bool present = status != kNoStatus && (status & STATUS_PS);
  return Return(pVal, present ? std::uint16_t(SensorFamily) : kNoSensorType);
} catch (...) {
  return zqcom::FailedCall("get_SensorType");
}

STDMETHODIMP ZqusbObject::get_Status(SHORT* pVal) try {
  // This is the service's message status; the words read from the sensor are returned by
  // get_StatusFW.
  return Return(pVal, message_state::Status);
} catch (...) {
  return zqcom::FailedCall("get_Status");
}

STDMETHODIMP ZqusbObject::get_ErrorEnable(SHORT* pVal) try {
  return Return(pVal, ErrorEnable.load());
} catch (...) {
  return zqcom::FailedCall("get_ErrorEnable");
}

STDMETHODIMP ZqusbObject::put_ErrorEnable(SHORT newVal) try {
  ErrorEnable = newVal;
  SaveSettings();
  return S_OK;
} catch (...) {
  return zqcom::FailedCall("put_ErrorEnable");
}

STDMETHODIMP ZqusbObject::get_FinalLocation(BSTR* pVal) try {
  // Reading the property also creates the folder, so a client can write there at once. That step
  // runs even when returning the string failed, and the HRESULT speaks for the string alone.
  HRESULT hr = ReturnSetting(FinalLocation, pVal);
  char folder[kPathTextSize];
  CopySettingText(FinalLocation, folder);
  CreateDirectoryA(folder, nullptr);  // one level; failures are not reported
  return hr;
} catch (...) {
  return zqcom::FailedCall("get_FinalLocation");
}

STDMETHODIMP ZqusbObject::put_FinalLocation(BSTR newVal) try {
  TakeString(newVal, FinalLocation);
  SaveSettings();
  return S_OK;
} catch (...) {
  return zqcom::FailedCall("put_FinalLocation");
}

STDMETHODIMP ZqusbObject::get_SensorSerialNumber(BSTR* pVal) try {
  char text[16];
  // Padded with zeros to ten digits: 12345 becomes 0000012345. The longest 32-bit value takes
  // eleven characters with its sign and fits the buffer.
  snprintf(text, sizeof text, "%010ld", long(SerialNumberValue(SensorIdentitySnapshot())));
  return ReturnString(text, pVal);
} catch (...) {
  return zqcom::FailedCall("get_SensorSerialNumber");
}

STDMETHODIMP ZqusbObject::get_Version(BSTR* pVal) try {
  char text[16];
  // The version is printed by its hexadecimal digits, high byte before the point: 0x0205 gives
  // 2.05 and 0x0312 gives 3.12.
  snprintf(text, sizeof text, "%x.%02x", ServiceVersion >> 8, ServiceVersion & 0xFF);
  return ReturnString(text, pVal);
} catch (...) {
  return zqcom::FailedCall("get_Version");
}

STDMETHODIMP ZqusbObject::get_FileConfigLocation(BSTR* pVal) try {
  HRESULT hr = ReturnSetting(FileConfigLocation, pVal);
  char folder[kPathTextSize];
  CopySettingText(FileConfigLocation, folder);
  // CreateDirectoryA also fails when the folder already exists, the normal case on repeated reads,
  // so its result is not passed on.
  CreateDirectoryA(folder, nullptr);
  return hr;
} catch (...) {
  return zqcom::FailedCall("get_FileConfigLocation");
}

STDMETHODIMP ZqusbObject::put_FileConfigLocation(BSTR newVal) try {
  // Only the text is stored here; the folder is created when the property is next read.
  TakeString(newVal, FileConfigLocation);
  SaveSettings();
  return S_OK;
} catch (...) {
  return zqcom::FailedCall("put_FileConfigLocation");
}

STDMETHODIMP ZqusbObject::NoXRayGrab() try {
  RequestNoXRayGrab();
  return S_OK;
} catch (...) {
  return zqcom::FailedCall("NoXRayGrab");
}

STDMETHODIMP ZqusbObject::get_IsImageGrabbed(LONG* pVal) try {
  // Read once, so that both tests below judge the same state even if it changes meanwhile. A
  // waiting file is looked for only outside states 1 and 2, so during a transfer the answer is 0
  // even if an older file is unread.
  std::uint8_t state = GetAcquisitionState();
  long grabbed = 0;
  if (state == 2) {
    grabbed = 0;  // a transfer runs
  } else if (state == 1) {
    grabbed = 1;  // an image was just stored
  } else {
    char path[kPathTextSize];
    grabbed = MakeImagePath(path, IMAGE_PEEK) ? 2 : 0;  // an unread file waits
  }
  return Return(pVal, grabbed);
} catch (...) {
  return zqcom::FailedCall("get_IsImageGrabbed");
}

STDMETHODIMP ZqusbObject::get_debug(SHORT* pVal) try {
  return Return(pVal, LockDisable.load());
} catch (...) {
  return zqcom::FailedCall("get_debug");
}

STDMETHODIMP ZqusbObject::put_debug(SHORT newVal) try {
  // The new mask takes effect at once for ResolutionAllowed, which reads it on each call.
  LockDisable = std::uint16_t(newVal);
  WriteSettingInt(SECTION_SETTINGS, "LockDisable", newVal);
  // Raised after the mask is stored, so that an identification started by it sees the new value.
  IdentifyRequest = 1;
  return S_OK;
} catch (...) {
  return zqcom::FailedCall("put_debug");
}

STDMETHODIMP ZqusbObject::get_StatusFW(LONG* pVal) try {
  // Word 1 fills the upper half and word 0 the lower: 0x0001 and 0x0203 give 0x00010203. The word
  // is widened before the shift to keep the arithmetic unsigned. While the status is stale, the
  // halves hold the no-status value.
  std::uint32_t words = std::uint32_t(ClientStatusWord(1)) << 16 | ClientStatusWord(0);
  return Return(pVal, std::int32_t(words));
} catch (...) {
  return zqcom::FailedCall("get_StatusFW");
}

STDMETHODIMP ZqusbObject::get_EnableSetting(SHORT* pVal) try {
  return Return(pVal, EnableSetting.load());
} catch (...) {
  return zqcom::FailedCall("get_EnableSetting");
}

STDMETHODIMP ZqusbObject::put_EnableSetting(SHORT newVal) try {
  // Replaces the client's half only; bits set by the device stay in force, so reading the property
  // may return more than was written.
  ClientSettingLock = std::uint16_t(newVal);
  UpdateSettingLock();
  return S_OK;
} catch (...) {
  return zqcom::FailedCall("put_EnableSetting");
}

// The global function does the work. Its scope mark is needed, since the bare name would find this
// member and call it without end. The outcome goes to pVal, so S_OK does not mean that an image
// was delivered.
STDMETHODIMP ZqusbObject::GetImage(BSTR* Path, VARIANT* Data, SHORT* Mode, SHORT* pVal) try {
  ::GetImage(Path, Data, Mode, pVal);
  return S_OK;
} catch (...) {
  return zqcom::FailedCall("GetImage");
}

STDMETHODIMP ZqusbObject::get_ProgramPath(BSTR* pVal) try {
  // Unlike the two folder properties, reading this one creates nothing on disk.
  return ReturnSetting(ProgramPath, pVal);
} catch (...) {
  return zqcom::FailedCall("get_ProgramPath");
}

STDMETHODIMP ZqusbObject::put_ProgramPath(BSTR newVal) try {
  TakeString(newVal, ProgramPath);
  SaveSettings();
  return S_OK;
} catch (...) {
  return zqcom::FailedCall("put_ProgramPath");
}

STDMETHODIMP ZqusbObject::FireEvent() try {
  // A VT_I4 variant owns no memory, so it needs no clearing after the event has been fired.
  VARIANT arg;
  VariantInit(&arg);
  V_VT(&arg) = VT_I4;
  V_I4(&arg) = kFireEventValue;
  events_.Fire(kDispidEvent, &arg, 1);
  return S_OK;
} catch (...) {
  return zqcom::FailedCall("FireEvent");
}

STDMETHODIMP ZqusbObject::get_StretchEnable(SHORT* pVal) try {
  return Return(pVal, StretchEnable.load());
} catch (...) {
  return zqcom::FailedCall("get_StretchEnable");
}

STDMETHODIMP ZqusbObject::put_StretchEnable(SHORT newVal) try {
  // Widened with its sign, so -1 stays -1 and reads back unchanged.
  StretchEnable = std::int32_t(newVal);
  SaveSettings();
  return S_OK;
} catch (...) {
  return zqcom::FailedCall("put_StretchEnable");
}
