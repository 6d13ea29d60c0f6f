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
std::atomic<std::uint16_t> DeviceSettingLock{0};
std::atomic<std::uint16_t> ClientSettingLock{0};
std::atomic<std::uint16_t> EnableSetting{0};
}  // namespace automation_state

namespace {

constexpr UINT kClassScriptId = 101;
constexpr DISPID kDispidGetImage = 24;
constexpr DISPID kDispidEvent = 1;
constexpr std::uint16_t kNoSensorType = 255;

zqcom::TypeInfoDispatch& Dispatch() {
  static zqcom::TypeInfoDispatch dispatch(LIBID_ZQSTARTLib, 1, 0, IID_Izqusb);
  return dispatch;
}

HRESULT ReturnString(const char* text, BSTR* pVal) {
  if (!pVal) return E_POINTER;
  *pVal = SysAllocStringLen(nullptr, zqtext::kStringPropertyLength);
  if (!*pVal) return E_OUTOFMEMORY;
  zqtext::BytesToChars(text, *pVal, zqtext::kStringPropertyLength);
  return S_OK;
}

// A setting's text as it stands, copied whole: the poll thread reads FileConfigLocation
// through this object too.
HRESULT ReturnSetting(const char (&setting)[kSettingTextSize], BSTR* pVal) {
  char text[kSettingTextSize];
  CopySettingText(setting, text);
  return ReturnString(text, pVal);
}

void TakeString(BSTR value, char (&setting)[kSettingTextSize]) {
  char text[kSettingTextSize];
  zqtext::CharsToBytes(value, SysStringLen(value), text, sizeof text);
  SetSettingText(setting, text);
}

// The resolution lock of the identified sensor model refuses the resolution it does not
// allow: 1 standard only, 2 high only.
bool ResolutionAllowed(short value) {
  if (SensorFamily >= kSensorModels || (LockDisable & LOCK_DISABLE_RESOLUTION_LOCK)) return true;
  std::int32_t lock = SensorModelTable[SensorFamily].ResolutionLock;
  if (value != 0 && lock == 1) return false;
  if (value == 0 && lock == 2) return false;
  return true;
}

template <class T, class V>
HRESULT Return(T* out, V value) {
  if (!out) return E_POINTER;
  *out = T(value);
  return S_OK;
}

}  // namespace

void UpdateSettingLock() { EnableSetting = DeviceSettingLock | ClientSettingLock; }

ZqusbObject::ZqusbObject(zqcom::ServerModule& module, IUnknown* outer)
    : ComObject(module, outer), events_(OuterUnknown(), DIID__IzqusbEvents) {}

void* ZqusbObject::FindInterface(REFIID riid) {
  if (IsEqualIID(riid, IID_Izqusb) || IsEqualIID(riid, IID_IDispatch))
    return static_cast<Izqusb*>(this);
  if (IsEqualIID(riid, IID_IConnectionPointContainer)) return events_.Container();
  return nullptr;
}

HRESULT UpdateRegistry(BOOL register_) {
  return zqcom::ApplyRegistryResource(ServerModule.Instance(), kClassScriptId, register_ != 0);
}

// IDispatch

STDMETHODIMP ZqusbObject::GetTypeInfoCount(UINT* count) {
  return Dispatch().GetTypeInfoCount(count);
}

STDMETHODIMP ZqusbObject::GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) {
  return Dispatch().GetTypeInfo(index, lcid, info);
}

STDMETHODIMP ZqusbObject::GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid,
                                        DISPID* ids) {
  return Dispatch().GetIDsOfNames(riid, names, count, lcid, ids);
}

STDMETHODIMP ZqusbObject::Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags,
                                 DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep,
                                 UINT* argErr) {
  if (id == kDispidGetImage && IsEqualIID(riid, IID_NULL))
    return InvokeGetImage(flags, params, result, argErr);
  return Dispatch().Invoke(static_cast<Izqusb*>(this), id, riid, lcid, flags, params, result,
                           excep, argErr);
}

