#include "Accessible.h"

#include <oleacc.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "Handles.h"
#include "WindowText.h"

namespace quorvel::ui {
namespace {

// Only a screen reader asks for accessible objects. Loading oleacc, oleaut32, ole32
// and a COM apartment at start-up for that cost more than half a megabyte and tens of
// milliseconds for every user, so they come with the first request. The DLLs are named
// by their full system path, so that no copy beside the exe is ever loaded.
class TServices {
 public:
  decltype(&CreateStdAccessibleObject) createStdAccessibleObject = nullptr;
  decltype(&LresultFromObject) lresultFromObject = nullptr;
  decltype(&SysAllocStringLen) sysAllocStringLen = nullptr;
  decltype(&CoCreateInstance) coCreateInstance = nullptr;

  TServices() {
    ole32_ = LoadSystemLibrary(L"ole32.dll");
    oleacc_ = LoadSystemLibrary(L"oleacc.dll");
    oleaut32_ = LoadSystemLibrary(L"oleaut32.dll");
    const auto coInitializeEx = ModuleFunction<decltype(&CoInitializeEx)>(ole32_, "CoInitializeEx");
    coUninitialize_ = ModuleFunction<decltype(&CoUninitialize)>(ole32_, "CoUninitialize");
    coCreateInstance = ModuleFunction<decltype(coCreateInstance)>(ole32_, "CoCreateInstance");
    const HRESULT initialized = coInitializeEx && coUninitialize_
                                    ? coInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)
                                    : E_NOTIMPL;
    // A thread already in the multithreaded apartment stays there: COM serves us in it
    // too, and that apartment is not ours to leave.
    com_ = SUCCEEDED(initialized) || initialized == RPC_E_CHANGED_MODE;
    uninitialize_ = SUCCEEDED(initialized);
    createStdAccessibleObject =
        ModuleFunction<decltype(createStdAccessibleObject)>(oleacc_, "CreateStdAccessibleObject");
    lresultFromObject = ModuleFunction<decltype(lresultFromObject)>(oleacc_, "LresultFromObject");
    sysAllocStringLen = ModuleFunction<decltype(sysAllocStringLen)>(oleaut32_, "SysAllocStringLen");
  }
  ~TServices() {
    // COM first: leaving the apartment releases what its stubs still hold of our
    // objects, whose release calls into oleacc. Then the modules, last loaded first.
    if (uninitialize_) coUninitialize_();
    if (oleaut32_) FreeLibrary(oleaut32_);
    if (oleacc_) FreeLibrary(oleacc_);
    if (ole32_) FreeLibrary(ole32_);
  }
  TServices(const TServices&) = delete;
  TServices& operator=(const TServices&) = delete;

  bool Ready() const {
    return com_ && createStdAccessibleObject && lresultFromObject && sysAllocStringLen && coCreateInstance;
  }

 private:
  static HMODULE LoadSystemLibrary(const wchar_t* name) {
    wchar_t path[MAX_PATH];
    const UINT length = GetSystemDirectoryW(path, MAX_PATH);
    if (length == 0 || length + 1 + lstrlenW(name) >= MAX_PATH) return nullptr;
    path[length] = L'\\';
    lstrcpynW(path + length + 1, name, static_cast<int>(MAX_PATH - length - 1));
    return LoadLibraryW(path);
  }

