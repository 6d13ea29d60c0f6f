// An automation client of the sensor service, run in its own process under Wine by the
// tests and the demo. It reaches zqusb the two ways clients do: through the interface
// table (early binding) and through IDispatch by name (late binding, as scripts do).
//
//   automation-client check <ProgID>    every property and method both ways; "ok ..." or
//                                       "FAIL ..." lines, exit 1 when anything failed
//   automation-client events <ProgID>   FireEvent reaches only the sinks of its own object
//   automation-client show <ProgID>     prints every readable property
//   automation-client set <ProgID> <Name> <number|text>   puts one property by name
//   automation-client getimage <ProgID> <mode> <ref|value|refi4|missing>  one late-bound
//                                       GetImage with Data passed that way
//   automation-client hold <ProgID> <ms>  holds an object for a while, then lets it go
//   automation-client grab <ProgID> <ms>  waits for a ready sensor, takes an image without
//                                       X-ray and fetches it with its bitmap
//   automation-client fetch <ProgID> <count>  one object for its whole life, as an imaging
//                                       application holds it: waits for each of `count`
//                                       images and takes it with its bitmap ("fetched N")
//   automation-client typelib <path>    LIBID inside the type library of a program, and
//                                       the path registered for it
#include <windows.h>
#include <objbase.h>
#include <oleauto.h>
#include <olectl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/com/com_handles.h"
#include "zqstart_idl.h"

using zqcom::Bstr;
using zqcom::ComPtr;
using zqcom::VariantHolder;

namespace {

// Shared by all reports of a run; Check and Events turn a nonzero count into exit status 1.
int failures = 0;

// Only prints and counts, so the caller carries on after a failed check. An empty detail drops the
// colon too, as in "ok early NoXRayGrab".
void Report(bool ok, const std::string& what, const std::string& detail = "") {
  if (!ok) ++failures;
  printf("%s %s%s%s\n", ok ? "ok" : "FAIL", what.c_str(), detail.empty() ? "" : ": ",
         detail.c_str());
  // Output to a pipe or a file is buffered in blocks; the flush keeps the lines reported so far if
  // a later call hangs or the process dies.
  fflush(stdout);
}

std::string Hex(HRESULT hr) {
  // Ten characters and the NUL fit: E_NOTIMPL gives "0x80004001".
  char text[16];
  snprintf(text, sizeof text, "0x%08lx", static_cast<unsigned long>(hr));
  return text;
}

std::wstring Wide(const std::string& s) {
  // Byte for byte, as the service converts its texts.
  std::wstring w;
  // The loop variable is unsigned so that byte 0xE9 becomes character 0x00E9; a signed char would
  // be sign-extended to 0xFFE9.
  for (unsigned char c : s) w += wchar_t(c);
  return w;
}

std::string Narrow(const wchar_t* s, size_t n) {
  std::string out;
  // Undoes Wide for characters up to 0xFF. A wider one becomes '?', so it cannot pass for the byte
  // that was sent.
  for (size_t i = 0; i < n; ++i) out += s[i] <= 0xFF ? char(s[i]) : '?';
  return out;
}

// A returned string property: its full length, and its text up to the first zero.
struct StringValue {
  // The stored length in characters, zeros inside the string included and the terminator left out.
  UINT length = 0;
  std::string text;
  bool zeroFilled = true;  // every character after the text is zero
};

// A 260-character string that starts with "1.50" and is zero after it gives length 260, text
// "1.50" and zeroFilled true. A null BSTR gives length 0 and empty text, since SysStringLen
// returns 0 and neither loop reads a character.
StringValue Inspect(BSTR s) {
  StringValue v;
  v.length = SysStringLen(s);
  UINT i = 0;
  while (i < v.length && s[i]) ++i;
  v.text = Narrow(s, i);
  // Goes on from the first zero found above; without one, i already equals the length and
  // zeroFilled stays true.
  for (; i < v.length; ++i)
    if (s[i]) v.zeroFilled = false;
  return v;
}

// Asks for a local server only, so the object lives in another process and the calls to it are
// marshalled. On success the caller owns the reference in out. COM must already be initialised on
// the thread, which main does.
HRESULT Create(const char* progId, Izqusb** out) {
  CLSID clsid;
  HRESULT hr = CLSIDFromProgID(Wide(progId).c_str(), &clsid);
  if (FAILED(hr)) return hr;
  return CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_Izqusb,
                          reinterpret_cast<void**>(out));
}

// Late binding: names looked up through GetIDsOfNames, calls through Invoke.
class LateBound {
 public:
  // Keeps the pointer without AddRef, so the caller's own reference must outlive this object.
  explicit LateBound(IDispatch* d) : d_(d) {}

