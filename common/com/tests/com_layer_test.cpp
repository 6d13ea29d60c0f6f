// In-process checks of our COM server layer, run under Wine: plain and aggregated objects
// with their reference counts and the server lock, the class object, the connection point
// and the idle-exit watcher. Prints "ok ..." / "FAIL ..." lines; exit 1 when any failed.
#include <windows.h>
#include <objbase.h>
#include <olectl.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/com/com_handles.h"
#include "common/com/com_object.h"
#include "common/com/connection_point.h"
#include "common/com/server_module.h"

using zqcom::ComPtr;

namespace {

// Raised by Check and turned into the exit code at the end of main.
int failures = 0;

void Check(bool ok, const char* what) {
  if (!ok) ++failures;
  printf("%s %s\n", ok ? "ok" : "FAIL", what);
  // Flushed per line so that the results so far are still seen if a later check crashes or hangs.
  fflush(stdout);
}

// {4A2E0C51-7F3B-4C0E-9B8A-1D2C3E4F5A61}: an interface of the test object.
const IID IID_ITestValue = {0x4a2e0c51, 0x7f3b, 0x4c0e, {0x9b, 0x8a, 0x1d, 0x2c, 0x3e, 0x4f, 0x5a, 0x61}};
// {4A2E0C52-7F3B-4C0E-9B8A-1D2C3E4F5A61}: its events.
const IID DIID_TestEvents = {0x4a2e0c52, 0x7f3b, 0x4c0e, {0x9b, 0x8a, 0x1d, 0x2c, 0x3e, 0x4f, 0x5a, 0x61}};

struct ITestValue : IUnknown {
  virtual long STDMETHODCALLTYPE Value() = 0;
  virtual void STDMETHODCALLTYPE Fire(long value) = 0;
};

// Counts constructed minus destroyed TestObjects, so a check can tell a destroyed object from one
// that merely gave up its server lock.
int liveObjects = 0;

class TestObject : public zqcom::ComObject<TestObject>, public ITestValue {
 public:
  // The ComObject base is constructed before events_, which is why OuterUnknown() can already be
  // called in this initializer list.
  TestObject(zqcom::ServerModule& module, IUnknown* outer)
      : ComObject(module, outer), events_(OuterUnknown(), DIID_TestEvents) {
    ++liveObjects;
  }
  ~TestObject() override { --liveObjects; }
  ZQCOM_DELEGATE_IUNKNOWN
  long STDMETHODCALLTYPE Value() override { return 7; }
  // Sends event 1 with a single VT_I4 argument, the form that Sink::Invoke expects. A VT_I4
  // variant owns nothing, so it needs no VariantClear.
  void STDMETHODCALLTYPE Fire(long value) override {
    VARIANT arg;
    VariantInit(&arg);
    V_VT(&arg) = VT_I4;
    V_I4(&arg) = value;
    events_.Fire(1, &arg, 1);
  }

 protected:
  // The result travels as void*, so the cast to ITestValue* must happen here: with several bases,
  // a plain `this` could point at another base's function table. The connection point container is
  // no base of this class; the events_ member supplies it.
  void* FindInterface(REFIID riid) override {
    if (IsEqualIID(riid, IID_ITestValue)) return static_cast<ITestValue*>(this);
    if (IsEqualIID(riid, IID_IConnectionPointContainer)) return events_.Container();
    return nullptr;
  }

 private:
  zqcom::EventSource events_;
};

// An outer object that aggregates a TestObject and answers ITestValue through it.
class Outer : public IUnknown {
 public:
  // The member initializers below run before this body, so refs is already 1 and inner is null
  // when the factory receives `this` and may call back into it.
  explicit Outer(zqcom::ClassFactory<TestObject>& factory) {
    created = factory.CreateInstance(this, IID_IUnknown, inner.PutVoid());
  }
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    // IUnknown is answered by the outer object itself, never by the inner one, so that the
    // aggregate has one identity. Other interfaces are asked of the inner unknown.
    if (IsEqualIID(riid, IID_IUnknown)) {
      *ppv = this;
      AddRef();
      return S_OK;
    }
    return inner ? inner->QueryInterface(riid, ppv) : E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
  // Never deletes: an Outer lives on the stack, and its inner object goes when the ComPtr member
  // is destroyed.
  STDMETHODIMP_(ULONG) Release() override { return --refs; }
  ComPtr<IUnknown> inner;
  HRESULT created = E_FAIL;
  ULONG refs = 1;
};

// Records the values of event 1. The count starts at 1 for the stack variable itself, so refs == 2
// means that one connection holds the sink.
class Sink : public IDispatch {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    // The event interface is a dispatch interface whose calls arrive through Invoke, so the
    // IDispatch pointer serves for it too.
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) ||
        IsEqualIID(riid, DIID_TestEvents)) {
      *ppv = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
  STDMETHODIMP_(ULONG) Release() override { return --refs; }
  STDMETHODIMP GetTypeInfoCount(UINT* n) override { *n = 0; return S_OK; }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* p, VARIANT*, EXCEPINFO*,
                      UINT*) override {
    // The variant's type is not checked here; reading V_I4 relies on TestObject::Fire sending
    // VT_I4.
    if (id == 1 && p->cArgs == 1) values.push_back(V_I4(&p->rgvarg[0]));
    return S_OK;
  }
  std::vector<long> values;
  ULONG refs = 1;
};

