// The program behind its status icon: the icon follows the tunnel's condition, closing the window
// while the tunnel is meant to be on hides the window instead of ending the program (the watch,
// renewals and reminders go on, and a reminder brings the window back), the icon's menu opens
// the window, turns the tunnel on or off and quits, and drops and renewals are told in
// notifications while the window is not in front. Where no status area shows the icon, closing
// the window ends the program as it always did.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "app/bridge.h"
#include "app/page_functions.h"
#include "app/status_icon.h"
#include "app/tunnel_notices.h"
#include "app/window.h"

namespace qm {

class BehindIcon {
public:
    // Window's thread, once the window exists and before its loop runs. Starts the icon and a
    // thread that looks at the tunnel every two seconds under the bridge's lock.
    BehindIcon(Window& window, std::shared_ptr<Session> session, BridgeMutex& bridgeMutex);
    // Window's thread, once the loop has ended: stops the thread and takes the icon away.
    ~BehindIcon();
    BehindIcon(const BehindIcon&) = delete;
    BehindIcon& operator=(const BehindIcon&) = delete;

    // Window's thread, before the loop runs: a start that opens behind the icon (at login). The
    // window is hidden at once; if no status area shows the icon within patience, the window
    // comes forward and the program runs as any other start.
    void startHidden(std::chrono::milliseconds patience = std::chrono::seconds(10));

    // Any thread: stops looking (the window's loop has ended or is about to).
    void stop();

private:
    void watch();
    TunnelLook look(const TunnelLook& last, bool& lockClosed);
    // Window's thread: what one look brings.
    void take(TunnelLook look, std::string notice);
    bool hideInsteadOfClosing();

    Window& window_;
    std::shared_ptr<Session> session_;
    BridgeMutex& bridgeMutex_;
    std::unique_ptr<StatusIcon> icon_;
    TunnelNotices notices_;  // the watching thread's
    // The window's thread's: what the icon shows, and a hidden start still waiting for it.
    TunnelCondition shown_ = TunnelCondition::Off;
    bool waitingForIcon_ = false;
    // The window was hidden behind the icon and has not been seen shown since.
    bool hiddenBehind_ = false;
    std::chrono::steady_clock::time_point iconDeadline_{};
    // Set on the window's thread when the window first hides behind the icon; the watching
    // thread writes it into the bead.
    std::atomic<bool> toldPending_{false};
    std::atomic<bool> stop_{false};
    std::thread watcher_;
};

}  // namespace qm