  // Get, Put and Call look the name up afresh each time and return a lookup failure as their own
  // result, so a caller cannot tell it from a failed Invoke except by its code.
  HRESULT Id(const char* name, DISPID* id) {
    std::wstring w = Wide(name);
    // GetIDsOfNames takes non-const strings, hence a pointer into a writable local copy.
    LPOLESTR names[] = {&w[0]};
    return d_->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, id);
  }
  HRESULT Get(const char* name, VARIANT* result) {
    DISPID id;
    HRESULT hr = Id(name, &id);
    if (FAILED(hr)) return hr;
    DISPPARAMS none = {nullptr, nullptr, 0, 0};
    return d_->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, result,
                      nullptr, nullptr);
  }
  // The parameter is a shallow copy: a BSTR inside it still belongs to the caller, who clears it
  // after the call.
  HRESULT Put(const char* name, VARIANT value) {
    DISPID id;
    HRESULT hr = Id(name, &id);
    if (FAILED(hr)) return hr;
    // A property put has to name its value argument DISPID_PROPERTYPUT; IDispatch implementations
    // may refuse the call without it.
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS params = {&value, &named, 1, 1};
    return d_->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT, &params,
                      nullptr, nullptr, nullptr);
  }
  // The arguments go in as IDispatch expects them, last parameter first; the caller has to fill
  // the array in that order.
  HRESULT Call(const char* name, VARIANT* args, UINT count, VARIANT* result) {
    DISPID id;
    HRESULT hr = Id(name, &id);
    if (FAILED(hr)) return hr;
    DISPPARAMS params = {args, nullptr, count, 0};
    return d_->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, result,
                      nullptr, nullptr);
  }

 private:
  IDispatch* d_;
};

VARIANT Long(long v) {
  VARIANT x;
  VariantInit(&x);
  V_VT(&x) = VT_I4;
  V_I4(&x) = v;
  return x;
}

// Reads a numeric property by name as a long.
bool LateNumber(LateBound& late, const char* name, long* value) {
  VariantHolder v;
  if (FAILED(late.Get(name, v.Get()))) return false;
  // Converting in place lets 16-bit and 32-bit properties be compared as the same long. A value
  // that is not convertible counts as a failed read.
  if (FAILED(VariantChangeType(v.Get(), v.Get(), 0, VT_I4))) return false;
  *value = V_I4(v.Get());
  return true;
}

// One numeric property both ways: put through the table, read back both ways; put by
// name, read back through the table.
struct NumericProperty {
  const char* name;
  std::function<HRESULT(long*)> get;
  std::function<HRESULT(long)> put;  // empty: read-only
  // The two must read back differently, or the check of the late put could pass on the value left
  // by the early one.
  long first, second;                // values to put
  // These may differ from the values put: HighResolution is given 5 and reads back 1, Language is
  // given 1 and reads back 0.
  long expectFirst, expectSecond;    // what reads back
};

// Nothing is restored here: the second value stays in the service, and later table rows may depend
// on it.
void CheckNumeric(Izqusb* o, LateBound& late, const NumericProperty& p) {
  long early = 0, byName = 0;
  // An empty std::function tests as false, so table rows with nullptr as putter take this branch.
  if (!p.put) {
    // No value is known beforehand for a read-only property, so the two routes are checked against
    // each other.
    bool ok = SUCCEEDED(p.get(&early)) && LateNumber(late, p.name, &byName) && early == byName;
    Report(ok, std::string("read ") + p.name, std::to_string(early) + " / " +
                                                  std::to_string(byName));
    return;
  }
  HRESULT hr = p.put(p.first);
  // The chain stops at the first failure, so a number that was never read shows up as 0 in the
  // report.
  bool ok = SUCCEEDED(hr) && SUCCEEDED(p.get(&early)) && early == p.expectFirst &&
            LateNumber(late, p.name, &byName) && byName == p.expectFirst;
  Report(ok, std::string("early put/get ") + p.name,
         "put " + std::to_string(p.first) + " got " + std::to_string(early) + " / " +
             std::to_string(byName) + " " + Hex(hr));
  // Put by name but read through the table, so a match shows that both routes reach the same
  // stored value.
  hr = late.Put(p.name, Long(p.second));
  ok = SUCCEEDED(hr) && SUCCEEDED(p.get(&early)) && early == p.expectSecond;
  Report(ok, std::string("late put ") + p.name,
         "put " + std::to_string(p.second) + " got " + std::to_string(early) + " " + Hex(hr));
  (void)o;
}

// T is deduced from the property's own type and the result widened to long, which lets properties
// of different widths share one table.
template <class T>
std::function<HRESULT(long*)> Getter(Izqusb* o, HRESULT (STDMETHODCALLTYPE Izqusb::*get)(T*)) {
  // Captures the raw object pointer, so the function must not be called after the object is
  // released.
  return [o, get](long* v) {
    // Starts at 0, so that a call which fails without writing gives 0 and not an indeterminate
    // value.
    T t = 0;
    HRESULT hr = (o->*get)(&t);
    *v = long(t);
    return hr;
  };
}

template <class T>
std::function<HRESULT(long)> Putter(Izqusb* o, HRESULT (STDMETHODCALLTYPE Izqusb::*put)(T)) {
  // The cast narrows to the property's own type. With a 16-bit T, 70000 would go out as 4464 and
  // the read-back would not match, so the Equalize row also checks the width.
  return [o, put](long v) { return (o->*put)(T(v)); };
}

// Pointers to interface methods let one CheckString serve every row of the table.
struct StringProperty {
  const char* name;
  HRESULT (STDMETHODCALLTYPE Izqusb::*get)(BSTR*);
  HRESULT (STDMETHODCALLTYPE Izqusb::*put)(BSTR);
};