// Knows only IUnknown, so Advise cannot get an event interface from it. Fixed counts are enough
// because it lives on the stack and no check reads them.
class NotASink : public IUnknown {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    *ppv = IsEqualIID(riid, IID_IUnknown) ? this : nullptr;
    return *ppv ? S_OK : E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
};

// Follows one object without an outer from creation to last release. Each check builds on the
// references still held from the steps before it.
void PlainObjects(zqcom::ServerModule& module, zqcom::ClassFactory<TestObject>& factory) {
  ComPtr<ITestValue> value;
  HRESULT hr = factory.CreateInstance(nullptr, IID_ITestValue, value.PutVoid());
  Check(SUCCEEDED(hr) && value && value->Value() == 7, "plain object made and called");
  Check(module.LockCount() == 1, "a live object holds the server lock");
  // COM requires that asking any interface of an object for IUnknown gives the same pointer. One
  // pointer is fetched through ITestValue and the other through the container that events_
  // supplies, so this fails if the container answers with an identity of its own.
  ComPtr<IUnknown> a, b;
  value->QueryInterface(IID_IUnknown, a.PutVoid());
  ComPtr<IConnectionPointContainer> container;
  value->QueryInterface(IID_IConnectionPointContainer, container.PutVoid());
  container->QueryInterface(IID_IUnknown, b.PutVoid());
  Check(a && a.Get() == b.Get(), "one identity across the interfaces");
  ComPtr<IDispatch> none;
  Check(value->QueryInterface(IID_IDispatch, none.PutVoid()) == E_NOINTERFACE,
        "unknown interfaces refused");
  // The one live object is the one `value` still holds; a leftover from the refused creation would
  // make the count 2.
  Check(factory.CreateInstance(nullptr, IID_IDispatch, none.PutVoid()) == E_NOINTERFACE &&
            liveObjects == 1,
        "a refused creation leaves no object");
  // All four references have to go before the check, since a single one left would keep both the
  // object and its lock.
  a.Reset();
  b.Reset();
  container.Reset();
  value.Reset();
  Check(liveObjects == 0 && module.LockCount() == 0, "last release ends the object and its lock");
}

// The inner block destroys the Outer, and with it the reference to the inner unknown, before the
// final counts are read.
void AggregatedObjects(zqcom::ServerModule& module, zqcom::ClassFactory<TestObject>& factory) {
  {
    Outer outer(factory);
    ComPtr<ITestValue> bad;
    // An aggregating caller must receive the inner object's own IUnknown, so COM allows no other
    // interface to be requested together with an outer object. The live count checked next also
    // shows that this refusal left no object behind.
    Check(factory.CreateInstance(&outer, IID_ITestValue, bad.PutVoid()) == CLASS_E_NOAGGREGATION,
          "aggregation asks for IUnknown only");
    Check(SUCCEEDED(outer.created) && outer.inner && liveObjects == 1,
          "aggregated object made");
    ComPtr<ITestValue> value;
    outer.QueryInterface(IID_ITestValue, value.PutVoid());
    Check(value && value->Value() == 7, "outer answers the inner interface");
    // Taken while `value` is already held, so the reference added by `identity` is the only
    // difference expected.
    ULONG before = outer.refs;
    ComPtr<IUnknown> identity;
    value->QueryInterface(IID_IUnknown, identity.PutVoid());
    Check(identity.Get() == static_cast<IUnknown*>(&outer) && outer.refs == before + 1,
          "the inner interface delegates to the outer object");
    // Once both are released, only outer.inner keeps the object alive, and the lock count of 1 is
    // owed to that reference alone.
    identity.Reset();
    value.Reset();
    Check(module.LockCount() == 1, "the aggregated object holds the server lock");
  }
  Check(liveObjects == 0 && module.LockCount() == 0, "releasing the inner unknown ends it");
}

