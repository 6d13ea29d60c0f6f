// Reference counting, aggregation and the server lock for the objects of a COM class.
//
// A class derives from ComObject<Derived> and from its interfaces, answers its own
// interfaces in FindInterface, and routes the IUnknown methods of all its interfaces to
// OuterUnknown() (ZQCOM_DELEGATE_IUNKNOWN does that). Created without an outer object, the
// object is its own controlling unknown; created with one, it becomes an aggregated part of
// it and hands the outer object its inner, non-delegating unknown.
#pragma once

#include <windows.h>
#include <unknwn.h>

#include <new>

#include "common/com/server_module.h"

namespace zqcom {

template <class Derived>
class ComObject {
 public:
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;

  // Creates an object. With an outer object only IUnknown may be asked for: the outer
  // object receives the inner unknown.
  static HRESULT Create(ServerModule& module, IUnknown* outer, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer && !IsEqualIID(riid, IID_IUnknown)) return CLASS_E_NOAGGREGATION;
    Derived* object = new (std::nothrow) Derived(module, outer);
    if (!object) return E_OUTOFMEMORY;
    Inner& inner = object->inner_;
    inner.AddRef();  // keeps the object alive while the interface is looked up
    HRESULT hr = inner.QueryInterface(riid, ppv);
    inner.Release();
    return hr;
  }

 protected:
  ComObject(ServerModule& module, IUnknown* outer)
      : module_(module), outer_(outer ? outer : &inner_) {
    inner_.owner_ = this;
    module_.Lock();
  }
  virtual ~ComObject() { module_.Unlock(); }

  // The interface of this object for riid (without AddRef), or null. IUnknown is answered
  // by the layer.
  virtual void* FindInterface(REFIID riid) = 0;

  IUnknown* OuterUnknown() const { return outer_; }

 private:
  class Inner : public IUnknown {
   public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
      if (!ppv) return E_POINTER;
      *ppv = IsEqualIID(riid, IID_IUnknown) ? static_cast<IUnknown*>(this)
                                            : owner_->FindInterface(riid);
      if (!*ppv) return E_NOINTERFACE;
      static_cast<IUnknown*>(*ppv)->AddRef();
      return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ULONG(InterlockedIncrement(&refs_)); }
    STDMETHODIMP_(ULONG) Release() override {
      LONG refs = InterlockedDecrement(&refs_);
      if (refs == 0) delete owner_;
      return ULONG(refs);
    }
    ComObject* owner_ = nullptr;
    volatile LONG refs_ = 0;
  };

  ServerModule& module_;
  Inner inner_;
  IUnknown* outer_;
};

// The IUnknown methods of every interface of a ComObject class, given to its controlling
// unknown.
#define ZQCOM_DELEGATE_IUNKNOWN                                                          \
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {                        \
    return OuterUnknown()->QueryInterface(riid, ppv);                                    \
  }                                                                                      \
  STDMETHODIMP_(ULONG) AddRef() override { return OuterUnknown()->AddRef(); }            \
  STDMETHODIMP_(ULONG) Release() override { return OuterUnknown()->Release(); }

// The class object of a ComObject class: creates objects and carries client locks. It lives
// as long as the program; registration ties it to the server module's lock count only
// through LockServer and the objects it makes.
template <class Object>
class ClassFactory : public IClassFactory {
 public:
  explicit ClassFactory(ServerModule& module) : module_(module) {}

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
      *ppv = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }

  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    return Object::Create(module_, outer, riid, ppv);
  }
  STDMETHODIMP LockServer(BOOL lock) override {
    if (lock)
      module_.Lock();
    else
      module_.Unlock();
    return S_OK;
  }

  // Publishes the class object for local-server activation: shared by all clients, or
  // (REGCLS_SINGLEUSE) for one client only, so that the next one starts a new process.
  HRESULT Register(REFCLSID clsid, REGCLS use = REGCLS_MULTIPLEUSE) {
    return CoRegisterClassObject(clsid, static_cast<IClassFactory*>(this), CLSCTX_LOCAL_SERVER,
                                 use, &cookie_);
  }
  HRESULT Revoke() {
    if (!cookie_) return S_FALSE;
    HRESULT hr = CoRevokeClassObject(cookie_);
    cookie_ = 0;
    return hr;
  }

 private:
  ServerModule& module_;
  DWORD cookie_ = 0;
};

}  // namespace zqcom
