#include "app/bridge.h"

#include <atomic>
#include <exception>
#include <utility>

#include "app/answers.h"
#include "app/thread.h"
#include "base/errors.h"
#include "base/on_scope_exit.h"

namespace qm {

using nlohmann::json;

namespace {

std::atomic<int> running{0};

json errorObject(const std::string& sentence) { return {{"error", sentence}, {"ok", false}}; }

}  // namespace

int runningPageCalls() { return running.load(); }

void BridgeMutex::lock() {
    std::unique_lock guard(state_);
    freed_.wait(guard, [this] { return !held_; });
    held_ = true;
}

bool BridgeMutex::lockUnlessClosed() {
    std::unique_lock guard(state_);
    freed_.wait(guard, [this] { return !held_ || closed_; });
    if (closed_) return false;
    held_ = true;
    return true;
}

void BridgeMutex::unlock() {
    {
        const std::lock_guard guard(state_);
        held_ = false;
    }
    freed_.notify_one();
}

void BridgeMutex::close() {
    {
        const std::lock_guard guard(state_);
        closed_ = true;
    }
    freed_.notify_all();
}

struct Bridge::State {
    explicit State(Resolve give) : resolve(std::move(give)) {}

    // Counts a thread about to start; false when the bridge is closed.
    bool enter() {
        const std::lock_guard guard(gate);
        if (!open) return false;
        ++working;
        ++running;
        return true;
    }
    void leave() {
        {
            const std::lock_guard guard(gate);
            --working;
            --running;
        }
        done.notify_all();
    }
    // Under the gate, so that close cannot slip between the check and the answer.
    void answer(const std::string& id, const std::string& text) {
        const std::lock_guard guard(gate);
        if (open) resolve(id, text);
    }

    const Resolve resolve;
    BridgeMutex mutex;
    std::mutex gate;
    std::condition_variable done;
    bool open = true;
    int working = 0;
};

Bridge::Bridge(Resolve resolve) : state_(std::make_shared<State>(std::move(resolve))) {}

Bridge::~Bridge() {
    if (isOpen()) close(std::chrono::milliseconds(0));
}

BridgeMutex& Bridge::mutex() { return state_->mutex; }

bool Bridge::isOpen() const {
    const std::lock_guard guard(state_->gate);
    return state_->open;
}

json lockedEnvelope(const Bridge::Body& body, const std::string& request) {
    try {
        return body(request);
    } catch (const servers::NotYet&) {
        return {{"notYet", true}, {"ok", false}};
    } catch (const std::exception& error) {
        return errorObject(error.what());
    } catch (...) {
        // Only standard exceptions are expected; anything else still gets a sentence.
        return errorObject("something unexpected went wrong");
    }
}

namespace {

// Starts the thread; if the system gives none, the call is answered at once so it does not hang.
void start(const std::shared_ptr<Bridge::State>& state, const std::string& id,
           std::function<void()> work, const json& fallback);

}  // namespace

void Bridge::callLocked(std::string id, std::string request, Body body) {
    if (!state_->enter()) return;
    auto state = state_;
    auto work = [state, id, request = std::move(request), body = std::move(body)]() mutable {
        const OnScopeExit leave([&state] { state->leave(); });
        if (!state->mutex.lockUnlessClosed()) return;
        json answer;
        {
            const std::lock_guard hold(state->mutex, std::adopt_lock);
            answer = lockedEnvelope(body, request);
        }
        std::string text;
        try {
            text = writeAnswer(answer);
        } catch (...) {
            text = R"({"error":"the answer could not be written","ok":false})";
        }
        body = nullptr;  // let go of what the body holds before the bridge counts this thread out
        state->answer(id, text);
    };
    start(state_, id, std::move(work), errorObject("the app could not start a thread for this"));
}

void Bridge::callUnlocked(std::string id, std::string request, Body body, json fallback) {
    if (!state_->enter()) return;
    auto state = state_;
    std::string fallbackText = writeAnswer(fallback);
    auto work = [state, id, request = std::move(request), body = std::move(body),
                 fallbackText]() mutable {
        const OnScopeExit leave([&state] { state->leave(); });
        std::string text;
        try {
            text = writeAnswer(body(request));
        } catch (...) {
            text = fallbackText;
        }
        body = nullptr;
        state->answer(id, text);
    };
    start(state_, id, std::move(work), fallback);
}

namespace {

void start(const std::shared_ptr<Bridge::State>& state, const std::string& id,
           std::function<void()> work, const json& fallback) {
    try {
        startDetachedThread(kPageCallStackBytes, std::move(work));
    } catch (...) {
        state->answer(id, writeAnswer(fallback));
        state->leave();
    }
}

}  // namespace

bool Bridge::close(std::chrono::milliseconds bound) {
    {
        const std::lock_guard guard(state_->gate);
        state_->open = false;
    }
    state_->mutex.close();
    std::unique_lock guard(state_->gate);
    return state_->done.wait_for(guard, bound, [this] { return state_->working == 0; });
}

}  // namespace qm