  bool com_ = false;
  bool uninitialize_ = false;
  decltype(&CoUninitialize) coUninitialize_ = nullptr;
  HMODULE ole32_ = nullptr;
  HMODULE oleacc_ = nullptr;
  HMODULE oleaut32_ = nullptr;
};

bool gServicesLoaded = false;

// Loaded on first use, on the window's thread, and kept until the program ends.
const TServices* Services() {
  static const TServices services;
  gServicesLoaded = true;
  return services.Ready() ? &services : nullptr;
}

bool IsSelf(const VARIANT& child) { return child.vt == VT_I4 && child.lVal == CHILDID_SELF; }

class TAccessible;

// Every object handed out, so that a window going away can disconnect its own: a
// reader may hold one long after, and the handle value may then name another window.
// Readers in the multithreaded apartment call from COM's threads.
SRWLOCK gObjectsLock = SRWLOCK_INIT;
std::vector<TAccessible*> gObjects;

// The lock as a scope: std::mutex would add 7.5 KB of the threads library to the exe.
class TObjectsLock {
 public:
  TObjectsLock() { AcquireSRWLockExclusive(&gObjectsLock); }
  ~TObjectsLock() { ReleaseSRWLockExclusive(&gObjectsLock); }
  TObjectsLock(const TObjectsLock&) = delete;
  TObjectsLock& operator=(const TObjectsLock&) = delete;
};

// The standard object of a window with our role and our name; everything else is the
// standard object's answer. Only the window itself is ours: its children (the radio
// buttons in the group box) keep their own objects. It is one COM object: its window
// and child enumeration interfaces are its own, forwarded, so that each leads back to
// it, and late-bound clients get our role and name too.
class TAccessible final : public IAccessible, public IOleWindow, public IEnumVARIANT {
 public:
  TAccessible(HWND hwnd, IAccessible* standard, LONG role) : hwnd_(hwnd), standard_(standard), role_(role) {
    if (FAILED(standard_->QueryInterface(__uuidof(IEnumVARIANT), reinterpret_cast<void**>(&children_))))
      children_ = nullptr;
    const TObjectsLock lock;
    gObjects.push_back(this);
  }

