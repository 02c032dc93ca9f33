// A notification for tasks of one runtime: `notify_waiters` wakes every task waiting at that moment; a
// notification that finds no waiter is not kept for later ones. The adapters' shutdown signal is one.
#pragma once

#include "net/task.hpp"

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

private:
    struct Waiter;
    mutable std::mutex mu_;
    std::vector<std::shared_ptr<Waiter>> waiters_;
};

}  // namespace kelvo_exchange