// Tries bytes above 127, an over-long text, a null string and a put by name on one property, then
// puts the original back. A read must be 260 characters long whatever the text, which is why
// Inspect reports length and text separately.
void CheckString(Izqusb* o, LateBound& late, const StringProperty& p, const std::string& dir) {
  auto read = [&](StringValue* v) {
    Bstr s;
    HRESULT hr = (o->*p.get)(s.Put());
    *v = Inspect(s.Get());
    return hr;
  };
  StringValue original, v;
  // Has to come before the first put, or the original text would be lost for the restore at the
  // end.
  read(&original);
  // Bytes above 127 travel one to one.
  std::string text = dir + "\\caf\xE9\xFF";
  Bstr in(Wide(text).c_str());
  HRESULT hr = (o->*p.put)(in.Get());
  // Keeps the put's error if it failed, else takes the read's result, so the report shows the
  // first failure.
  hr = SUCCEEDED(hr) ? read(&v) : hr;
  Report(SUCCEEDED(hr) && v.length == 260 && v.text == text && v.zeroFilled,
         std::string("260-character string ") + p.name,
         "length " + std::to_string(v.length) + " text '" + v.text + "' " + Hex(hr));
  // Too long: stored cut to fit the 260-byte buffer, terminator kept.
  std::string longText = dir + "\\" + std::string(400, 'L');
  // With "C:\zqimages" as dir the text has 12 + 400 = 412 characters; the first 259 must come
  // back, which are the folder, its backslash and 247 times 'L'.
  Bstr tooLong(Wide(longText).c_str());
  (o->*p.put)(tooLong.Get());
  read(&v);
  Report(v.length == 260 && v.text == longText.substr(0, 259),
         std::string("long put cut to 259 ") + p.name, "got " + std::to_string(v.text.size()));
  // A null string is the empty text.
  (o->*p.put)(nullptr);
  read(&v);
  Report(v.text.empty() && v.length == 260, std::string("null put ") + p.name);
  // By name.
  VARIANT value;
  VariantInit(&value);
  V_VT(&value) = VT_BSTR;
  V_BSTR(&value) = SysAllocString(Wide(dir).c_str());
  hr = late.Put(p.name, value);
  // The variant owns the string allocated above and Put only borrowed it, so it is freed here.
  VariantClear(&value);
  VariantHolder got;
  HRESULT hr2 = late.Get(p.name, got.Get());
  // The string member may be read only when the type says VT_BSTR. Otherwise an empty StringValue,
  // with length 0, makes the check fail.
  StringValue lv = V_VT(got.Get()) == VT_BSTR ? Inspect(V_BSTR(got.Get())) : StringValue{};
  Report(SUCCEEDED(hr) && SUCCEEDED(hr2) && lv.text == dir && lv.length == 260,
         std::string("late string ") + p.name, "'" + lv.text + "' " + Hex(hr) + " " + Hex(hr2));
  // Only the text up to the first zero is put back, as that is all Inspect keeps.
  Bstr restore(Wide(original.text).c_str());
  (o->*p.put)(restore.Get());
}

void CheckReadOnlyStrings(Izqusb* o, LateBound& late) {
  struct {
    const char* name;
    HRESULT (STDMETHODCALLTYPE Izqusb::*get)(BSTR*);
    const char* expected;  // null: any ten digits
  } cases[] = {
      {"Version", &Izqusb::get_Version, "1.50"},
      {"SensorSerialNumber", &Izqusb::get_SensorSerialNumber, nullptr},
  };
  for (auto& c : cases) {
    Bstr s;
    HRESULT hr = (o->*c.get)(s.Put());
    StringValue v = Inspect(s.Get());
    // Without a fixed text the value must be ten characters, digits or minus signs: strspn
    // measures the leading run of allowed characters, so 10 means that all of them passed.
    bool ok = SUCCEEDED(hr) && v.length == 260 &&
              (c.expected ? v.text == c.expected
                          : v.text.size() == 10 && strspn(v.text.c_str(), "0123456789-") == 10);
    VariantHolder lv;
    // The late read is compared with the early one, not with the expected text, so the serial
    // number is covered as well.
    ok = ok && SUCCEEDED(late.Get(c.name, lv.Get())) && V_VT(lv.Get()) == VT_BSTR &&
         Inspect(V_BSTR(lv.Get())).text == v.text;
    Report(ok, std::string("read ") + c.name, "'" + v.text + "' " + Hex(hr));
  }
}

void CheckGetImage(Izqusb* o, LateBound& late) {
  Bstr path;
  VariantHolder data;
  // The result starts at -1, which the check does not accept, so a call that leaves it unwritten
  // is reported as a failure.
  short mode = 1, result = -1;
  HRESULT hr = o->GetImage(path.Put(), data.Get(), &mode, &result);
  StringValue p = Inspect(path.Get());
  // Passes only for result 1 or 2 with a 260-character empty path and the data variant still
  // empty.
  Report(SUCCEEDED(hr) && (result == 1 || result == 2) && p.text.empty() && p.length == 260 &&
             V_VT(data.Get()) == VT_EMPTY,
         "early GetImage without images", "result " + std::to_string(result) + " " + Hex(hr));

  // As a script passes them: every argument a reference to a variant.
  VariantHolder pathVar, dataVar, modeVar, out;
  V_VT(modeVar.Get()) = VT_I2;
  V_I2(modeVar.Get()) = 0;
  // Filled in reverse: args[0] is Mode, args[1] Data, args[2] Path. A by-reference variant only
  // points at the holder that owns the value, so the array itself needs no clearing.
  VARIANT args[3];
  V_VT(&args[0]) = VT_BYREF | VT_VARIANT;
  V_VARIANTREF(&args[0]) = modeVar.Get();
  V_VT(&args[1]) = VT_BYREF | VT_VARIANT;
  V_VARIANTREF(&args[1]) = dataVar.Get();
  V_VT(&args[2]) = VT_BYREF | VT_VARIANT;
  V_VARIANTREF(&args[2]) = pathVar.Get();
  hr = late.Call("GetImage", args, 3, out.Get());
  // The method's result arrives in out as a 16-bit number, while the path must have been written
  // back through its reference as a 260-character string.
  bool ok = SUCCEEDED(hr) && V_VT(out.Get()) == VT_I2 &&
            (V_I2(out.Get()) == 1 || V_I2(out.Get()) == 2) && V_VT(pathVar.Get()) == VT_BSTR &&
            SysStringLen(V_BSTR(pathVar.Get())) == 260;
  Report(ok, "late GetImage with variant references",
         Hex(hr) + " vt " + std::to_string(V_VT(out.Get())));
}

