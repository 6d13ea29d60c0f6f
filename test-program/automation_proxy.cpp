/*
 * Ties an automation object's life to the application and its main dialog. The factory makes a
 * proxy, whose constructor locks the application and links itself and the dialog to each other.
 * With no dialog yet, the proxy waits in g_ownerless until AdoptInto links it. The destructor
 * takes back both the link and the lock, and the IDispatch methods report that there are no
 * members.
 */
#include "test-program/automation_proxy.h"

#include "common/com/registrar.h"
#include "common/dialog-app/dialog_app.h"
#include "test-program/main_dialog.h"
#include "test-program/uvotest_ids.h"

const CLSID CLSID_UvotestApplication = {
    0xCC571DA2, 0x6303, 0x11D4, {0xA2, 0x69, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
const IID IID_IUvotest = {
    0xCC571DA4, 0x6303, 0x11D4, {0xA2, 0x69, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};

namespace {

// Counts the objects for the layer; the program's lifetime follows the application's own
// lock count instead.
zqcom::ServerModule g_module;
zqcom::ClassFactory<CUvotestDlgAutoProxy> g_factory(g_module);
// The proxy made while no main dialog existed.
CUvotestDlgAutoProxy* g_ownerless = nullptr;

CUvotestDlg* MainUvotestDialog() {
  return static_cast<CUvotestDlg*>(dialog_app::MainDialog());
}

}  // namespace

CUvotestDlgAutoProxy::CUvotestDlgAutoProxy(zqcom::ServerModule& module, IUnknown* outer)
    : ComObject(module, outer) {
  dialog_app::LockApp();
  m_pOwner = MainUvotestDialog();
  if (m_pOwner)
    m_pOwner->m_pProxy = this;
  else
    g_ownerless = this;
}

CUvotestDlgAutoProxy::~CUvotestDlgAutoProxy() {
  if (g_ownerless == this) g_ownerless = nullptr;
  // The dialog may point to a later proxy by now, whose link must stay.
  if (m_pOwner && m_pOwner->m_pProxy == this) m_pOwner->m_pProxy = nullptr;
  dialog_app::UnlockApp();
}

void CUvotestDlgAutoProxy::AdoptInto(CUvotestDlg& dialog) {
  if (!g_ownerless) return;
  g_ownerless->m_pOwner = &dialog;
  dialog.m_pProxy = g_ownerless;
  // Emptied so that a later dialog does not take over the same proxy.
  g_ownerless = nullptr;
}

void* CUvotestDlgAutoProxy::FindInterface(REFIID riid) {
  // The dispatch interface adds no methods, so both IDs share one pointer. The cast picks the
  // IDispatch base before the conversion to void*, which would otherwise lose the right offset.
  if (IsEqualIID(riid, IID_IDispatch) || IsEqualIID(riid, IID_IUvotest))
    return static_cast<IDispatch*>(this);
  return nullptr;
}

// No properties and no methods.
STDMETHODIMP CUvotestDlgAutoProxy::GetTypeInfoCount(UINT* count) {
  if (!count) return E_POINTER;
  *count = 0;
  return S_OK;
}

STDMETHODIMP CUvotestDlgAutoProxy::GetTypeInfo(UINT, LCID, ITypeInfo** info) {
  if (info) *info = nullptr;
  return DISP_E_BADINDEX;
}

STDMETHODIMP CUvotestDlgAutoProxy::GetIDsOfNames(REFIID, LPOLESTR*, UINT count, LCID,
                                                 DISPID* ids) {
  // A failed lookup still has to mark each name as unknown; a null ids skips the loop.
  for (UINT i = 0; ids && i < count; ++i) ids[i] = DISPID_UNKNOWN;
  return DISP_E_UNKNOWNNAME;
}

STDMETHODIMP CUvotestDlgAutoProxy::Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*,
                                          EXCEPINFO*, UINT*) {
  return DISP_E_MEMBERNOTFOUND;
}

HRESULT RegisterAutomationClass() {
  return g_factory.Register(CLSID_UvotestApplication, REGCLS_SINGLEUSE);
}

void RevokeAutomationClass() { g_factory.Revoke(); }

HRESULT UpdateAutomationRegistration() {
  return zqcom::ApplyRegistryResource(dialog_app::Instance(), IDR_UVOTEST_REGISTRY, true);
}
