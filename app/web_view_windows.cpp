// The WebView2 view the webview library makes, kept on its page (see web_view.h).
//
// The library hands out its ICoreWebView2Controller. The few WebView2 calls made here go through
// each method's place in its interface's table, as WebView2.idl orders them (IUnknown's three
// first), so that nothing of the WebView2 SDK is needed; the handlers WebView2 calls back are
// the smallest COM objects: IUnknown, then Invoke(sender, args).
#include <windows.h>
#include <unknwn.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "app/web_view.h"

namespace qm {

namespace {

// ICoreWebView2Controller::get_CoreWebView2.
constexpr std::size_t kGetCoreWebView2 = 25;
// ICoreWebView2Controller4::put_AllowExternalDrop (after Controller's 23, Controller2's 2 and
// Controller3's 8 methods).
constexpr std::size_t kPutAllowExternalDrop = 37;
// ICoreWebView2::add_NavigationStarting and ::add_NewWindowRequested.
constexpr std::size_t kAddNavigationStarting = 7;
constexpr std::size_t kAddNewWindowRequested = 44;
// ICoreWebView2NavigationStartingEventArgs::put_Cancel.
constexpr std::size_t kPutCancel = 8;
// ICoreWebView2NewWindowRequestedEventArgs::put_Handled.
constexpr std::size_t kPutHandled = 6;

constexpr IID kController4{0x97d418d5, 0xa426, 0x4e49,
                           {0xa1, 0x51, 0xe1, 0xa1, 0x0f, 0x32, 0x7d, 0x9e}};
constexpr IID kNavigationStartingHandler{0x9adbe429, 0xf36d, 0x432b,
                                         {0x9d, 0xdc, 0xf8, 0x88, 0x1f, 0xbd, 0x76, 0xe3}};
constexpr IID kNewWindowRequestedHandler{0xd4c185fe, 0xc81c, 0x4989,
                                         {0x97, 0xaf, 0x2d, 0x3f, 0xa7, 0xab, 0x56, 0x51}};

// WebView2's EventRegistrationToken.
struct Token {
    std::int64_t value;
};

// Calls the method in the given slot of a COM object's table.
template <typename... Arguments>
HRESULT call(void* object, std::size_t slot, Arguments... arguments) {
    using Method = HRESULT(STDMETHODCALLTYPE*)(void*, Arguments...);
    return (*static_cast<Method**>(object))[slot](object, arguments...);
}

// An event handler: IUnknown, then Invoke in the fourth slot, which hands the event's arguments
// to act.
template <class Act>
class Handler final : public IUnknown {
public:
    Handler(const IID& kind, Act act) : kind_(kind), act_(std::move(act)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID asked, void** object) override {
        if (object == nullptr) return E_POINTER;
        if (!IsEqualIID(asked, IID_IUnknown) && !IsEqualIID(asked, kind_)) {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        *object = this;
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++count_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --count_;
        if (left == 0) delete this;
        return left;
    }
    virtual HRESULT STDMETHODCALLTYPE Invoke(void* /*sender*/, void* arguments) {
        if (arguments != nullptr) act_(arguments);
        return S_OK;
    }

private:
    const IID kind_;
    Act act_;
    std::atomic<ULONG> count_{1};
};

// Adds a handler through the ICoreWebView2 method in slot; WebView2 keeps its own reference.
template <class Act>
bool addHandler(void* webView, std::size_t slot, const IID& kind, Act act) {
    auto* handler = new Handler<Act>(kind, std::move(act));
    Token token{};
    const HRESULT added = call(webView, slot, static_cast<IUnknown*>(handler), &token);
    handler->Release();
    return SUCCEEDED(added);
}

// The first navigation is the page, which the library gives as text. What address WebView2
// reports for a page given as text is not documented, so none is relied on: the library starts
// no navigation of its own before the page, and the first is let through, every later one is
// cancelled (a link, a form, a reload, a file or link dropped on an older runtime).
class FirstOnly {
public:
    void operator()(void* arguments) {
        if (!pageShown_) {
            pageShown_ = true;
            return;
        }
        call(arguments, kPutCancel, TRUE);
    }

private:
    bool pageShown_ = false;
};

// Handled, with no window given: window.open answers null and nothing opens.
void refuseWindow(void* arguments) { call(arguments, kPutHandled, TRUE); }

// A runtime too old to know the setting is left as it is.
void refuseDrops(void* controller) {
    void* newer = nullptr;
    if (FAILED(static_cast<IUnknown*>(controller)->QueryInterface(kController4, &newer)) ||
        newer == nullptr) {
        return;
    }
    call(newer, kPutAllowExternalDrop, FALSE);
    static_cast<IUnknown*>(newer)->Release();
}

}  // namespace

bool holdControllerToPage(void* controller) {
    if (controller == nullptr) return false;
    void* webView = nullptr;
    if (FAILED(call(controller, kGetCoreWebView2, &webView)) || webView == nullptr) return false;
    const bool navigations =
        addHandler(webView, kAddNavigationStarting, kNavigationStartingHandler, FirstOnly{});
    const bool windows =
        addHandler(webView, kAddNewWindowRequested, kNewWindowRequestedHandler, &refuseWindow);
    static_cast<IUnknown*>(webView)->Release();
    refuseDrops(controller);
    return navigations && windows;
}

void holdToPage(const WebviewFunctions& library, webview_t view) {
    if (library.nativeHandle == nullptr) return;
    holdControllerToPage(library.nativeHandle(view, WEBVIEW_NATIVE_HANDLE_KIND_BROWSER_CONTROLLER));
}

}  // namespace qm
