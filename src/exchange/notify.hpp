// A notification for tasks of one runtime: `notify_waiters` wakes every task waiting at that moment; a
// notification that finds no waiter is not kept for later ones. The adapters' shutdown signal is one.
#pragma once

#include "net/task.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>


namespace kelvo_exchange {

class Notify {
public:
    Notify();
    ~Notify();
    kelvo_net::Task<void> wait();      // completes at the next notify_waiters
    void notify_waiters();
    size_t waiting() const;

    // How many times `notify_waiters` has run. A task that keeps the value it saw at its start knows, at any later
    // step, whether a notification came in the meantime, even one that found it busy rather than waiting.
    uint64_t generation() const { return generation_.load(std::memory_order_acquire); }
    // Calls `fn` once at the next `notify_waiters` (on the notifying thread) unless the returned handle is dropped
    // first.
    std::shared_ptr<void> on_notify(std::function<void()> fn);

private:
    struct Waiter;
    struct Hook;
    mutable std::mutex mu_;
    std::vector<std::shared_ptr<Waiter>> waiters_;
    std::vector<std::weak_ptr<Hook>> hooks_;
    std::atomic<uint64_t> generation_{0};
};

}  // namespace kelvo_exchange