void CheckMethods(Izqusb* o, LateBound& late) {
  Report(SUCCEEDED(o->NoXRayGrab()), "early NoXRayGrab");
  VariantHolder r1, r2;
  Report(SUCCEEDED(late.Call("NoXRayGrab", nullptr, 0, r1.Get())), "late NoXRayGrab");
  // No sink is connected to this object, so firing with no receiver has to succeed; Events checks
  // the delivery itself.
  Report(SUCCEEDED(o->FireEvent()), "early FireEvent without sinks");
  Report(SUCCEEDED(late.Call("FireEvent", nullptr, 0, r2.Get())), "late FireEvent");
  DISPID id;
  // Only this exact code passes, not just any failure.
  Report(late.Id("NoSuchMember", &id) == DISP_E_UNKNOWNNAME, "unknown name refused");
}

int Check(const char* progId) {
  ComPtr<Izqusb> o;
  HRESULT hr = Create(progId, o.Put());
  Report(SUCCEEDED(hr) && o, std::string("create ") + progId, Hex(hr));
  // Nothing below can run without the object, so this failure ends the command at once; later ones
  // are only counted.
  if (!o) return 1;
  ComPtr<IDispatch> dispatch;
  hr = o->QueryInterface(IID_IDispatch, dispatch.PutVoid());
  Report(SUCCEEDED(hr), "IDispatch", Hex(hr));
  ComPtr<IConnectionPointContainer> container;
  hr = o->QueryInterface(IID_IConnectionPointContainer, container.PutVoid());
  Report(SUCCEEDED(hr), "IConnectionPointContainer", Hex(hr));
  UINT count = 0;
  // GetTypeInfoCount gives 1 when an object offers type information and 0 when it does not.
  Report(SUCCEEDED(dispatch->GetTypeInfoCount(&count)) && count == 1, "type information");
  LateBound late(dispatch.Get());
  Izqusb* p = o.Get();

  // Columns: name, getter, putter, the two values to put, and what each must read back. Rows run
  // from top to bottom and the order matters: ErrorEnable must have been left at 0 before Language
  // is given a code that cannot be loaded.
  const NumericProperty numbers[] = {
      {"Logarithmic", Getter(p, &Izqusb::get_Logarithmic), Putter(p, &Izqusb::put_Logarithmic), 2, 0, 2, 0},
      {"Equalize", Getter(p, &Izqusb::get_Equalize), Putter(p, &Izqusb::put_Equalize), 70000, 1, 70000, 1},
      {"Despeckle", Getter(p, &Izqusb::get_Despeckle), Putter(p, &Izqusb::put_Despeckle), 0, 1, 0, 1},
      {"IntegrationTime", Getter(p, &Izqusb::get_IntegrationTime), Putter(p, &Izqusb::put_IntegrationTime), 300, 450, 300, 450},
      {"HighResolution", Getter(p, &Izqusb::get_HighResolution), Putter(p, &Izqusb::put_HighResolution), 5, 0, 1, 0},
      {"ImageType", Getter(p, &Izqusb::get_ImageType), Putter(p, &Izqusb::put_ImageType), 0, 2, 0, 2},
      // Leaves ErrorEnable 0, so that the language that cannot be loaded below shows no box.
      {"ErrorEnable", Getter(p, &Izqusb::get_ErrorEnable), Putter(p, &Izqusb::put_ErrorEnable), 1, 0, 1, 0},
      {"StretchEnable", Getter(p, &Izqusb::get_StretchEnable), Putter(p, &Izqusb::put_StretchEnable), -1, 1, -1, 1},
      {"EnableSetting", Getter(p, &Izqusb::get_EnableSetting), Putter(p, &Izqusb::put_EnableSetting), 8, 0, 8, 0},
      // A code without a library falls back to 0; 4147 needs its library in the
      // configuration folder.
      {"Language", Getter(p, &Izqusb::get_Language), Putter(p, &Izqusb::put_Language), 1, 4147, 0, 4147},
      {"debug", Getter(p, &Izqusb::get_debug), Putter(p, &Izqusb::put_debug), 0x20, 0, 0x20, 0},
      {"Enable", Getter(p, &Izqusb::get_Enable), nullptr, 0, 0, 0, 0},
      {"DimX", Getter(p, &Izqusb::get_DimX), nullptr, 0, 0, 0, 0},
      {"DimY", Getter(p, &Izqusb::get_DimY), nullptr, 0, 0, 0, 0},
      {"SensorType", Getter(p, &Izqusb::get_SensorType), nullptr, 0, 0, 0, 0},
      {"Status", Getter(p, &Izqusb::get_Status), nullptr, 0, 0, 0, 0},
      {"IsImageGrabbed", Getter(p, &Izqusb::get_IsImageGrabbed), nullptr, 0, 0, 0, 0},
      {"StatusFW", Getter(p, &Izqusb::get_StatusFW), nullptr, 0, 0, 0, 0},
  };
  for (const NumericProperty& n : numbers) CheckNumeric(p, late, n);

  const StringProperty strings[] = {
      {"FinalLocation", &Izqusb::get_FinalLocation, &Izqusb::put_FinalLocation},
      {"FileConfigLocation", &Izqusb::get_FileConfigLocation, &Izqusb::put_FileConfigLocation},
      {"ProgramPath", &Izqusb::get_ProgramPath, &Izqusb::put_ProgramPath},
  };
  // The folder serves only as the start of the test texts; CheckString puts the old paths back
  // itself.
  for (const StringProperty& s : strings) CheckString(p, late, s, "C:\\zqimages");
  CheckReadOnlyStrings(p, late);
  CheckMethods(p, late);
  CheckGetImage(p, late);
  return failures ? 1 : 0;
}