  static void Disconnect(HWND hwnd) {
    const TObjectsLock lock;
    for (TAccessible* object : gObjects)
      if (object->hwnd_ == hwnd) object->connected_ = false;
  }

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (iid == __uuidof(IUnknown) || iid == __uuidof(IDispatch) || iid == __uuidof(IAccessible))
      *object = static_cast<IAccessible*>(this);
    else if (iid == __uuidof(IOleWindow))
      *object = static_cast<IOleWindow*>(this);
    else if (iid == __uuidof(IEnumVARIANT) && children_)
      *object = static_cast<IEnumVARIANT*>(this);
    else
      return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&references_)); }
  ULONG STDMETHODCALLTYPE Release() override {
    const LONG left = InterlockedDecrement(&references_);
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }

  // IDispatch: the standard object's type information, and our answers to the two
  // properties that are ours.
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    return Forward([&] { return standard_->GetTypeInfoCount(count); });
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID locale, ITypeInfo** info) override {
    return Forward([&] { return standard_->GetTypeInfo(index, locale, info); });
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID locale,
                                          DISPID* ids) override {
    return Forward([&] { return standard_->GetIDsOfNames(iid, names, count, locale, ids); });
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID iid, LCID locale, WORD flags, DISPPARAMS* params,
                                   VARIANT* result, EXCEPINFO* exception, UINT* argument) override {
    if (!connected_) return RPC_E_DISCONNECTED;
    VARIANT child{};
    if ((id == DISPID_ACC_ROLE || id == DISPID_ACC_NAME) && (flags & DISPATCH_PROPERTYGET) && result &&
        ChildArgument(params, child) && IsSelf(child)) {
      if (id == DISPID_ACC_ROLE) return get_accRole(child, result);
      BSTR name = nullptr;
      const HRESULT hr = get_accName(child, &name);
      if (FAILED(hr)) return hr;
      result->vt = VT_BSTR;
      result->bstrVal = name;
      return S_OK;
    }
    return standard_->Invoke(id, iid, locale, flags, params, result, exception, argument);
  }

  // IAccessible: ours
  HRESULT STDMETHODCALLTYPE get_accRole(VARIANT child, VARIANT* role) override {
    if (!connected_) return RPC_E_DISCONNECTED;
    if (!IsSelf(child)) return standard_->get_accRole(child, role);
    if (!role) return E_POINTER;
    role->vt = VT_I4;
    role->lVal = role_;
    return S_OK;
  }
  // The window text, as the standard object would give it, but never a neighbour's
  // label for a window without text.
  HRESULT STDMETHODCALLTYPE get_accName(VARIANT child, BSTR* name) override {
    if (!connected_) return RPC_E_DISCONNECTED;
    if (!IsSelf(child)) return standard_->get_accName(child, name);
    if (!name) return E_POINTER;
    const std::wstring text = WindowText(hwnd_);
    *name = text.empty() ? nullptr : Services()->sysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    if (!text.empty() && !*name) return E_OUTOFMEMORY;
    return text.empty() ? S_FALSE : S_OK;
  }

  // IAccessible: the standard object's
  HRESULT STDMETHODCALLTYPE get_accParent(IDispatch** parent) override {
    return Forward([&] { return standard_->get_accParent(parent); });
  }
  HRESULT STDMETHODCALLTYPE get_accChildCount(LONG* count) override {
    return Forward([&] { return standard_->get_accChildCount(count); });
  }
  HRESULT STDMETHODCALLTYPE get_accChild(VARIANT child, IDispatch** object) override {
    return Forward([&] { return standard_->get_accChild(child, object); });
  }
  HRESULT STDMETHODCALLTYPE get_accValue(VARIANT child, BSTR* value) override {
    return Forward([&] { return standard_->get_accValue(child, value); });
  }
  HRESULT STDMETHODCALLTYPE get_accDescription(VARIANT child, BSTR* text) override {
    return Forward([&] { return standard_->get_accDescription(child, text); });
  }
  HRESULT STDMETHODCALLTYPE get_accState(VARIANT child, VARIANT* state) override {
    return Forward([&] { return standard_->get_accState(child, state); });
  }
  HRESULT STDMETHODCALLTYPE get_accHelp(VARIANT child, BSTR* help) override {
    return Forward([&] { return standard_->get_accHelp(child, help); });
  }
  HRESULT STDMETHODCALLTYPE get_accHelpTopic(BSTR* file, VARIANT child, LONG* topic) override {
    return Forward([&] { return standard_->get_accHelpTopic(file, child, topic); });
  }
  HRESULT STDMETHODCALLTYPE get_accKeyboardShortcut(VARIANT child, BSTR* shortcut) override {
    return Forward([&] { return standard_->get_accKeyboardShortcut(child, shortcut); });
  }
  HRESULT STDMETHODCALLTYPE get_accFocus(VARIANT* child) override {
    return Forward([&] { return standard_->get_accFocus(child); });
  }
  HRESULT STDMETHODCALLTYPE get_accSelection(VARIANT* children) override {
    return Forward([&] { return standard_->get_accSelection(children); });
  }
  HRESULT STDMETHODCALLTYPE get_accDefaultAction(VARIANT child, BSTR* action) override {
    return Forward([&] { return standard_->get_accDefaultAction(child, action); });
  }
  HRESULT STDMETHODCALLTYPE accSelect(LONG flags, VARIANT child) override {
    return Forward([&] { return standard_->accSelect(flags, child); });
  }
  HRESULT STDMETHODCALLTYPE accLocation(LONG* left, LONG* top, LONG* width, LONG* height, VARIANT child) override {
    return Forward([&] { return standard_->accLocation(left, top, width, height, child); });
  }
  HRESULT STDMETHODCALLTYPE accNavigate(LONG direction, VARIANT start, VARIANT* end) override {
    return Forward([&] { return standard_->accNavigate(direction, start, end); });
  }
  HRESULT STDMETHODCALLTYPE accHitTest(LONG x, LONG y, VARIANT* child) override {
    return Forward([&] { return standard_->accHitTest(x, y, child); });
  }
  HRESULT STDMETHODCALLTYPE accDoDefaultAction(VARIANT child) override {
    return Forward([&] { return standard_->accDoDefaultAction(child); });
  }
  HRESULT STDMETHODCALLTYPE put_accName(VARIANT child, BSTR name) override {
    return Forward([&] { return standard_->put_accName(child, name); });
  }
  HRESULT STDMETHODCALLTYPE put_accValue(VARIANT child, BSTR value) override {
    return Forward([&] { return standard_->put_accValue(child, value); });
  }

  // IOleWindow
  HRESULT STDMETHODCALLTYPE GetWindow(HWND* hwnd) override {
    if (!connected_) return RPC_E_DISCONNECTED;
    if (!hwnd) return E_POINTER;
    *hwnd = hwnd_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }

  // IEnumVARIANT: the standard object's children. A copy is ours as well.
  HRESULT STDMETHODCALLTYPE Next(ULONG count, VARIANT* items, ULONG* fetched) override {
    return Forward([&] { return children_->Next(count, items, fetched); });
  }
  HRESULT STDMETHODCALLTYPE Skip(ULONG count) override { return Forward([&] { return children_->Skip(count); }); }
  HRESULT STDMETHODCALLTYPE Reset() override { return Forward([&] { return children_->Reset(); }); }
  HRESULT STDMETHODCALLTYPE Clone(IEnumVARIANT** copy) override {
    if (!connected_) return RPC_E_DISCONNECTED;
    if (!copy) return E_POINTER;
    *copy = nullptr;
    IEnumVARIANT* children = nullptr;
    if (const HRESULT hr = children_->Clone(&children); FAILED(hr)) return hr;
    IAccessible* standard = nullptr;
    const HRESULT hr = children->QueryInterface(__uuidof(IAccessible), reinterpret_cast<void**>(&standard));
    children->Release();
    if (FAILED(hr)) return hr;
    auto* object = new TAccessible(hwnd_, standard, role_);
    if (!object->children_) {
      object->Release();
      return E_UNEXPECTED;
    }
    *copy = static_cast<IEnumVARIANT*>(object);
    return S_OK;
  }

 private:
  ~TAccessible() {
    {
      const TObjectsLock lock;
      gObjects.erase(std::find(gObjects.begin(), gObjects.end(), this));
    }
    if (children_) children_->Release();
    standard_->Release();
  }

  // The system's proxies answer so once their window is gone.
  template <typename Call>
  HRESULT Forward(Call call) {
    return connected_ ? call() : RPC_E_DISCONNECTED;
  }

  // The child a property is asked for: none given (or left out) is the object itself.
  static bool ChildArgument(const DISPPARAMS* params, VARIANT& child) {
    child.vt = VT_I4;
    child.lVal = CHILDID_SELF;
    if (!params || params->cNamedArgs != 0 || params->cArgs > 1) return false;
    if (params->cArgs == 0) return true;
    const VARIANT* given = &params->rgvarg[0];
    if (given->vt == (VT_BYREF | VT_VARIANT) && given->pvarVal) given = given->pvarVal;
    switch (given->vt) {
      case VT_ERROR: return given->scode == DISP_E_PARAMNOTFOUND;
      case VT_EMPTY: return true;
      case VT_I4: case VT_INT: child.lVal = given->lVal; return true;
      case VT_I2: child.lVal = given->iVal; return true;
      default: return false;
    }
  }

  LONG references_ = 1;
  const HWND hwnd_;
  std::atomic<bool> connected_ = true;
  IAccessible* standard_;               // owned: one reference
  IEnumVARIANT* children_ = nullptr;    // owned, when the standard object enumerates
  const LONG role_;
};

