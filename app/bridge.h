// How the page's calls are run and answered: each locked call on a thread of its own under the one
// lock, qm_ask on a thread of its own without it, every call answered exactly once with JSON.
// Kept apart from the window so that it can be driven without one.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

namespace qm {

// Stack of every page-function thread: the companion's patterns recurse once per input byte, and
// sanitizer builds use several times the stack of an optimised one; this leaves a wide margin.
inline constexpr std::size_t kPageCallStackBytes = std::size_t{8} << 20;

// bridgeMutex: a plain non-recursive lock that can also be closed, so that calls still waiting for
// it when the window has gone give up instead of touching what is being taken down.
class BridgeMutex {
public:
    void lock();
    void unlock();
    // Waits for the lock; false, without taking it, once the mutex is closed.
    bool lockUnlessClosed();
    void close();

private:
    std::mutex state_;
    std::condition_variable freed_;
    bool held_ = false;
    bool closed_ = false;
};

class Bridge {
public:
    // Hands one answer to the page; called from any thread, at most once per call identifier.
    using Resolve = std::function<void(const std::string& id, const std::string& answer)>;
    // A function's work: the JSON text of the page's arguments in, the answer's value out.
    using Body = std::function<nlohmann::json(const std::string& request)>;

    explicit Bridge(Resolve resolve);
    // Closes without waiting if close has not been called.
    ~Bridge();
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    BridgeMutex& mutex();

    // A new detached thread takes the lock, runs the body inside the locked envelope (NotYet and
    // other standard exceptions become error objects), lets go of the lock and answers.
    void callLocked(std::string id, std::string request, Body body);
    // A new detached thread runs the body without the lock; anything it throws answers fallback.
    void callUnlocked(std::string id, std::string request, Body body, nlohmann::json fallback);

    // False once closed: calls are then neither started nor answered.
    bool isOpen() const;
    // Stops starting and answering calls, sends away the calls still waiting for the lock, and
    // waits up to bound for the threads still working. True when none is left.
    bool close(std::chrono::milliseconds bound);

    struct State;  // shared with the call threads, which may outlive the bridge

private:
    std::shared_ptr<State> state_;
};

// The locked envelope's answer for one run of the body (without taking the lock).
nlohmann::json lockedEnvelope(const Bridge::Body& body, const std::string& request);

// Page-function threads still working anywhere in the process, closed bridges' included.
int runningPageCalls();

}  // namespace qm