// An event sink that counts the Event calls it receives.
class Sink : public IDispatch {
 public:
  // The event interface is a dispinterface, called purely through IDispatch, so its identifier is
  // answered with the same pointer. Without it, a source that asks for the event interface would
  // get E_NOINTERFACE.
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) ||
        IsEqualIID(riid, DIID__IzqusbEvents)) {
      *ppv = static_cast<IDispatch*>(this);
      // Every pointer handed out by QueryInterface carries a reference that its receiver releases.
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // A plain increment is enough: main enters a single-threaded apartment, where COM delivers
  // incoming calls on the thread that owns the sink.
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
  STDMETHODIMP_(ULONG) Release() override { return --refs_; }  // lives on the stack
  STDMETHODIMP GetTypeInfoCount(UINT* n) override {
    *n = 0;
    return S_OK;
  }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
    return E_NOTIMPL;
  }
  // Accepts one form only: id 1, called as a method, with a single VT_I4 argument, whose value is
  // kept in order of arrival. Anything else is counted as malformed, and the sender still gets
  // S_OK, so a bad call shows up here and not as its error.
  STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT*,
                      EXCEPINFO*, UINT*) override {
    if (id == 1 && (flags & DISPATCH_METHOD) && params && params->cArgs == 1 &&
        V_VT(&params->rgvarg[0]) == VT_I4)
      values.push_back(V_I4(&params->rgvarg[0]));
    else
      ++malformed;
    return S_OK;
  }
  std::vector<long> values;
  int malformed = 0;

 private:
  // The initial reference stands for the stack variable itself.
  ULONG refs_ = 1;
};

// On success the caller owns the returned connection point; the container is needed only for the
// lookup.
HRESULT EventPoint(Izqusb* o, IConnectionPoint** point) {
  ComPtr<IConnectionPointContainer> container;
  HRESULT hr = o->QueryInterface(IID_IConnectionPointContainer, container.PutVoid());
  if (FAILED(hr)) return hr;
  return container->FindConnectionPoint(DIID__IzqusbEvents, point);
}

// The connection outlives the local point pointer. The cookie is what identifies it afterwards,
// and Unadvise needs it with the same object.
HRESULT Advise(Izqusb* o, IUnknown* sink, DWORD* cookie) {
  ComPtr<IConnectionPoint> point;
  HRESULT hr = EventPoint(o, point.Put());
  return FAILED(hr) ? hr : point->Advise(sink, cookie);
}

HRESULT Unadvise(Izqusb* o, DWORD cookie) {
  ComPtr<IConnectionPoint> point;
  HRESULT hr = EventPoint(o, point.Put());
  return FAILED(hr) ? hr : point->Unadvise(cookie);
}

std::string Values(const Sink& s) {
  std::string out = "[";
  for (long v : s.values) out += std::to_string(v) + " ";
  return out + "] malformed " + std::to_string(s.malformed);
}