// UI Automation's live-region setting, for screen readers that reach the window
// through the MSAA proxy (Windows 8 and later): the value Polite.
constexpr GUID kLiveSettingProperty{0xc12bcd8e, 0x2a8e, 0x4950, {0x8a, 0xe7, 0x36, 0x25, 0x11, 0x1d, 0x58, 0xeb}};
constexpr LONG kLivePolite = 1;
constexpr DWORD kLiveRegionChanged = 0x8019;  // EVENT_OBJECT_LIVEREGIONCHANGED, Windows 8

// Spelt out: the import library of oleacc and libuuid both define the usual names.
constexpr GUID kAccPropServicesClass{0xb5f8350b, 0x0548, 0x48b1, {0xa6, 0xee, 0x88, 0xbd, 0x00, 0xb4, 0xa5, 0xe7}};
constexpr GUID kAccPropServicesInterface{0x6e26e776, 0x04f0, 0x495d, {0x80, 0xe4, 0x33, 0x30, 0x35, 0x2e, 0x31, 0x69}};

IAccPropServices* PropServices() {
  const TServices* loaded = Services();
  IAccPropServices* services = nullptr;
  if (!loaded || FAILED(loaded->coCreateInstance(kAccPropServicesClass, nullptr, CLSCTX_INPROC_SERVER,
                                                 kAccPropServicesInterface, reinterpret_cast<void**>(&services))))
    return nullptr;
  return services;
}

