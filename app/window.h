// The one window: the webview library's window with the page in it.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "app/webview.h"

namespace qm {

// The library could not make the window (on Windows: no WebView2 runtime).
class NoWindow : public std::runtime_error {
public:
    NoWindow() : std::runtime_error("the window could not be made") {}
};

class Window {
public:
    // Makes and shows the window, with debugging off and no parent. Throws NoWebviewLibrary when
    // the library cannot be loaded, NoWindow when it cannot make the window.
    Window();
    // The same through the given functions of the library (tests hand in their own).
    explicit Window(const WebviewFunctions& library);
    // Closes (see run), runs what the library still has queued for the window's thread while the
    // web view is whole (none of it reaches the page any more), then destroys the window.
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    void setTitle(const std::string& title);
    void setSize(int width, int height, webview_hint_t hint);
    void bind(const std::string& name, void (*fn)(const char* id, const char* req, void* arg),
              void* arg);
    void setHtml(const std::string& html);
    // Runs the message loop until the user closes the window. From then on the window is closed:
    // answers and dispatched work are refused before they reach the library.
    void run();
    // Ends the message loop, as closing the window does.
    void terminate();

    // Any thread: answers one page call; nothing once the window is closed.
    void answer(const std::string& id, const std::string& json);
    // Any thread: runs task on the window's thread while the loop still runs; else never, and
    // once the window is closed the task does not even reach the library.
    void dispatch(std::function<void(Window&)> task);
    // Window's thread only.
    void eval(const std::string& script);
    // The native window (GtkWindow* or HWND), or null.
    void* nativeHandle() const;

private:
    struct Task;
    static void runTask(webview_t view, void* argument);
    // Refuses every later answer and task; returns once none is being handed to the library.
    void close();

    const WebviewFunctions& webview_;
    webview_t view_;
    // Shared with tasks still queued, which may run while the window is being taken down.
    std::shared_ptr<std::atomic<bool>> looping_;
    // Held while an answer or a task is handed to the library, so that closing cannot slip
    // between the check and the hand-over.
    std::mutex handing_;
    bool closed_ = false;
};

}  // namespace qm
