#include "app/window.h"

#include "app/desktop.h"
#include "app/web_view.h"

namespace qm {

struct Window::Task {
    Window* window;
    std::shared_ptr<std::atomic<bool>> looping;
    std::function<void(Window&)> work;
};

Window::Window() : Window(webviewFunctions()) {}

Window::Window(const WebviewFunctions& library)
    : webview_(library),
      view_(webview_.create(0, nullptr)),
      looping_(std::make_shared<std::atomic<bool>>(false)) {
    if (view_ == nullptr) throw NoWindow();
    holdToPage(webview_, view_);
}

Window::~Window() {
    close();
    looping_->store(false);
    // The library runs queued work (answers it was handed, among them) while it destroys the
    // window, some of it on parts already gone; running it first, while everything is whole,
    // keeps that from happening. Nothing new can be queued by us once closed.
    drainWindowEvents();
    webview_.destroy(view_);
}

void Window::close() {
    const std::lock_guard guard(handing_);
    closed_ = true;
}

void Window::setTitle(const std::string& title) { webview_.setTitle(view_, title.c_str()); }

void Window::setSize(int width, int height, webview_hint_t hint) {
    webview_.setSize(view_, width, height, hint);
}

void Window::bind(const std::string& name, void (*fn)(const char*, const char*, void*), void* arg) {
    webview_.bind(view_, name.c_str(), fn, arg);
}

void Window::setHtml(const std::string& html) { webview_.setHtml(view_, html.c_str()); }

void Window::run() {
    looping_->store(true);
    webview_.run(view_);
    looping_->store(false);
    close();
}

void Window::terminate() { webview_.terminate(view_); }

void Window::answer(const std::string& id, const std::string& json) {
    const std::lock_guard guard(handing_);
    if (closed_) return;
    webview_.answer(view_, id.c_str(), 0, json.c_str());
}

void Window::runTask(webview_t, void* argument) {
    const std::unique_ptr<Task> task(static_cast<Task*>(argument));
    if (!task->looping->load()) return;
    try {
        task->work(*task->window);
    } catch (...) {
        // A delivery that fails is dropped; the window's thread goes on.
    }
}

void Window::dispatch(std::function<void(Window&)> task) {
    auto owned = std::make_unique<Task>(Task{this, looping_, std::move(task)});
    const std::lock_guard guard(handing_);
    if (closed_) return;
    if (webview_.dispatch(view_, &Window::runTask, owned.get()) == WEBVIEW_ERROR_OK) {
        owned.release();  // the queued work owns it now
    }
}

void Window::eval(const std::string& script) { webview_.eval(view_, script.c_str()); }

void* Window::nativeHandle() const { return webview_.getWindow(view_); }

}  // namespace qm
