/*
 * Sinks enter through Advise, which stores a counted pointer beside a cookie in connections_. Fire
 * calls the stored sinks, and Unadvise or the destructor gives the reference back. Reference
 * counts on the container and on its point both end at the owner, so a client holding either one
 * keeps the whole object alive. The enumerators copy the list as it stands and count their own
 * references, so later changes to connections_ do not reach an enumeration under way.
 */
#include "common/com/connection_point.h"

#include <olectl.h>

#include "common/com/com_handles.h"

namespace zqcom {

namespace {

// Enumerator over a snapshot of connection points or connections.
template <class Enum, class Item, const IID& EnumIid>
class SnapshotEnum : public Enum {
 public:
  // The count starts at 0, so whoever creates an enumerator must AddRef it before giving it out,
  // as Hand and Clone do. The references added to the items here are given back by the destructor.
  explicit SnapshotEnum(std::vector<Item> items, size_t position = 0)
      : items_(std::move(items)), position_(position) {
    for (Item& item : items_) AddRefItem(item);
  }
  virtual ~SnapshotEnum() {
    for (Item& item : items_) ReleaseItem(item);
  }

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, EnumIid)) {
      *ppv = static_cast<Enum*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ULONG(InterlockedIncrement(&refs_)); }
  STDMETHODIMP_(ULONG) Release() override {
    // The count goes into a local because refs_ is gone once the object has deleted itself.
    LONG refs = InterlockedDecrement(&refs_);
    if (refs == 0) delete this;
    return ULONG(refs);
  }
  STDMETHODIMP Next(ULONG count, Item* out, ULONG* fetched) override {
    // A null fetched is accepted for a single item, where the return value already tells whether
    // one came.
    if (!out || (count > 1 && !fetched)) return E_POINTER;
    ULONG n = 0;
    // With three items and position_ 2, a request for two copies one, sets fetched to 1 and
    // returns S_FALSE. An item handed out carries a reference that the caller must release.
    while (n < count && position_ < items_.size()) {
      out[n] = items_[position_++];
      AddRefItem(out[n++]);
    }
    if (fetched) *fetched = n;
    return n == count ? S_OK : S_FALSE;
  }
  STDMETHODIMP Skip(ULONG count) override {
    // With three items and position_ 1, Skip(2) lands on the end and returns S_OK, while Skip(3)
    // is cut back to 3 and returns S_FALSE.
    position_ += count;
    if (position_ > items_.size()) {
      position_ = items_.size();
      return S_FALSE;
    }
    return S_OK;
  }
  STDMETHODIMP Reset() override {
    position_ = 0;
    return S_OK;
  }
  STDMETHODIMP Clone(Enum** clone) override {
    if (!clone) return E_POINTER;
    auto* copy = new (std::nothrow) SnapshotEnum(items_, position_);
    *clone = copy;
    if (!copy) return E_OUTOFMEMORY;
    copy->AddRef();
    return S_OK;
  }

 private:
  static void AddRefItem(IConnectionPoint* p) { p->AddRef(); }
  static void ReleaseItem(IConnectionPoint* p) { p->Release(); }
  static void AddRefItem(CONNECTDATA& d) { d.pUnk->AddRef(); }
  static void ReleaseItem(CONNECTDATA& d) { d.pUnk->Release(); }

  std::vector<Item> items_;
  size_t position_;
  volatile LONG refs_ = 0;
};

using PointEnum = SnapshotEnum<IEnumConnectionPoints, IConnectionPoint*, IID_IEnumConnectionPoints>;
using ConnectionEnum = SnapshotEnum<IEnumConnections, CONNECTDATA, IID_IEnumConnections>;

template <class E, class Out>
HRESULT Hand(E* e, Out** out) {
  if (!e) return E_OUTOFMEMORY;
  e->AddRef();
  *out = e;
  return S_OK;
}

}  // namespace

EventSource::~EventSource() {
  for (Connection& c : connections_) c.sink->Release();
}

STDMETHODIMP EventSource::Point::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IConnectionPoint)) {
    *ppv = static_cast<IConnectionPoint*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP EventSource::EnumConnectionPoints(IEnumConnectionPoints** points) {
  if (!points) return E_POINTER;
  *points = nullptr;
  return Hand(new (std::nothrow) PointEnum({&point_}), points);
}

STDMETHODIMP EventSource::FindConnectionPoint(REFIID riid, IConnectionPoint** point) {
  if (!point) return E_POINTER;
  *point = nullptr;
  if (!IsEqualIID(riid, events_)) return CONNECT_E_NOCONNECTION;
  *point = &point_;
  point_.AddRef();
  return S_OK;
}

STDMETHODIMP EventSource::Point::GetConnectionInterface(IID* iid) {
  if (!iid) return E_POINTER;
  *iid = source_.events_;
  return S_OK;
}

STDMETHODIMP EventSource::Point::GetConnectionPointContainer(
    IConnectionPointContainer** container) {
  if (!container) return E_POINTER;
  *container = &source_;
  // The point's AddRef reaches the same owner count as the container's, so this is the reference
  // for the returned container.
  AddRef();
  return S_OK;
}

STDMETHODIMP EventSource::Point::Advise(IUnknown* sink, DWORD* cookie) {
  if (!cookie) return E_POINTER;
  *cookie = 0;
  if (!sink) return E_POINTER;
  IDispatch* dispatch = nullptr;
  // The reference that QueryInterface adds is the one connections_ keeps, so no further AddRef
  // follows.
  if (FAILED(sink->QueryInterface(source_.events_, reinterpret_cast<void**>(&dispatch))) ||
      !dispatch)
    return CONNECT_E_CANNOTCONNECT;
  source_.connections_.push_back({source_.nextCookie_, dispatch});
  *cookie = source_.nextCookie_++;
  return S_OK;
}

STDMETHODIMP EventSource::Point::Unadvise(DWORD cookie) {
  auto& connections = source_.connections_;
  for (auto it = connections.begin(); it != connections.end(); ++it) {
    if (it->cookie == cookie) {
      // The entry leaves the list before Release, which may run the sink's code and come back here
      // to change the list.
      IDispatch* sink = it->sink;
      connections.erase(it);
      sink->Release();
      return S_OK;
    }
  }
  return CONNECT_E_NOCONNECTION;
}

STDMETHODIMP EventSource::Point::EnumConnections(IEnumConnections** connections) {
  if (!connections) return E_POINTER;
  *connections = nullptr;
  std::vector<CONNECTDATA> items;
  for (const Connection& c : source_.connections_) items.push_back({c.sink, c.cookie});
  return Hand(new (std::nothrow) ConnectionEnum(std::move(items)), connections);
}

void EventSource::Fire(DISPID id, VARIANT* args, UINT count) {
  // A sink may unadvise from inside its call: work on a snapshot that holds each sink.
  std::vector<ComPtr<IDispatch>> sinks;
  // A sink advised during the calls misses this event, and one unadvised meanwhile still gets it.
  for (const Connection& c : connections_) {
    c.sink->AddRef();
    sinks.emplace_back(c.sink);
  }
  for (ComPtr<IDispatch>& sink : sinks) {
    // A fresh result for each call, so what one sink returns is freed before the next is called.
    VariantHolder result;
    DISPPARAMS params = {args, nullptr, count, 0};
    sink->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, result.Get(),
                 nullptr, nullptr);
  }
}

}  // namespace zqcom