HRESULT ZqusbObject::InvokeGetImage(WORD flags, DISPPARAMS* params, VARIANT* result,
                                    UINT* argErr) {
  if (!(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
  if (!params) return E_INVALIDARG;
  if (params->cNamedArgs != 0) return DISP_E_NONAMEDARGS;
  if (params->cArgs != 3) return DISP_E_BADPARAMCOUNT;
  // The arguments are stored last first: Mode, Data, Path.
  VARIANT* args = params->rgvarg;
  auto fail = [&](UINT position) {
    if (argErr) *argErr = position;
    return DISP_E_TYPEMISMATCH;
  };
  short mode = 0;
  VARIANT* modeArg = zqcom::VariantArgument(&args[0]);
  if (!modeArg || !zqcom::ShortArgument(modeArg, &mode)) return fail(0);
  VARIANT* data = zqcom::VariantArgument(&args[1]);
  // Path is an out-parameter: a BSTR reference from early-bound callers, a variant
  // reference from script clients.
  BSTR* pathOut = static_cast<BSTR*>(zqcom::ByRefArgument(&args[2], VT_BSTR));
  VARIANT* pathVariant =
      V_VT(&args[2]) == (VT_BYREF | VT_VARIANT) ? V_VARIANTREF(&args[2]) : nullptr;
  if (pathVariant && V_VT(pathVariant) == (VT_BYREF | VT_BSTR)) pathVariant = nullptr;
  if (!pathOut && !pathVariant) return fail(2);

  BSTR path = nullptr;
  short outcome = 0;
  GetImage(&path, data, &mode, &outcome);
  if (pathOut) {
    SysFreeString(*pathOut);
    *pathOut = path;
  } else {
    VariantClear(pathVariant);
    V_VT(pathVariant) = VT_BSTR;
    V_BSTR(pathVariant) = path;
  }
  if (result) {
    VariantInit(result);
    V_VT(result) = VT_I2;
    V_I2(result) = outcome;
  }
  return S_OK;
}

// Izqusb

STDMETHODIMP ZqusbObject::get_Enable(LONG* pVal) { return Return(pVal, Enable.load()); }

STDMETHODIMP ZqusbObject::put_Enable(LONG newVal) {
  PutEnable(newVal);
  return S_OK;
}

STDMETHODIMP ZqusbObject::get_Language(SHORT* pVal) { return Return(pVal, Language.load()); }

STDMETHODIMP ZqusbObject::put_Language(SHORT newVal) {
  Language = newVal;
  SaveSettings();
  if (!LoadLanguage(Language)) Language = 0;
  return S_OK;
}

STDMETHODIMP ZqusbObject::get_Logarithmic(LONG* pVal) {
  return Return(pVal, Logarithmic.load());
}

STDMETHODIMP ZqusbObject::put_Logarithmic(LONG newVal) {
  Logarithmic = newVal;
  SaveSettings();
  return S_OK;
}

STDMETHODIMP ZqusbObject::get_Equalize(LONG* pVal) { return Return(pVal, Equalize.load()); }

STDMETHODIMP ZqusbObject::put_Equalize(LONG newVal) {
  Equalize = newVal;
  SaveSettings();
  return S_OK;
}

STDMETHODIMP ZqusbObject::get_Despeckle(LONG* pVal) { return Return(pVal, Despeckle.load()); }

STDMETHODIMP ZqusbObject::put_Despeckle(LONG newVal) {
  Despeckle = newVal;
  SaveSettings();
  return S_OK;
}

STDMETHODIMP ZqusbObject::get_IntegrationTime(SHORT* pVal) {
  return Return(pVal, IntegrationTime.load());
}

STDMETHODIMP ZqusbObject::put_IntegrationTime(SHORT newVal) {
  IntegrationTime = std::uint16_t(newVal);
  IntegrationTimeRequest = 1;
  SaveSettings();
  return S_OK;
}

STDMETHODIMP ZqusbObject::get_HighResolution(SHORT* pVal) {
  return Return(pVal, AcquisitionType.load());
}

STDMETHODIMP ZqusbObject::put_HighResolution(SHORT newVal) {
  if (!ResolutionAllowed(newVal)) return S_OK;
  AcquisitionType = newVal != 0 ? 1 : 0;
  RequestedResolution = newVal != 0 ? 1 : 0;
  ResolutionRequest = 1;
  SaveSettings();
  return S_OK;
}

STDMETHODIMP ZqusbObject::get_ImageType(SHORT* pVal) { return Return(pVal, ImageType.load()); }

STDMETHODIMP ZqusbObject::put_ImageType(SHORT newVal) {
  ImageType = newVal;
  SaveSettings();
  return S_OK;
}

STDMETHODIMP ZqusbObject::get_DimX(LONG* pVal) {
  const SensorIdentityRecord identity = SensorIdentitySnapshot();
  return Return(pVal, long(identity.SensorWidth) - long(identity.DarkColumns));
}

STDMETHODIMP ZqusbObject::get_DimY(LONG* pVal) {
  const SensorIdentityRecord identity = SensorIdentitySnapshot();
  return Return(pVal, long(identity.SensorHeight) - long(identity.DarkRows));
}

STDMETHODIMP ZqusbObject::get_SensorType(SHORT* pVal) {
  std::uint16_t status = GetStatusWord(0);
  bool present = status != kNoStatus && (status & STATUS_PS);
  return Return(pVal, present ? std::uint16_t(SensorFamily) : kNoSensorType);
}

STDMETHODIMP ZqusbObject::get_Status(SHORT* pVal) { return Return(pVal, message_state::Status); }

STDMETHODIMP ZqusbObject::get_ErrorEnable(SHORT* pVal) {
  return Return(pVal, ErrorEnable.load());
}

STDMETHODIMP ZqusbObject::put_ErrorEnable(SHORT newVal) {
  ErrorEnable = newVal;
  SaveSettings();
  return S_OK;
}

STDMETHODIMP ZqusbObject::get_FinalLocation(BSTR* pVal) {
  HRESULT hr = ReturnSetting(FinalLocation, pVal);
  char folder[kSettingTextSize];
  CopySettingText(FinalLocation, folder);
  CreateDirectoryA(folder, nullptr);  // one level; failures are not reported
  return hr;
}

STDMETHODIMP ZqusbObject::put_FinalLocation(BSTR newVal) {
  TakeString(newVal, FinalLocation);
  SaveSettings();
  return S_OK;
}

STDMETHODIMP ZqusbObject::get_SensorSerialNumber(BSTR* pVal) {
  char text[16];
  snprintf(text, sizeof text, "%010ld", long(SerialNumberValue(SensorIdentitySnapshot())));
  return ReturnString(text, pVal);
}

STDMETHODIMP ZqusbObject::get_Version(BSTR* pVal) {
  char text[16];
  snprintf(text, sizeof text, "%x.%02x", ServiceVersion >> 8, ServiceVersion & 0xFF);
  return ReturnString(text, pVal);
}

STDMETHODIMP ZqusbObject::get_FileConfigLocation(BSTR* pVal) {
  HRESULT hr = ReturnSetting(FileConfigLocation, pVal);
  char folder[kSettingTextSize];
  CopySettingText(FileConfigLocation, folder);
  CreateDirectoryA(folder, nullptr);
  return hr;
}

STDMETHODIMP ZqusbObject::put_FileConfigLocation(BSTR newVal) {
  TakeString(newVal, FileConfigLocation);
  SaveSettings();
  return S_OK;
}

STDMETHODIMP ZqusbObject::NoXRayGrab() {
  RequestNoXRayGrab();
  return S_OK;
}

STDMETHODIMP ZqusbObject::get_IsImageGrabbed(LONG* pVal) {
  std::uint8_t state = GetAcquisitionState();
  long grabbed = 0;
  if (state == 2) {
    grabbed = 0;  // a transfer runs
  } else if (state == 1) {
    grabbed = 1;  // an image was just stored
  } else {
    char path[IMAGE_PATH_SIZE];
    grabbed = MakeImagePath(path, IMAGE_PEEK) ? 2 : 0;  // an unread file waits
  }
  return Return(pVal, grabbed);
}

STDMETHODIMP ZqusbObject::get_debug(SHORT* pVal) { return Return(pVal, LockDisable.load()); }

STDMETHODIMP ZqusbObject::put_debug(SHORT newVal) {
  LockDisable = std::uint16_t(newVal);
  WriteSettingInt(SECTION_SETTINGS, "LockDisable", newVal);
  IdentifyRequest = 1;
  return S_OK;
}

STDMETHODIMP ZqusbObject::get_StatusFW(LONG* pVal) {
  std::uint32_t words = std::uint32_t(GetStatusWord(1)) << 16 | GetStatusWord(0);
  return Return(pVal, std::int32_t(words));
}

STDMETHODIMP ZqusbObject::get_EnableSetting(SHORT* pVal) {
  return Return(pVal, EnableSetting.load());
}

STDMETHODIMP ZqusbObject::put_EnableSetting(SHORT newVal) {
  ClientSettingLock = std::uint16_t(newVal);
  UpdateSettingLock();
  return S_OK;
}

STDMETHODIMP ZqusbObject::GetImage(BSTR* Path, VARIANT* Data, SHORT* Mode, SHORT* pVal) {
  ::GetImage(Path, Data, Mode, pVal);
  return S_OK;
}

STDMETHODIMP ZqusbObject::get_ProgramPath(BSTR* pVal) { return ReturnSetting(ProgramPath, pVal); }

STDMETHODIMP ZqusbObject::put_ProgramPath(BSTR newVal) {
  TakeString(newVal, ProgramPath);
  SaveSettings();
  return S_OK;
}

STDMETHODIMP ZqusbObject::FireEvent() {
  VARIANT arg;
  VariantInit(&arg);
  V_VT(&arg) = VT_I4;
  V_I4(&arg) = kFireEventValue;
  events_.Fire(kDispidEvent, &arg, 1);
  return S_OK;
}

STDMETHODIMP ZqusbObject::get_StretchEnable(SHORT* pVal) {
  return Return(pVal, StretchEnable.load());
}

STDMETHODIMP ZqusbObject::put_StretchEnable(SHORT newVal) {
  StretchEnable = std::int32_t(newVal);
  SaveSettings();
  return S_OK;
}