// Connects two sinks to object A and one to object B, so that an event reaching the wrong object's
// sinks is seen as well as one that is lost.
int Events(const char* progId) {
  ComPtr<Izqusb> a, b;
  Report(SUCCEEDED(Create(progId, a.Put())) && SUCCEEDED(Create(progId, b.Put())),
         "two objects");
  if (!a || !b) return 1;
  // The sinks live on this stack frame, so the connections have to be ended before the function
  // returns, or the service would be left with references to dead objects.
  Sink first, second, other;
  DWORD c1 = 0, c2 = 0, c3 = 0;
  HRESULT hr = Advise(a.Get(), &first, &c1);
  Report(SUCCEEDED(hr) && c1 != 0, "advise first sink on A", Hex(hr));
  hr = Advise(a.Get(), &second, &c2);
  Report(SUCCEEDED(hr) && c2 != 0 && c2 != c1, "advise second sink on A", Hex(hr));
  hr = Advise(b.Get(), &other, &c3);
  Report(SUCCEEDED(hr), "advise sink on B", Hex(hr));

  a->FireEvent();
  // Whole vectors are compared, so a duplicate or a different value fails just as a missing one
  // does. No wait comes before the comparison: the event must have arrived by the time FireEvent
  // returns.
  Report(first.values == std::vector<long>{42} && second.values == std::vector<long>{42} &&
             other.values.empty(),
         "A.FireEvent reaches A's sinks only",
         Values(first) + " " + Values(second) + " " + Values(other));
  b->FireEvent();
  // The first sink must still hold only the value from A's event.
  Report(first.values.size() == 1 && other.values == std::vector<long>{42},
         "B.FireEvent reaches B's sink only", Values(first) + " " + Values(other));

  hr = Unadvise(a.Get(), c1);
  Report(SUCCEEDED(hr), "unadvise first", Hex(hr));
  // The cookie became invalid with the first Unadvise; using it again must give exactly this
  // error.
  Report(Unadvise(a.Get(), c1) == CONNECT_E_NOCONNECTION, "unadvise twice refused");
  a->FireEvent();
  // The second sink now has both of A's events, while the disconnected first one stays at one.
  Report(first.values.size() == 1 && second.values.size() == 2, "after unadvise",
         Values(first) + " " + Values(second));
  Unadvise(a.Get(), c2);
  Unadvise(b.Get(), c3);
  return failures ? 1 : 0;
}

// A property that cannot be read prints its error and the loop goes on; only a failed creation
// gives exit status 1.
int Show(const char* progId) {
  ComPtr<Izqusb> o;
  HRESULT hr = Create(progId, o.Put());
  if (FAILED(hr)) {
    printf("cannot create %s: %s\n", progId, Hex(hr).c_str());
    return 1;
  }
  ComPtr<IDispatch> d;
  o->QueryInterface(IID_IDispatch, d.PutVoid());
  LateBound late(d.Get());
  const char* names[] = {"Version", "Enable", "Language", "Logarithmic", "Equalize",
                         "Despeckle", "IntegrationTime", "HighResolution", "ImageType",
                         "DimX", "DimY", "SensorType", "Status", "ErrorEnable",
                         "FinalLocation", "SensorSerialNumber", "FileConfigLocation",
                         "IsImageGrabbed", "debug", "StatusFW", "EnableSetting",
                         "ProgramPath", "StretchEnable"};
  for (const char* name : names) {
    VariantHolder v;
    hr = late.Get(name, v.Get());
    // Strings are picked out before the conversion below, which would otherwise turn a text of
    // digits, such as a serial number, into a number.
    if (SUCCEEDED(hr) && V_VT(v.Get()) == VT_BSTR) {
      printf("  %-20s \"%s\"\n", name, Inspect(V_BSTR(v.Get())).text.c_str());
    } else if (SUCCEEDED(hr) && SUCCEEDED(VariantChangeType(v.Get(), v.Get(), 0, VT_I4))) {
      printf("  %-20s %ld\n", name, static_cast<long>(V_I4(v.Get())));
    } else {
      printf("  %-20s (error %s)\n", name, Hex(hr).c_str());
    }
  }
  return 0;
}

// A new object of the class, reached through its IDispatch.
struct LateObject {
  ComPtr<Izqusb> object;
  ComPtr<IDispatch> dispatch;
  HRESULT Create(const char* progId) {
    // The leading :: selects the free function; the plain name would find this member.
    HRESULT hr = ::Create(progId, object.Put());
    if (SUCCEEDED(hr)) hr = object->QueryInterface(IID_IDispatch, dispatch.PutVoid());
    return hr;
  }
};

int Set(const char* progId, const char* name, const char* value) {
  LateObject o;
  HRESULT hr = o.Create(progId);
  if (FAILED(hr)) return 1;
  LateBound late(o.dispatch.Get());
  char* end = nullptr;
  // Base 0 takes the usual prefixes: "0x20" is 32 and "010" is 8.
  long number = strtol(value, &end, 0);
  VARIANT v;
  VariantInit(&v);
  // A number only if strtol used up the whole text, so "12abc" goes out as a string. The test of
  // *value is needed because an empty argument also leaves end at the NUL; it is sent as an empty
  // string, not as 0.
  if (*value && end && *end == '\0') {
    v = Long(number);
  } else {
    V_VT(&v) = VT_BSTR;
    V_BSTR(&v) = SysAllocString(Wide(value).c_str());
  }
  hr = late.Put(name, v);
  VariantClear(&v);
  printf("%s := %s: %s\n", name, value, Hex(hr).c_str());
  return SUCCEEDED(hr) ? 0 : 1;
}

