#include "app/run_app.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "app/answers.h"
#include "app/bridge.h"
#include "app/desktop.h"
#include "app/login_resume.h"
#include "app/login_switch.h"
#include "app/one_instance.h"
#include "app/page_assembly.h"
#include "app/page_functions.h"
#include "app/reminders.h"
#include "app/window.h"
#include "base/on_scope_exit.h"
#include "connection/continuity_loop.h"
#include "base/service_host.h"
#include "settings.h"
#include "state/app_folder.h"

namespace qm {

namespace {

using nlohmann::json;

// How long closing waits for a page function still working before the program ends anyway.
constexpr std::chrono::milliseconds kCallGrace{500};
// How much longer closing waits for such a call when taken reminders must go back into the book.
constexpr std::chrono::milliseconds kPutBackGrace{5000};

// Read once at start: a chosen host that cannot be used stops the program before any request.
std::string serviceBaseUrl() {
    return "https://" + chosenServiceHost(settings::serviceHost);
}

// What a bound name needs when the page calls it; lives until the window is gone.
struct Binding {
    enum class Kind { locked, unlocked, settle, open };
    Kind kind;
    Bridge* bridge;
    Window* window;
    Bridge::Body body;
    // An answer given at once without the lock, while the lock is held for long (a renewal).
    std::function<std::optional<json>()> standIn = nullptr;
};

void answerCall(const Binding& binding, const char* id, const char* request) {
    switch (binding.kind) {
        case Binding::Kind::locked:
            if (binding.standIn) {
                if (auto answer = binding.standIn()) {
                    binding.bridge->callUnlocked(
                        id, request, [answer = std::move(*answer)](const std::string&) { return answer; },
                        *answer);
                    return;
                }
            }
            binding.bridge->callLocked(id, request, binding.body);
            return;
        case Binding::Kind::unlocked:
            binding.bridge->callUnlocked(id, request, binding.body, json{{"ok", false}});
            return;
        case Binding::Kind::settle:
        case Binding::Kind::open:
            // Answered here on the window's thread, before the handler returns.
            try {
                binding.body(request);
            } catch (...) {
                // Nothing is reported: the answer is null whatever happened.
            }
            binding.window->answer(id, "null");
            return;
    }
}

// Called by the library on the window's thread for every page call; nothing may escape into it.
void onCall(const char* id, const char* request, void* argument) {
    const auto& binding = *static_cast<Binding*>(argument);
    // Calls the library still delivers while the window is taken down go nowhere.
    if (!binding.bridge->isOpen()) return;
    try {
        answerCall(binding, id, request);
    } catch (...) {
        // Out of memory before the call could be handed on: answer it, so the page does not wait.
        binding.window->answer(id, R"({"error":"the app ran out of memory","ok":false})");
    }
}

// Where a start at login keeps the window behind the status icon instead of in front. Until the
// program has an icon to open it from, the window shows as at any other start.
void openBehindIcon(Window&) {}

}  // namespace

std::string_view carriedPageTemplate() {
    const auto bytes = carriedPageTemplateBytes();
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

int runApp(StartKind start) {
    // A second start hands over to the first before it reads a bead, and ends as if closed.
    auto instance = claimOneInstance();
    if (!instance) return 0;
    // Steps that fail here leave as exceptions, before any window exists.
    const std::string baseUrl = serviceBaseUrl();
    auto session = std::make_shared<Session>(appFolder(), &platformTunnel, baseUrl);
    // The switch says what the next login will do, whatever changed the entry meanwhile.
    try {
        settleOnAtLogin(session->clientBead);
    } catch (const std::exception&) {
        // The bead keeps the change in memory; the next write of it saves it.
    }

    // The bridge and the bindings outlive the window: while the library takes the window down it
    // still runs page calls that were queued, and those must find both (closed, they do nothing).
    Window* shown = nullptr;
    Bridge bridge(
        [&shown](const std::string& id, const std::string& answer) { shown->answer(id, answer); });
    std::vector<std::unique_ptr<Binding>> bindings;
    // Reminders on their way to the page; work still queued for the window refers to it.
    Deliveries deliveries;
    std::unique_ptr<Window> window;
    nameProgram();
    try {
        window = std::make_unique<Window>();
    } catch (const NoWebviewLibrary& missing) {
        showMessage(missing.what());
        return 1;
    } catch (const std::exception&) {
        showMessage(noWindowMessage());
        return 1;
    }
    shown = window.get();
    window->setTitle("Quillmere");
    window->setSize(440, 680, WEBVIEW_HINT_NONE);
    window->setSize(360, 560, WEBVIEW_HINT_MIN);
    if (start == StartKind::atLogin) openBehindIcon(*window);

    auto bind = [&](const std::string& name, Binding::Kind kind, Bridge::Body body) {
        bindings.push_back(std::make_unique<Binding>(Binding{kind, &bridge, window.get(), body}));
        window->bind(name, &onCall, bindings.back().get());
    };
    for (auto& [name, body] : lockedPageFunctions(session)) {
        bind(name, Binding::Kind::locked, std::move(body));
        // The page's state while a renewal holds the lock: the refresh still answers.
        if (name == "qm_state") {
            bindings.back()->standIn = [session] { return stateWhileRenewing(*session); };
        }
    }
    bind("qm_ask", Binding::Kind::unlocked,
         [baseUrl](const std::string& request) {
             return askBrisane(baseUrl, request);
         });
    bind("qm_settle", Binding::Kind::settle, [shown](const std::string&) -> json {
        raiseWindow(shown->nativeHandle(), false);
        return nullptr;
    });

    std::atomic<bool> stopThreads{false};
    std::thread reminders([&stopThreads, &bridge, &deliveries, session, shown] {
        reminderLoop(
            stopThreads, session->pageReady, bridge.mutex(), deliveries,
            [session](std::int64_t now) { return takeDueReminders(session->companion, now); },
            [shown](std::string script, std::function<void()> delivered) {
                shown->dispatch([script = std::move(script),
                                 delivered = std::move(delivered)](Window& target) {
                    raiseWindow(target.nativeHandle(), true);
                    target.eval(script);
                    delivered();
                });
            });
    });
    // The tunnel watched, and renewed where it can be without a prompt, while the window is open.
    const UnderLock underBridge = [&bridge](const std::function<void()>& step) {
        if (!bridge.mutex().lockUnlessClosed()) return false;
        const std::lock_guard hold(bridge.mutex(), std::adopt_lock);
        step();
        return true;
    };
    std::thread continuity([&stopThreads, &underBridge, session] {
        continuityLoop(stopThreads, underBridge, session->continuity);
    });
    std::thread resume;
    // From here on the reminder, continuity and resume threads are stopped and joined on every
    // way out.
    OnScopeExit stopper([&stopThreads, &reminders, &continuity, &resume] {
        stopThreads.store(true);
        if (reminders.joinable()) reminders.join();
        if (continuity.joinable()) continuity.join();
        if (resume.joinable()) resume.join();
    });
    // At login, the tunnel left on comes back; at any other start the person decides.
    if (start == StartKind::atLogin) {
        resume = std::thread([&stopThreads, &underBridge, session] {
            resumeAtLogin(stopThreads, underBridge, *session);
        });
    }

    Tunnel& tunnel = session->tunnel;
    bind("qm_open", Binding::Kind::open, [&tunnel](const std::string& request) -> json {
        const std::string address = firstString(request);
        if (mayOpen(address, settings::siteHost, tunnel.missingLink())) openInBrowser(address);
        return nullptr;
    });

    window->setHtml(assemblePage(carriedPageTemplate(), carriedBeadPicture(), carriedPageFont()));
    instance->listen([shown] {
        shown->dispatch([](Window& target) {
            raiseWindow(target.nativeHandle(), true);
            raiseWindow(target.nativeHandle(), false);
        });
    });
    window->run();
    instance->stopListening();

    // Closing: no call is started or answered from now on; calls waiting for the lock give up, and
    // one still working gets a short while to finish (it keeps the session alive if it needs
    // longer).
    const bool idle = bridge.close(kCallGrace);
    // The loop has ended, so no delivery still queued for the window will run (the window drops
    // it): what was taken for one goes back into the book, under the lock, which is free once no
    // call is working.
    stopper.now();
    if (!deliveries.empty() && (idle || bridge.close(kPutBackGrace))) {
        const std::lock_guard hold(bridge.mutex());
        deliveries.putBackAll();
    }
    // After walking away the program folder is empty: nothing of it is left behind (a lock kept
    // there when the session has no runtime folder goes first).
    instance.reset();
    std::error_code ignored;
    std::filesystem::remove(session->clientBead.path().parent_path(), ignored);
    return 0;
}

int startQuillmere(StartKind kind) {
    int status = 1;
    try {
        status = runApp(kind);
    } catch (const std::exception& error) {
        showMessage(std::string("Quillmere could not start: ") + error.what());
    } catch (...) {
        showMessage("Quillmere could not start.");
    }
    // A page function still working would find the process's static objects going away under it.
    if (runningPageCalls() > 0) std::_Exit(status);
    return status;
}

}  // namespace qm
