// Closing the window: answers and tasks handed over after the loop has ended never reach the
// library, and (on Windows) what the library had queued before runs while the view is whole.
// The library is a stand-in that queues its work as the real one does: on Windows as messages
// to a message-only window of its own, which its teardown empties after letting go of the view.
#include "app/window.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

namespace qm {
namespace {

using namespace std::chrono_literals;

// What reached the stand-in library, and how its teardown found its queue.
struct Library {
    std::atomic<int> answers{0};
    std::atomic<int> dispatches{0};
    std::atomic<int> ranWhileWhole{0};
    std::atomic<int> ranAfterDestroy{0};
    std::atomic<bool> destroyed{false};
    std::function<void()> duringRun;
    // Work not yet run: on Windows the thread's message queue holds it instead.
    std::vector<std::function<void()>> queued;
    std::mutex queueLock;
} library;

int view = 0;  // the stand-in's handle: only its address is used

#ifdef _WIN32
HWND messageWindow = nullptr;

LRESULT CALLBACK onMessage(HWND window, UINT message, WPARAM wide, LPARAM wordy) {
    if (message != WM_APP) return DefWindowProcW(window, message, wide, wordy);
    auto* work = reinterpret_cast<std::function<void()>*>(wordy);
    (*work)();
    delete work;
    return 0;
}

void makeMessageWindow() {
    WNDCLASSEXW kind{};
    kind.cbSize = sizeof kind;
    kind.lpfnWndProc = &onMessage;
    kind.hInstance = GetModuleHandleW(nullptr);
    kind.lpszClassName = L"stand-in library";
    RegisterClassExW(&kind);
    messageWindow = CreateWindowExW(0, kind.lpszClassName, nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE,
                                    nullptr, kind.hInstance, nullptr);
}
#endif

// Work the library queues for the window's thread; it notes whether the view was still whole.
void enqueue(std::function<void()> work) {
    auto noted = [work = std::move(work)] {
        ++(library.destroyed ? library.ranAfterDestroy : library.ranWhileWhole);
        work();
    };
#ifdef _WIN32
    PostMessageW(messageWindow, WM_APP, 0,
                 reinterpret_cast<LPARAM>(new std::function<void()>(std::move(noted))));
#else
    const std::lock_guard guard(library.queueLock);
    library.queued.push_back(std::move(noted));
#endif
}

webview_t create(int, void*) { return &view; }
webview_error_t run(webview_t) {
    if (library.duringRun) library.duringRun();
    return WEBVIEW_ERROR_OK;
}
// As the real library does: the view is let go of first, then the queue is emptied.
webview_error_t destroy(webview_t) {
    library.destroyed = true;
#ifdef _WIN32
    MSG message;
    while (PeekMessageW(&message, messageWindow, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
#else
    std::vector<std::function<void()>> left;
    {
        const std::lock_guard guard(library.queueLock);
        left.swap(library.queued);
    }
    for (auto& work : left) work();
#endif
    return WEBVIEW_ERROR_OK;
}
webview_error_t answer(webview_t, const char*, int, const char*) {
    ++library.answers;
    enqueue([] {});
    return WEBVIEW_ERROR_OK;
}
webview_error_t dispatch(webview_t w, void (*fn)(webview_t, void*), void* argument) {
    ++library.dispatches;
    enqueue([w, fn, argument] { fn(w, argument); });
    return WEBVIEW_ERROR_OK;
}
webview_error_t nothing(webview_t) { return WEBVIEW_ERROR_OK; }

const WebviewFunctions standIn{&create,  &destroy, &run,     &nothing, &dispatch, nullptr,
                               nullptr,  nullptr,  nullptr,  nullptr,  nullptr,   &answer,
                               nullptr};

class WindowClose : public testing::Test {
protected:
    void SetUp() override {
#ifdef _WIN32
        if (messageWindow == nullptr) makeMessageWindow();
        ASSERT_NE(messageWindow, nullptr);
#endif
        library.answers = library.dispatches = 0;
        library.ranWhileWhole = library.ranAfterDestroy = 0;
        library.destroyed = false;
        library.duringRun = nullptr;
    }
};

TEST_F(WindowClose, NothingReachesTheLibraryOnceTheLoopHasEnded) {
    std::atomic<bool> taskRan{false};
    {
        Window window(standIn);
        library.duringRun = [&] {
            window.answer("1", "true");
            window.dispatch([&](Window&) { taskRan = true; });
        };
        window.run();
        ASSERT_EQ(library.answers, 1);
        ASSERT_EQ(library.dispatches, 1);

        std::thread late([&] {
            window.answer("2", "true");
            window.dispatch([&](Window&) { taskRan = true; });
        });
        late.join();
        window.answer("3", "true");
        EXPECT_EQ(library.answers, 1);
        EXPECT_EQ(library.dispatches, 1);
    }
    // The task queued while the loop ran was not run after it ended, and was freed (the sanitizers
    // would report it otherwise).
    EXPECT_FALSE(taskRan);
}

// Callers answering from many threads while the window closes: once run has returned, the count
// of answers handed to the library never moves again.
TEST_F(WindowClose, AnAnswerInFlightFinishesBeforeTheWindowCountsAsClosed) {
    std::atomic<bool> stop{false};
    std::vector<std::thread> callers;
    std::optional<Window> window(std::in_place, standIn);
    library.duringRun = [&] {
        for (int caller = 0; caller < 4; ++caller) {
            callers.emplace_back([&] {
                for (int call = 0; call < 400 && !stop; ++call) window->answer("id", "null");
            });
        }
        while (library.answers < 20) std::this_thread::yield();
    };
    window->run();
    const int atClose = library.answers;
    std::this_thread::sleep_for(20ms);
    stop = true;
    for (auto& caller : callers) caller.join();
    EXPECT_EQ(library.answers, atClose);
    window.reset();
}

#ifdef _WIN32
// The library's teardown runs its queue after letting go of the view (and the real one then calls
// into a released view); the window empties that queue itself first.
TEST_F(WindowClose, WorkQueuedBeforeClosingRunsWhileTheViewIsWhole) {
    {
        Window window(standIn);
        library.duringRun = [&] {
            for (int call = 0; call < 50; ++call) window.answer(std::to_string(call), "null");
        };
        window.run();
    }
    EXPECT_EQ(library.answers, 50);
    EXPECT_EQ(library.ranWhileWhole, 50);
    EXPECT_EQ(library.ranAfterDestroy, 0);
}
#endif

}  // namespace
}  // namespace qm
