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

#include <utility>

namespace kelvo_defi::runtime {

boost::asio::io_context& io();
void stop_for_exit();

// Starts `body` on a new strand; `done(std::exception_ptr, T)` runs on a worker thread when it ends.
template <class T, class Done>
void spawn(kelvo_net::Task<T> body, Done done) {
    boost::asio::co_spawn(boost::asio::make_strand(io()), std::move(body), std::move(done));
}

}  // namespace kelvo_defi::runtime
