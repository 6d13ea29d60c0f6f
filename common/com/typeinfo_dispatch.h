// IDispatch served from the type information of a dual interface: names and calls are
// looked up in the registered type library, loaded at the first late-bound call.
#pragma once

#include <windows.h>
#include <oaidl.h>

namespace zqcom {

class TypeInfoDispatch {
 public:
  TypeInfoDispatch(const GUID& libid, WORD major, WORD minor, const IID& iid)
      : libid_(libid), major_(major), minor_(minor), iid_(iid) {}
  TypeInfoDispatch(const TypeInfoDispatch&) = delete;
  TypeInfoDispatch& operator=(const TypeInfoDispatch&) = delete;

  HRESULT GetTypeInfoCount(UINT* count);
  HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info);
  HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids);
  // Calls the member through the interface table of `instance` (the dual interface).
  HRESULT Invoke(void* instance, DISPID id, REFIID riid, LCID lcid, WORD flags,
                 DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep, UINT* argErr);

 private:
  HRESULT Load(ITypeInfo** info);  // AddRef'ed type information, loaded once

  const GUID libid_;
  const WORD major_, minor_;
  const IID iid_;
  ITypeInfo* volatile info_ = nullptr;
};

// The answer of a COM method to an exception that its body let out, called inside the
// method's catch block: traces it on the standard error and gives E_UNEXPECTED, so that no
// exception leaves the method (and the server lives on).
HRESULT FailedCall(const char* method) noexcept;

// For members whose parameters the type information cannot take as script clients pass
// them: the address of the argument's storage for a by-reference parameter of type `vt`,
// following a VT_BYREF|VT_VARIANT reference; null when the argument is of another kind.
void* ByRefArgument(VARIANT* arg, VARTYPE vt);
// A VARIANT* parameter as script or early-bound clients pass it: the referenced variant,
// the argument itself when passed by value, or null when the argument was left out.
VARIANT* VariantArgument(VARIANT* arg);
// A 16-bit integer argument given by value or by reference; false when it is no number.
bool ShortArgument(VARIANT* arg, short* value);

}  // namespace zqcom
