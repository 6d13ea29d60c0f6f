// The automation class zqusb with its dual interface Izqusb and its events _IzqusbEvents.
// The class has no data of its own: every property reads or writes the service's
// process-wide state, so all objects (the service's own and each client's) see the same
// values. Only the list of event sinks belongs to one object.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>

#include "common/com/com_object.h"
#include "common/com/connection_point.h"
#include "common/com/typeinfo_dispatch.h"
#include "common/service-codes/service_codes.h"
#include "zqstart_idl.h"

// Thread rule: written by the automation class's puts and the identification, each value
// whole (atomics); read whole from any thread. UpdateSettingLock recomputes EnableSetting.
namespace automation_state {
// Settings lock: the device's part (set by the identification), the client's part (the
// value last put into EnableSetting, never saved) and the effective lock, their OR.
extern std::atomic<std::uint16_t> DeviceSettingLock;
extern std::atomic<std::uint16_t> ClientSettingLock;
extern std::atomic<std::uint16_t> EnableSetting;
}  // namespace automation_state
// Recomputes EnableSetting after either part changed.
void UpdateSettingLock();

// Version of the service in binary-coded decimal: high byte major, low byte minor.
constexpr std::uint16_t ServiceVersion = 0x0150;

// The value passed to every event sink by FireEvent.
constexpr long kFireEventValue = 42;

class ZqusbObject : public zqcom::ComObject<ZqusbObject>, public Izqusb {
 public:
  ZqusbObject(zqcom::ServerModule& module, IUnknown* outer);

  ZQCOM_DELEGATE_IUNKNOWN

  // IDispatch, from the registered type library.
  STDMETHODIMP GetTypeInfoCount(UINT* count) override;
  STDMETHODIMP GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override;
  STDMETHODIMP GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid,
                             DISPID* ids) override;
  STDMETHODIMP Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params,
                      VARIANT* result, EXCEPINFO* excep, UINT* argErr) override;

  // Izqusb
  STDMETHODIMP get_Enable(LONG* pVal) override;
  STDMETHODIMP put_Enable(LONG newVal) override;
  STDMETHODIMP get_Language(SHORT* pVal) override;
  STDMETHODIMP put_Language(SHORT newVal) override;
  STDMETHODIMP get_Logarithmic(LONG* pVal) override;
  STDMETHODIMP put_Logarithmic(LONG newVal) override;
  STDMETHODIMP get_Equalize(LONG* pVal) override;
  STDMETHODIMP put_Equalize(LONG newVal) override;
  STDMETHODIMP get_Despeckle(LONG* pVal) override;
  STDMETHODIMP put_Despeckle(LONG newVal) override;
  STDMETHODIMP get_IntegrationTime(SHORT* pVal) override;
  STDMETHODIMP put_IntegrationTime(SHORT newVal) override;
  STDMETHODIMP get_HighResolution(SHORT* pVal) override;
  STDMETHODIMP put_HighResolution(SHORT newVal) override;
  STDMETHODIMP get_ImageType(SHORT* pVal) override;
  STDMETHODIMP put_ImageType(SHORT newVal) override;
  STDMETHODIMP get_DimX(LONG* pVal) override;
  STDMETHODIMP get_DimY(LONG* pVal) override;
  STDMETHODIMP get_SensorType(SHORT* pVal) override;
  STDMETHODIMP get_Status(SHORT* pVal) override;
  STDMETHODIMP get_ErrorEnable(SHORT* pVal) override;
  STDMETHODIMP put_ErrorEnable(SHORT newVal) override;
  STDMETHODIMP get_FinalLocation(BSTR* pVal) override;
  STDMETHODIMP put_FinalLocation(BSTR newVal) override;
  STDMETHODIMP get_SensorSerialNumber(BSTR* pVal) override;
  STDMETHODIMP get_Version(BSTR* pVal) override;
  STDMETHODIMP get_FileConfigLocation(BSTR* pVal) override;
  STDMETHODIMP put_FileConfigLocation(BSTR newVal) override;
  STDMETHODIMP NoXRayGrab() override;
  STDMETHODIMP get_IsImageGrabbed(LONG* pVal) override;
  STDMETHODIMP get_debug(SHORT* pVal) override;
  STDMETHODIMP put_debug(SHORT newVal) override;
  STDMETHODIMP get_StatusFW(LONG* pVal) override;
  STDMETHODIMP get_EnableSetting(SHORT* pVal) override;
  STDMETHODIMP put_EnableSetting(SHORT newVal) override;
  STDMETHODIMP GetImage(BSTR* Path, VARIANT* Data, SHORT* Mode, SHORT* pVal) override;
  STDMETHODIMP get_ProgramPath(BSTR* pVal) override;
  STDMETHODIMP put_ProgramPath(BSTR newVal) override;
  STDMETHODIMP FireEvent() override;
  STDMETHODIMP get_StretchEnable(SHORT* pVal) override;
  STDMETHODIMP put_StretchEnable(SHORT newVal) override;

 protected:
  void* FindInterface(REFIID riid) override;

 private:
  // GetImage as late-bound clients call it: script clients pass every argument as a
  // reference to a variant, which the type information does not take for Data.
  HRESULT InvokeGetImage(WORD flags, DISPPARAMS* params, VARIANT* result, UINT* argErr);

  zqcom::EventSource events_;
};

// Registration hook of the class: applies its registration script (register non-zero) or
// removes it.
HRESULT UpdateRegistry(BOOL register_);
