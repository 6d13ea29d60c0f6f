// "Uvotest.Application": an automation class without members through which a client
// starts the test program and holds it open. Each object locks the application and
// holds the main dialog; the client's last release unlocks it, which ends a program that
// an automation client started (provided no nested dialog is open).
#pragma once

#include <windows.h>
#include <oaidl.h>

#include "common/com/com_object.h"

class CUvotestDlg;

// {CC571DA2-6303-11D4-A269-444553540000}
extern const CLSID CLSID_UvotestApplication;
// {CC571DA4-6303-11D4-A269-444553540000}: the class's dispatch interface
extern const IID IID_IUvotest;

class CUvotestDlgAutoProxy : public zqcom::ComObject<CUvotestDlgAutoProxy>, public IDispatch {
 public:
  CUvotestDlgAutoProxy(zqcom::ServerModule& module, IUnknown* outer);
  ~CUvotestDlgAutoProxy() override;

  ZQCOM_DELEGATE_IUNKNOWN

  STDMETHODIMP GetTypeInfoCount(UINT* count) override;
  STDMETHODIMP GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override;
  STDMETHODIMP GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid,
                             DISPID* ids) override;
  STDMETHODIMP Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params,
                      VARIANT* result, EXCEPINFO* exception, UINT* argError) override;

  // The main dialog held, or null.
  CUvotestDlg* m_pOwner = nullptr;

  // A main dialog made after the proxy (a client served while a start-up box was open)
  // takes over the proxy that has no dialog yet.
  static void AdoptInto(CUvotestDlg& dialog);

 protected:
  void* FindInterface(REFIID riid) override;
};

// The class object: registered for single use when an automation client started the
// program, so that each client gets a process of its own.
HRESULT RegisterAutomationClass();
void RevokeAutomationClass();
// The class's registration in the registry, as the program writes it at each normal start.
HRESULT UpdateAutomationRegistration();