// One late-bound GetImage, Path a variant reference, Data passed as `how` says ("ref" a
// variant reference, "value" a number by value, "refi4" a reference to a number, "missing"
// left out); prints the call's HRESULT, result, path and the bitmap's size and height.
int GetImageLate(const char* progId, short mode, const std::string& how) {
  LateObject o;
  HRESULT hr = o.Create(progId);
  if (FAILED(hr)) return 1;
  LateBound late(o.dispatch.Get());
  VariantHolder pathVar, dataVar, out;
  // The value is printed again at the end: anything but 7 there means that the call wrote through
  // the VT_I4 reference.
  LONG number = 7;
  VARIANT args[3];  // last first: Mode, Data, Path
  V_VT(&args[0]) = VT_I2;
  V_I2(&args[0]) = mode;
  if (how == "ref") {
    V_VT(&args[1]) = VT_BYREF | VT_VARIANT;
    V_VARIANTREF(&args[1]) = dataVar.Get();
  } else if (how == "value") {
    // Passes a copy, so this form cannot change number.
    args[1] = Long(number);
  } else if (how == "refi4") {
    V_VT(&args[1]) = VT_BYREF | VT_I4;
    V_I4REF(&args[1]) = &number;
  } else {
    // Automation's mark for an argument left out. Any word other than the three tested above ends
    // up here, not just "missing".
    V_VT(&args[1]) = VT_ERROR;
    V_ERROR(&args[1]) = DISP_E_PARAMNOTFOUND;
  }
  V_VT(&args[2]) = VT_BYREF | VT_VARIANT;
  V_VARIANTREF(&args[2]) = pathVar.Get();
  hr = late.Call("GetImage", args, 3, out.Get());
  // The outcome is in the printed lines: once the object exists the exit status is 0, even if the
  // call failed.
  printf("hr %s\n", Hex(hr).c_str());
  if (V_VT(out.Get()) == VT_I2) printf("result %d\n", V_I2(out.Get()));
  if (V_VT(pathVar.Get()) == VT_BSTR) printf("path %s\n", Inspect(V_BSTR(pathVar.Get())).text.c_str());
  // Only the "ref" form hands dataVar to the call, so only it can print the size and height.
  if (V_VT(dataVar.Get()) == (VT_ARRAY | VT_UI1)) {
    SAFEARRAY* array = V_ARRAY(dataVar.Get());
    // The elements are single bytes, so the element count is also the size in bytes.
    const unsigned long size = array->rgsabound[0].cElements;
    void* bytes = nullptr;
    SafeArrayAccessData(array, &bytes);
    const auto* dib = static_cast<const unsigned char*>(bytes);
    // Bytes 8 to 11 are the height field of a BITMAPINFOHEADER, low byte first: 00 04 00 00 gives
    // 1024. The top byte is made unsigned before the shift, and the conversion to long brings back
    // the sign: 00 FC FF FF gives -1024.
    const long height = long(dib[8] | dib[9] << 8 | dib[10] << 16 | unsigned(dib[11]) << 24);
    SafeArrayUnaccessData(array);
    printf("bytes %lu\nheight %ld\n", size, height);
  }
  printf("number %ld\n", static_cast<long>(number));
  return 0;
}

int Hold(const char* progId, DWORD ms) {
  ComPtr<Izqusb> o;
  HRESULT hr = Create(progId, o.Put());
  if (FAILED(hr)) return 1;
  LONG enable = 0;
  o->get_Enable(&enable);
  // The reference is held during the sleep and goes when the ComPtr leaves scope on return.
  Sleep(ms);
  return 0;
}

// Polls until `done` says yes or `ms` have passed; returns the milliseconds waited, -1 on
// time-out.
long WaitUntil(DWORD ms, const std::function<bool()>& done) {
  DWORD start = GetTickCount();
  // The condition is tried before the clock is looked at, so it runs at least once, even with ms
  // at 0.
  while (!done()) {
    // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFF00 to 0x00000100
    // it gives 512 ms.
    if (GetTickCount() - start > ms) return -1;
    Sleep(200);
  }
  return long(GetTickCount() - start);
}

int Grab(const char* progId, DWORD ms) {
  ComPtr<Izqusb> o;
  HRESULT hr = Create(progId, o.Put());
  if (FAILED(hr)) {
    printf("cannot create %s: %s\n", progId, Hex(hr).c_str());
    return 1;
  }
  // Ready: a known model, in stand-by (the state that takes an acquisition).
  constexpr LONG kStandBy = 4;
  // Starts at the value the wait below treats as an unknown model.
  short model = 255;
  LONG status = 0;
  long waited = WaitUntil(ms, [&] {
    // StatusFW is read only once the model is known. Its low four bits are compared, so 0x124
    // counts as stand-by just as 4 does.
    return SUCCEEDED(o->get_SensorType(&model)) && model != 255 &&
           SUCCEEDED(o->get_StatusFW(&status)) && (status & 0xF) == kStandBy;
  });
  if (waited < 0) {
    printf("no sensor ready within %lu ms\n", static_cast<unsigned long>(ms));
    return 1;
  }
  LONG width = 0, height = 0;
  Bstr serial;
  o->get_DimX(&width);
  o->get_DimY(&height);
  o->get_SensorSerialNumber(serial.Put());
  printf("sensor ready after %ld ms: model %d, %ld x %ld pixels, serial %s, StatusFW 0x%08lx\n",
         waited, model, static_cast<long>(width), static_cast<long>(height),
         Inspect(serial.Get()).text.c_str(), static_cast<unsigned long>(status));

  o->NoXRayGrab();
  LONG grabbed = 0;
  // A failed read counts as "not yet" and is tried again. The limit starts afresh here, so the
  // command may take about twice ms in all.
  waited = WaitUntil(ms, [&] { return SUCCEEDED(o->get_IsImageGrabbed(&grabbed)) && grabbed != 0; });
  if (waited < 0) {
    printf("no image within %lu ms\n", static_cast<unsigned long>(ms));
    return 1;
  }
  printf("IsImageGrabbed %ld after %ld ms\n", static_cast<long>(grabbed), waited);

  Bstr path;
  VariantHolder data;
  short mode = 1, result = -1;
  o->GetImage(path.Put(), data.Get(), &mode, &result);
  printf("GetImage: result %d, path %s\n", result, Inspect(path.Get()).text.c_str());
  if (V_VT(data.Get()) == (VT_ARRAY | VT_UI1)) {
    SAFEARRAY* bitmap = V_ARRAY(data.Get());
    // The upper bound is inclusive, so the size printed is upper + 1; starting at -1 makes it 0 if
    // the bound cannot be read.
    LONG upper = -1;
    SafeArrayGetUBound(bitmap, 1, &upper);
    const unsigned char* bytes = nullptr;
    SafeArrayAccessData(bitmap, (void**)&bytes);
    // Reads four bytes, low byte first. In a BITMAPINFOHEADER offset 4 is the width, offset 8 the
    // height, and byte 14 the low byte of the bits per pixel.
    auto word = [&](int at) { return long(bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | bytes[at + 3] << 24); };
    printf("bitmap: %ld bytes, %ld x %ld, %d bits per pixel\n", long(upper + 1), word(4),
           word(8), bytes[14]);
    SafeArrayUnaccessData(bitmap);
  }
  // The exit status follows GetImage's own result; if the call never wrote it, the -1 from above
  // gives 1.
  return result == 0 ? 0 : 1;
}

