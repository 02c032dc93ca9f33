// The one-shot cancellation signal of one awaitable call. The caller's loop fires it when the call's future is
// cancelled; the call's task registers what abandons its request in flight (closing the connection) and checks it
// before each request. Firing runs the registered hook on the firing thread, so a hook only hands work over (posts
// it to the task's strand).
#pragma once

#include <functional>
#include <memory>
#include <mutex>

namespace kelvo_defi {

class CancelSignal {
public:
    void fire() {
        std::function<void()> hook;
        {
            std::lock_guard lock(m_);
            if (fired_) return;
            fired_ = true;
            hook = std::move(hook_);
        }
        if (hook) hook();
    }
    bool fired() const {
        std::lock_guard lock(m_);
        return fired_;
    }
    // Keeps `hook` until the signal fires or `clear`; false (hook dropped) when it has fired already.
    bool on_fire(std::function<void()> hook) {
        std::lock_guard lock(m_);
        if (fired_) return false;
        hook_ = std::move(hook);
        return true;
    }
    void clear() {
        std::lock_guard lock(m_);
        hook_ = nullptr;
    }

private:
    mutable std::mutex m_;
    bool fired_ = false;
    std::function<void()> hook_;
};

using CancelPtr = std::shared_ptr<CancelSignal>;

}  // namespace kelvo_defi