// The windows marked as live regions, so that only they are unmarked.
std::vector<HWND> gLiveWindows;

// Windows before 8 and Wine have no such annotation; the events still tell readers.
void MarkLiveText(HWND hwnd) {
  if (std::find(gLiveWindows.begin(), gLiveWindows.end(), hwnd) == gLiveWindows.end()) gLiveWindows.push_back(hwnd);
  if (IAccPropServices* services = PropServices()) {
    VARIANT polite{};
    polite.vt = VT_I4;
    polite.lVal = kLivePolite;
    services->SetHwndProp(hwnd, static_cast<DWORD>(OBJID_CLIENT), CHILDID_SELF, kLiveSettingProperty, polite);
    services->Release();
  }
}

}  // namespace

LRESULT AccessibleObject(HWND hwnd, WPARAM wParam, LPARAM lParam, LONG role, TLiveText live) {
  if (static_cast<LONG>(lParam) != OBJID_CLIENT) return DefWindowProcW(hwnd, WM_GETOBJECT, wParam, lParam);
  const TServices* services = Services();
  IAccessible* standard = nullptr;
  if (!services || FAILED(services->createStdAccessibleObject(hwnd, OBJID_CLIENT, __uuidof(IAccessible),
                                                              reinterpret_cast<void**>(&standard))))
    return DefWindowProcW(hwnd, WM_GETOBJECT, wParam, lParam);
  // Before the reader sees the object, so that it knows to speak the text's changes.
  if (live == TLiveText::Yes) MarkLiveText(hwnd);
  auto* object = new TAccessible(hwnd, standard, role);
  const LRESULT result = services->lresultFromObject(__uuidof(IAccessible), wParam, static_cast<IAccessible*>(object));
  object->Release();  // the result holds its own reference
  return result;
}

void ForgetAccessible(HWND hwnd) {
  if (!gServicesLoaded) return;  // no reader ever asked: nothing was handed out
  TAccessible::Disconnect(hwnd);
  const auto live = std::find(gLiveWindows.begin(), gLiveWindows.end(), hwnd);
  if (live == gLiveWindows.end()) return;
  gLiveWindows.erase(live);
  if (IAccPropServices* services = PropServices()) {
    services->ClearHwndProps(hwnd, static_cast<DWORD>(OBJID_CLIENT), CHILDID_SELF, &kLiveSettingProperty, 1);
    services->Release();
  }
}

void NotifyTextChanged(HWND hwnd) {
  NotifyWinEvent(EVENT_OBJECT_NAMECHANGE, hwnd, OBJID_CLIENT, CHILDID_SELF);
  NotifyWinEvent(kLiveRegionChanged, hwnd, OBJID_CLIENT, CHILDID_SELF);
}

}  // namespace quorvel::ui
