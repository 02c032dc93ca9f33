// The one process-wide asynchronous runtime of EVM access: an io_context driven by one worker thread per processor
// core, started on first use and never stopped (its threads and state are deliberately left to the process's end).
// At interpreter exit `stop_for_exit` stops it and waits (bounded) until no worker is inside a handler, so no task is
// half-way through TLS or certificate code while the process tears its libraries down; calls made later never end.
// Every network operation runs as its own task on a strand of it, so a task's steps (and its request's deadline
// timer) never run at the same time on two threads, while different tasks run in parallel.
#pragma once

#include "net/task.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include <memory>
#include <utility>

namespace kelvo_defi::runtime {

boost::asio::io_context& io();
void stop_for_exit();

// A task waiting to be started on the runtime.
struct Launch {
    virtual ~Launch() = default;
    virtual void start() = 0;
};

// Queues `launch`; a worker starts every queued task in one pass. The caller (the interpreter's thread) pays for a
// queue push, not for waking a worker per task: a burst of a thousand calls wakes the runtime once.
void submit(std::unique_ptr<Launch> launch);

// Starts `body` on a new strand; `done(std::exception_ptr, T)` runs on a worker thread when it ends.
template <class T, class Done>
void spawn(kelvo_net::Task<T> body, Done done) {
    struct L : Launch {
        kelvo_net::Task<T> body;
        Done done;
        L(kelvo_net::Task<T> b, Done d) : body(std::move(b)), done(std::move(d)) {}
        void start() override {
            boost::asio::co_spawn(boost::asio::make_strand(io()), std::move(body), std::move(done));
        }
    };
    submit(std::make_unique<L>(std::move(body), std::move(done)));
}

}  // namespace kelvo_defi::runtime