// Two objects of the same class are made but only the first gets sinks, so an event fired by the
// second must reach nobody.
void Events(zqcom::ClassFactory<TestObject>& factory) {
  ComPtr<ITestValue> a, b;
  factory.CreateInstance(nullptr, IID_ITestValue, a.PutVoid());
  factory.CreateInstance(nullptr, IID_ITestValue, b.PutVoid());
  ComPtr<IConnectionPointContainer> container;
  a->QueryInterface(IID_IConnectionPointContainer, container.PutVoid());
  ComPtr<IConnectionPoint> point, wrong;
  Check(container->FindConnectionPoint(IID_IDispatch, wrong.Put()) == CONNECT_E_NOCONNECTION,
        "no connection point for other interfaces");
  Check(SUCCEEDED(container->FindConnectionPoint(DIID_TestEvents, point.Put())),
        "connection point found");
  IID iid;
  point->GetConnectionInterface(&iid);
  Check(IsEqualIID(iid, DIID_TestEvents), "connection interface");
  ComPtr<IConnectionPointContainer> back;
  point->GetConnectionPointContainer(back.Put());
  Check(back.Get() == container.Get(), "the point leads back to its container");

  Sink s1, s2;
  NotASink stranger;
  DWORD c1 = 0, c2 = 0, c3 = 0;
  Check(point->Advise(&stranger, &c3) == CONNECT_E_CANNOTCONNECT, "a sink of another kind refused");
  point->Advise(&s1, &c1);
  point->Advise(&s2, &c2);
  // Zero is no valid cookie, and the two must differ because Unadvise finds a connection by its
  // cookie alone.
  Check(c1 && c2 && c1 != c2 && s1.refs == 2, "two sinks advised, each held");
  ComPtr<IEnumConnections> list;
  point->EnumConnections(list.Put());
  // There is room for one more connection than was made, so a surplus entry would show up as got
  // == 3.
  CONNECTDATA data[3];
  ULONG got = 0;
  list->Next(3, data, &got);
  Check(got == 2 && data[0].dwCookie == c1 && data[1].dwCookie == c2, "connections listed in order");
  // Next hands out each sink with a reference that the caller owns. Without this release the later
  // check for s1.refs == 1 would fail.
  for (ULONG i = 0; i < got; ++i) data[i].pUnk->Release();
  list.Reset();

  a->Fire(42);
  b->Fire(5);
  Check(s1.values == std::vector<long>{42} && s2.values == std::vector<long>{42},
        "events reach the sinks of their own object only");
  point->Unadvise(c1);
  // The connection was removed by the call above, so the same cookie must now be unknown.
  Check(point->Unadvise(c1) == CONNECT_E_NOCONNECTION && s1.refs == 1, "unadvise lets the sink go");
  a->Fire(43);
  Check(s1.values.size() == 1 && s2.values.size() == 2, "no events after unadvise");
  // Drops every reference to the first object while s2 is still advised. Its count can then return
  // to 1 only if the ending object releases its sinks.
  point.Reset();
  container.Reset();
  back.Reset();
  a.Reset();
  Check(s2.refs == 1, "an ending object lets its sinks go");
}

// Polls the calling thread's queue about every 20 ms and discards messages other than WM_QUIT. It
// must run on the thread that was current in ServerModule::Init, because the watcher posts there.
bool QuitWithin(DWORD ms) {
  DWORD start = GetTickCount();
  MSG message;
  // The unsigned subtraction gives the right elapsed time even when the tick count wraps round to
  // zero.
  while (GetTickCount() - start < ms) {
    if (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE) && message.message == WM_QUIT) return true;
    Sleep(20);
  }
  return false;
}

void IdleExit(zqcom::ServerModule& module) {
  // The watcher's event takes the lowest free handle value: the one freed just before.
  HANDLE freed = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  CloseHandle(freed);
  // StartMonitor creates its event before its thread, so it is the event that takes the freed
  // handle value.
  Check(module.StartMonitor(), "watcher started");
  DWORD flags = 0;
  // The handle was closed above, so this succeeds only if its value is in use again. The later
  // check that the event stays open depends on that.
  Check(GetHandleInformation(freed, &flags) != 0, "the watcher's event found");
  // The Unlock brings the count to zero and signals the watcher, which starts its 5000 ms wait.
  // When that wait runs out the count is 1 again, so the watcher goes back to waiting for a
  // signal. Watching for 6500 ms covers the moment at which a wrong quit would arrive.
  module.Lock();
  module.Unlock();
  module.Lock();  // a client is back before the idle time has passed
  Check(!QuitWithin(zqcom::ServerModule::kIdleTimeoutMs + 1500), "no quit while locked");
  // Starts a new idle period; the quit is due after about 5000 ms and is given 8000.
  module.Unlock();
  Check(QuitWithin(zqcom::ServerModule::kIdleTimeoutMs + 3000), "quit after the idle time");
  // A client's last release on another thread may load the watcher's event just as the
  // watcher ends: the event stays open for the process's life, never closed under it.
  Check(GetHandleInformation(freed, &flags) != 0, "the watcher's event stays open");
  module.Lock();
  module.Unlock();  // signals the live event; nothing else happens after the quit
}

}  // namespace

int main() {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  MSG message;
  PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE);  // the thread's message queue
  zqcom::ServerModule module;
  // Init records the calling thread as the target of the quit message, so it has to run here on
  // the main thread, whose queue the peek above has made.
  module.Init(GetModuleHandleA(nullptr), GUID_NULL);
  zqcom::ClassFactory<TestObject> factory(module);
  PlainObjects(module, factory);
  AggregatedObjects(module, factory);
  Events(factory);
  // The operands run from left to right, so the count is read once after the lock and once after
  // the unlock. It is the same count that live objects raise.
  Check(factory.LockServer(TRUE) == S_OK && module.LockCount() == 1 &&
            factory.LockServer(FALSE) == S_OK && module.LockCount() == 0,
        "LockServer counts");
  // Comes last because it needs a count of zero at its start and leaves a quit behind it. It takes
  // at least 11.5 seconds: 6.5 without a quit, then 5 of idling.
  IdleExit(module);
  CoUninitialize();
  return failures ? 1 : 0;
}
