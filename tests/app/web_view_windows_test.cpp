// The WebView2 view kept on its page, against stand-in WebView2 objects (Wine has no WebView2).
// Each stand-in is a COM object whose table answers in the slots WebView2.idl gives the methods
// the program may call, numbered here on their own, and notes a call to any other slot; the
// handlers the program adds are called back through their own tables, as WebView2 calls them.
#include "app/web_view.h"
#include "app/window.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace qm {
namespace {

using Slot = void (*)();

// IIDs, from WebView2.idl.
constexpr IID kControllerIid{0x4d00c0d1, 0x9434, 0x4eb6,
                             {0x80, 0x78, 0x86, 0x97, 0xa5, 0x60, 0x33, 0x4f}};
constexpr IID kController4Iid{0x97d418d5, 0xa426, 0x4e49,
                              {0xa1, 0x51, 0xe1, 0xa1, 0x0f, 0x32, 0x7d, 0x9e}};
constexpr IID kNavigationStartingHandlerIid{0x9adbe429, 0xf36d, 0x432b,
                                            {0x9d, 0xdc, 0xf8, 0x88, 0x1f, 0xbd, 0x76, 0xe3}};
constexpr IID kNewWindowRequestedHandlerIid{0xd4c185fe, 0xc81c, 0x4989,
                                            {0x97, 0xaf, 0x2d, 0x3f, 0xa7, 0xab, 0x56, 0x51}};

// Every stand-in begins with its table, as a COM object does.
struct Object {
    explicit Object(const Slot* methods) : table(methods) {}
    const Slot* table;
    ULONG references = 1;
};

// Calls to slots the program has no business calling: which object, which slot.
std::vector<std::pair<const void*, std::size_t>> strayCalls;

template <std::size_t Index>
HRESULT STDMETHODCALLTYPE stray(void* self) {
    strayCalls.emplace_back(self, Index);
    return E_NOTIMPL;
}

template <std::size_t... Indices>
constexpr std::array<Slot, sizeof...(Indices)> strayTable(std::index_sequence<Indices...>) {
    return {reinterpret_cast<Slot>(&stray<Indices>)...};
}

template <std::size_t Size>
std::array<Slot, Size> tableOf(std::initializer_list<std::pair<std::size_t, Slot>> methods) {
    std::array<Slot, Size> table = strayTable(std::make_index_sequence<Size>());
    for (const auto& [index, method] : methods) table[index] = method;
    return table;
}

template <typename Function>
Slot slot(Function* function) {
    return reinterpret_cast<Slot>(function);
}

ULONG STDMETHODCALLTYPE addRef(Object* self) { return ++self->references; }
ULONG STDMETHODCALLTYPE release(Object* self) { return --self->references; }

struct Token {
    std::int64_t value;
};

// ICoreWebView2: records the handlers it is given, holding a reference to each.
struct WebView : Object {
    using Object::Object;
    IUnknown* navigationStarting = nullptr;
    IUnknown* newWindowRequested = nullptr;
};

HRESULT STDMETHODCALLTYPE addNavigationStarting(WebView* self, IUnknown* handler, Token* token) {
    handler->AddRef();
    self->navigationStarting = handler;
    token->value = 1;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE addNewWindowRequested(WebView* self, IUnknown* handler, Token* token) {
    handler->AddRef();
    self->newWindowRequested = handler;
    token->value = 2;
    return S_OK;
}

const auto webViewTable = tableOf<46>({{1, slot(&addRef)},
                                       {2, slot(&release)},
                                       {7, slot(&addNavigationStarting)},
                                       {44, slot(&addNewWindowRequested)}});

// ICoreWebView2Controller, and ICoreWebView2Controller4 when the runtime is new enough.
struct Controller : Object {
    using Object::Object;
    bool newerRuntime = true;
    WebView* webView = nullptr;
    std::optional<BOOL> allowExternalDrop;
};

HRESULT STDMETHODCALLTYPE controllerQuery(Controller* self, REFIID asked, void** object) {
    if (IsEqualIID(asked, IID_IUnknown) || IsEqualIID(asked, kControllerIid) ||
        (self->newerRuntime && IsEqualIID(asked, kController4Iid))) {
        ++self->references;
        *object = self;
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

HRESULT STDMETHODCALLTYPE getCoreWebView2(Controller* self, WebView** webView) {
    ++self->webView->references;
    *webView = self->webView;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE putAllowExternalDrop(Controller* self, BOOL allow) {
    self->allowExternalDrop = allow;
    return S_OK;
}

const auto controllerTable = tableOf<38>({{0, slot(&controllerQuery)},
                                          {1, slot(&addRef)},
                                          {2, slot(&release)},
                                          {25, slot(&getCoreWebView2)},
                                          {37, slot(&putAllowExternalDrop)}});

// The arguments of NavigationStarting and NewWindowRequested.
struct Arguments : Object {
    using Object::Object;
    std::optional<BOOL> set;
};

HRESULT STDMETHODCALLTYPE putFlag(Arguments* self, BOOL value) {
    self->set = value;
    return S_OK;
}

const auto navigationArgumentsTable = tableOf<10>({{8, slot(&putFlag)}});     // put_Cancel
const auto newWindowArgumentsTable = tableOf<11>({{6, slot(&putFlag)}});      // put_Handled

// Calls a handler's Invoke, the fourth slot of its table, as WebView2 does.
void invoke(IUnknown* handler, WebView& sender, Arguments& arguments) {
    using Invoke = HRESULT(STDMETHODCALLTYPE*)(IUnknown*, void*, void*);
    const HRESULT result = (*reinterpret_cast<Invoke**>(handler))[3](handler, &sender, &arguments);
    EXPECT_EQ(result, S_OK);
}

class WebViewOnItsPage : public testing::Test {
protected:
    void SetUp() override {
        strayCalls.clear();
        controller.webView = &webView;
    }

    // The handlers answer for their own interface and IUnknown only; the one reference left is
    // WebView2's, and letting it go ends them.
    void TearDown() override {
        for (auto [handler, iid] : {std::pair{webView.navigationStarting, kNavigationStartingHandlerIid},
                                    std::pair{webView.newWindowRequested, kNewWindowRequestedHandlerIid}}) {
            if (handler == nullptr) continue;
            void* asked = nullptr;
            EXPECT_EQ(handler->QueryInterface(iid, &asked), S_OK);
            EXPECT_EQ(asked, handler);
            EXPECT_EQ(handler->QueryInterface(IID_IUnknown, &asked), S_OK);
            EXPECT_EQ(handler->QueryInterface(kControllerIid, &asked), E_NOINTERFACE);
            EXPECT_EQ(asked, nullptr);
            EXPECT_EQ(handler->Release(), 2u);
            EXPECT_EQ(handler->Release(), 1u);
            EXPECT_EQ(handler->Release(), 0u);
        }
        EXPECT_TRUE(strayCalls.empty()) << strayCalls.size() << " calls to other slots, the first "
                                        << (strayCalls.empty() ? 0 : strayCalls.front().second);
        EXPECT_EQ(controller.references, 1u);
        EXPECT_EQ(webView.references, 1u);
    }

    WebView webView{webViewTable.data()};
    Controller controller{controllerTable.data()};
};

TEST_F(WebViewOnItsPage, ThePageLoadsAndEveryNavigationAfterItIsCancelled) {
    ASSERT_TRUE(holdControllerToPage(&controller));
    ASSERT_NE(webView.navigationStarting, nullptr);

    Arguments page{navigationArgumentsTable.data()};
    invoke(webView.navigationStarting, webView, page);
    EXPECT_FALSE(page.set.has_value()) << "the page itself was cancelled";

    for (int attempt = 0; attempt < 3; ++attempt) {
        Arguments elsewhere{navigationArgumentsTable.data()};
        invoke(webView.navigationStarting, webView, elsewhere);
        EXPECT_EQ(elsewhere.set, std::optional<BOOL>(TRUE)) << "navigation " << attempt + 2;
    }
}

TEST_F(WebViewOnItsPage, NewWindowsAreHandledWithNoWindow) {
    ASSERT_TRUE(holdControllerToPage(&controller));
    ASSERT_NE(webView.newWindowRequested, nullptr);
    Arguments request{newWindowArgumentsTable.data()};
    invoke(webView.newWindowRequested, webView, request);
    EXPECT_EQ(request.set, std::optional<BOOL>(TRUE));
}

TEST_F(WebViewOnItsPage, DropsFromOutsideAreRefused) {
    ASSERT_TRUE(holdControllerToPage(&controller));
    EXPECT_EQ(controller.allowExternalDrop, std::optional<BOOL>(FALSE));
}

TEST_F(WebViewOnItsPage, AnOlderRuntimeStillRefusesNavigations) {
    controller.newerRuntime = false;
    ASSERT_TRUE(holdControllerToPage(&controller));
    EXPECT_FALSE(controller.allowExternalDrop.has_value());
    ASSERT_NE(webView.navigationStarting, nullptr);
    ASSERT_NE(webView.newWindowRequested, nullptr);
}

// The window asks the library for its browser controller as soon as the view is made.
Controller* handedOut = nullptr;
int askedKind = -1;
int view = 0;

webview_t create(int, void*) { return &view; }
webview_error_t destroy(webview_t) { return WEBVIEW_ERROR_OK; }
void* nativeHandle(webview_t w, webview_native_handle_kind_t kind) {
    askedKind = kind;
    return w == &view ? handedOut : nullptr;
}

TEST_F(WebViewOnItsPage, TheWindowHoldsItsViewToThePage) {
    handedOut = &controller;
    WebviewFunctions library{};
    library.create = &create;
    library.destroy = &destroy;
    library.nativeHandle = &nativeHandle;
    { Window window(library); }
    EXPECT_EQ(askedKind, 2);  // WEBVIEW_NATIVE_HANDLE_KIND_BROWSER_CONTROLLER
    EXPECT_NE(webView.navigationStarting, nullptr);
    EXPECT_NE(webView.newWindowRequested, nullptr);
    EXPECT_EQ(controller.allowExternalDrop, std::optional<BOOL>(FALSE));
}

}  // namespace
}  // namespace qm
