/*
 * Answers the IDispatch methods by passing them to an ITypeInfo that Load fetches and caches, so
 * the methods that need it begin with Load and return its failure unchanged. The free functions
 * below serve COM methods that unpack their VARIANT arguments or report exceptions themselves.
 */
#include "common/com/typeinfo_dispatch.h"

#include <oleauto.h>

#include <cstdio>
#include <exception>

#include "common/com/com_handles.h"

namespace zqcom {

// A failed load leaves info_ null, so the next call tries again. On success the caller gets a
// reference of its own and must release it.
HRESULT TypeInfoDispatch::Load(ITypeInfo** info) {
  *info = nullptr;
  if (!info_) {
    ComPtr<ITypeLib> lib;
    HRESULT hr = LoadRegTypeLib(libid_, major_, minor_, LOCALE_USER_DEFAULT, lib.Put());
    if (FAILED(hr)) return hr;
    ITypeInfo* loaded = nullptr;
    hr = lib->GetTypeInfoOfGuid(iid_, &loaded);
    if (FAILED(hr)) return hr;
    // Another thread may have loaded it meanwhile: keep the first one.
    if (InterlockedCompareExchangePointer(reinterpret_cast<void* volatile*>(&info_), loaded,
                                          nullptr) != nullptr)
      loaded->Release();
  }
  *info = info_;
  (*info)->AddRef();
  return S_OK;
}

HRESULT TypeInfoDispatch::GetTypeInfoCount(UINT* count) {
  if (!count) return E_POINTER;
  *count = 1;
  return S_OK;
}

HRESULT TypeInfoDispatch::GetTypeInfo(UINT index, LCID, ITypeInfo** info) {
  if (!info) return E_POINTER;
  *info = nullptr;
  if (index != 0) return DISP_E_BADINDEX;
  return Load(info);
}

HRESULT TypeInfoDispatch::GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID,
                                        DISPID* ids) {
  // Automation reserves this parameter, and callers must pass IID_NULL.
  if (!IsEqualIID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
  ComPtr<ITypeInfo> info;
  HRESULT hr = Load(info.Put());
  if (FAILED(hr)) return hr;
  return info->GetIDsOfNames(names, count, ids);
}

HRESULT TypeInfoDispatch::Invoke(void* instance, DISPID id, REFIID riid, LCID, WORD flags,
                                 DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep,
                                 UINT* argErr) {
  if (!IsEqualIID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
  ComPtr<ITypeInfo> info;
  HRESULT hr = Load(info.Put());
  if (FAILED(hr)) return hr;
  return info->Invoke(instance, id, flags, params, result, excep, argErr);
}

HRESULT FailedCall(const char* method) noexcept {
  try {
    // Rethrows the exception being handled to learn its type; with none active, this would end the
    // program.
    throw;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", method, e.what());
  } catch (...) {
    std::fprintf(stderr, "%s: unknown exception\n", method);
  }
  return E_UNEXPECTED;
}

void* ByRefArgument(VARIANT* arg, VARTYPE vt) {
  // Unwraps one level only, after which the type must match exactly: for VT_I2, VT_BYREF|VT_I2 is
  // accepted and a plain VT_I2 gives null.
  if (V_VT(arg) == (VT_BYREF | VT_VARIANT)) arg = V_VARIANTREF(arg);
  if (V_VT(arg) == (VT_BYREF | vt)) return V_BYREF(arg);
  return nullptr;
}

VARIANT* VariantArgument(VARIANT* arg) {
  if (V_VT(arg) == (VT_BYREF | VT_VARIANT)) return V_VARIANTREF(arg);
  // This error code is how automation marks an optional argument that was left out.
  if (V_VT(arg) == VT_ERROR && V_ERROR(arg) == DISP_E_PARAMNOTFOUND) return nullptr;
  return arg;
}

bool ShortArgument(VARIANT* arg, short* value) {
  VariantHolder converted;
  // Converts into a separate variant, so the argument stays as it was. The text "12" gives 12,
  // while 40000 overflows VT_I2 and fails with *value untouched.
  if (FAILED(VariantChangeType(converted.Get(), arg, 0, VT_I2))) return false;
  *value = V_I2(converted.Get());
  return true;
}

}  // namespace zqcom
