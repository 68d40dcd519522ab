#include "app/behind_icon.h"

#include <exception>
#include <mutex>

#include "app/status_pictures.h"
#include "app/window_hiding.h"

namespace qm {

BehindIcon::BehindIcon(Window& window, std::shared_ptr<Session> session, BridgeMutex& bridgeMutex)
    : window_(window), session_(std::move(session)), bridgeMutex_(bridgeMutex) {
    StatusMenu menu;
    menu.open = [this] { comeForward(window_.nativeHandle()); };
    // Through the page, as a click on the bead: it says what happens and keeps its own state.
    menu.toggle = [this] {
        window_.eval(std::string("window.qmTurn && window.qmTurn(") +
                     (meantOn(shown_) ? "false" : "true") + ")");
    };
    menu.quit = [this] { window_.terminate(); };
    icon_ = makeStatusIcon(window_.nativeHandle(), std::move(menu));
    holdCloseFor(window_.nativeHandle(), [this] { return hideInsteadOfClosing(); });
    watcher_ = std::thread([this] { watch(); });
}

BehindIcon::~BehindIcon() {
    stop();
    if (watcher_.joinable()) watcher_.join();
    // Closing from now on closes: the icon that held the program is gone.
    holdCloseFor(window_.nativeHandle(), [] { return false; });
}

void BehindIcon::stop() { stop_.store(true); }

void BehindIcon::startHidden(std::chrono::milliseconds patience) {
    hideWindow(window_.nativeHandle());
    hiddenBehind_ = true;
    waitingForIcon_ = true;
    iconDeadline_ = std::chrono::steady_clock::now() + patience;
}

bool BehindIcon::hideInsteadOfClosing() {
    if (!icon_->shown() || !meantOn(shown_)) return false;
    toldPending_.store(true);
    hiddenBehind_ = true;
    return true;
}

TunnelLook BehindIcon::look(const TunnelLook& last, bool& lockClosed) {
    session_->iconShown.store(icon_->shown());
    // A renewal holds the lock meanwhile; what it comes to is seen once it is done.
    if (session_->continuity.renewing()) {
        TunnelLook renewing = last;
        renewing.condition = TunnelCondition::Renewing;
        return renewing;
    }
    if (!bridgeMutex_.lockUnlessClosed()) {
        lockClosed = true;
        return last;
    }
    const std::lock_guard hold(bridgeMutex_, std::adopt_lock);
    if (toldPending_.exchange(false)) {
        try {
            session_->clientBead.set(kBehindIconTold, "yes");
        } catch (const std::exception&) {
            // Not kept: the page says it once more next time.
        }
    }
    TunnelLook now;
    Tunnel& tunnel = session_->tunnel;
    const bool up = tunnel.missing().empty() && tunnel.isUp();
    now.condition = up ? session_->continuity.condition() : TunnelCondition::Off;
    now.renewals = session_->continuity.renewals();
    now.renewalFailed = !session_->continuity.lastFailure().empty();
    now.resets = session_->continuity.resets();
    return now;
}

void BehindIcon::watch() {
    using namespace std::chrono_literals;
    TunnelLook last;
    while (!stop_.load()) {
        bool lockClosed = false;
        TunnelLook now;
        try {
            now = look(last, lockClosed);
        } catch (const std::exception&) {
            now = last;  // looked again next round
        }
        if (lockClosed) return;
        last = now;
        std::string notice = notices_.after(now);
        window_.dispatch([this, now, notice = std::move(notice)](Window&) { take(now, notice); });
        for (int nap = 0; nap < 8 && !stop_.load(); ++nap) std::this_thread::sleep_for(250ms);
    }
}

void BehindIcon::take(TunnelLook look, std::string notice) {
    void* const handle = window_.nativeHandle();
    if (look.condition != shown_) {
        shown_ = look.condition;
        icon_->show(shown_);
    }
    if (!notice.empty() && !windowInFront(handle)) icon_->notify(notice);
    if (waitingForIcon_) {
        if (icon_->shown()) {
            waitingForIcon_ = false;
        } else if (std::chrono::steady_clock::now() >= iconDeadline_) {
            waitingForIcon_ = false;
            comeForward(handle);
        }
        return;
    }
    // A status area that goes away (its panel ended) would leave a hidden window out of reach.
    if (hiddenBehind_ && windowVisible(handle)) hiddenBehind_ = false;
    if (hiddenBehind_ && !icon_->shown()) {
        hiddenBehind_ = false;
        comeForward(handle);
    }
}

}  // namespace qm