int Fetch(const char* progId, long count) {
  ComPtr<Izqusb> o;
  HRESULT hr = Create(progId, o.Put());
  if (FAILED(hr)) {
    printf("cannot create %s: %s\n", progId, Hex(hr).c_str());
    return 1;
  }
  for (long n = 1; n <= count; ++n) {
    // Reset for each image, so the loop below waits for a fresh answer. Unlike the waits in Grab
    // it has no time limit.
    LONG grabbed = 0;
    while (FAILED(o->get_IsImageGrabbed(&grabbed)) || grabbed == 0) Sleep(50);
    // Declared inside the loop, so the path and bitmap of one image are let go before the wait for
    // the next.
    Bstr path;
    VariantHolder data;
    short mode = 1, result = -1;
    o->GetImage(path.Put(), data.Get(), &mode, &result);
    printf("fetched %ld result %d\n", n, result);
    // Lets a program reading the output through a pipe see each image as soon as it is fetched.
    fflush(stdout);
    // The first nonzero result ends the run, so exit status 0 means that all count images came
    // with result 0; a count of 0 succeeds at once.
    if (result != 0) return 1;
  }
  return 0;
}

int TypeLib(const char* path) {
  ComPtr<ITypeLib> lib;
  // REGKIND_NONE loads the library without registering it, so the path looked up below is one that
  // was registered before.
  HRESULT hr = LoadTypeLibEx(Wide(path).c_str(), REGKIND_NONE, lib.Put());
  if (FAILED(hr)) {
    printf("load failed %s\n", Hex(hr).c_str());
    return 1;
  }
  TLIBATTR* attr = nullptr;
  lib->GetLibAttr(&attr);
  // A GUID in braces takes 38 characters and the NUL, so 40 is enough.
  wchar_t guid[40];
  StringFromGUID2(attr->guid, guid, 40);
  printf("libid %s\nversion %u.%u\nlcid 0x%lx\n", Narrow(guid, wcslen(guid)).c_str(),
         attr->wMajorVerNum, attr->wMinorVerNum, static_cast<unsigned long>(attr->lcid));
  Bstr registered;
  // Looks the library up by the LIBID and version just read from the file, in the neutral language
  // 0.
  hr = QueryPathOfRegTypeLib(attr->guid, attr->wMajorVerNum, attr->wMinorVerNum, 0,
                             registered.Put());
  // An unregistered library prints the error code in place of the path and still gives exit status
  // 0.
  printf("registered %s\n", SUCCEEDED(hr) ? Narrow(registered.Get(), registered.Length()).c_str()
                                          : Hex(hr).c_str());
  // The attributes belong to the library and must be handed back to it, after their last use
  // above.
  lib->ReleaseTLibAttr(attr);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: automation-client check|events|show|set|hold|grab|typelib ...\n");
    return 2;
  }
  // Has to come before any object is created. The single-threaded apartment makes event calls
  // arrive on this thread.
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  std::string command = argv[1];
  // Remains 2, the usage status, for an unknown command or a wrong number of arguments.
  int rc = 2;
  if (command == "check") rc = Check(argv[2]);
  else if (command == "events") rc = Events(argv[2]);
  else if (command == "show") rc = Show(argv[2]);
  else if (command == "set" && argc == 5) rc = Set(argv[2], argv[3], argv[4]);
  else if (command == "getimage" && argc == 5) rc = GetImageLate(argv[2], short(atoi(argv[3])), argv[4]);
  else if (command == "hold" && argc == 4) rc = Hold(argv[2], DWORD(atol(argv[3])));
  else if (command == "grab" && argc == 4) rc = Grab(argv[2], DWORD(atol(argv[3])));
  else if (command == "fetch" && argc == 4) rc = Fetch(argv[2], atol(argv[3]));
  else if (command == "typelib") rc = TypeLib(argv[2]);
  // Each command keeps its interface pointers in locals that are gone when it returns, so none is
  // left when COM shuts down here.
  CoUninitialize();
  return rc;
}
