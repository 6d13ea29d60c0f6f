// A connection point container with one connection point, for one outgoing dispatch
// interface: sinks advise and unadvise, and the owner fires events to the sinks advised on
// this very object, in the order they came.
#pragma once

#include <windows.h>
#include <ocidl.h>

#include <vector>

namespace zqcom {

class EventSource : public IConnectionPointContainer {
 public:
  // `owner` is the controlling unknown of the object that carries the events: the
  // container and the point share its reference count.
  EventSource(IUnknown* owner, const IID& events) : owner_(owner), events_(events) {}
  ~EventSource();
  EventSource(const EventSource&) = delete;
  EventSource& operator=(const EventSource&) = delete;

  // The container is part of the owner and has its identity.
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    return owner_->QueryInterface(riid, ppv);
  }
  STDMETHODIMP_(ULONG) AddRef() override { return owner_->AddRef(); }
  STDMETHODIMP_(ULONG) Release() override { return owner_->Release(); }

  STDMETHODIMP EnumConnectionPoints(IEnumConnectionPoints** points) override;
  STDMETHODIMP FindConnectionPoint(REFIID riid, IConnectionPoint** point) override;

  IConnectionPointContainer* Container() { return this; }

  // Calls method `id` with the arguments (given last first, as DISPPARAMS holds them) on
  // every sink; their results are not looked at.
  void Fire(DISPID id, VARIANT* args, UINT count);

 private:
  // The connection point: an object of its own identity whose lifetime is the owner's.
  class Point : public IConnectionPoint {
   public:
    explicit Point(EventSource& source) : source_(source) {}
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override { return source_.AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return source_.Release(); }
    STDMETHODIMP GetConnectionInterface(IID* iid) override;
    STDMETHODIMP GetConnectionPointContainer(IConnectionPointContainer** container) override;
    STDMETHODIMP Advise(IUnknown* sink, DWORD* cookie) override;
    STDMETHODIMP Unadvise(DWORD cookie) override;
    STDMETHODIMP EnumConnections(IEnumConnections** connections) override;

   private:
    EventSource& source_;
  };

  struct Connection {
    DWORD cookie;
    IDispatch* sink;
  };
  IUnknown* const owner_;
  const IID events_;
  std::vector<Connection> connections_;
  DWORD nextCookie_ = 1;
  Point point_{*this};
};

}  // namespace zqcom
