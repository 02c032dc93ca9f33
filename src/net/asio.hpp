// Running coroutines on a `Runtime` (includes Boost.Asio: only for translation units that drive tasks).
// `block_on` runs one task to completion on the calling thread and returns its value or rethrows its exception.
#pragma once

#include "net/runtime.hpp"
#include "net/task.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <optional>
#include <stdexcept>
#include <utility>

namespace kelvo_net {

template <class T>
T block_on(Runtime& rt, Task<T> task) {
    DriveScope scope;  // refuses a nested call before anything is spawned
    boost::asio::io_context& io = rt.context();
    std::optional<T> value;
    std::exception_ptr error;
    bool done = false;
    boost::asio::co_spawn(io, std::move(task), [&](std::exception_ptr e, T v) {
        if (e) error = e;
        else value.emplace(std::move(v));
        done = true;
    });
    io.restart();
    while (!done) {
        if (io.run_one() == 0) throw std::logic_error("runtime ran out of work before its task finished");
    }
    if (error) std::rethrow_exception(error);
    return std::move(*value);
}

inline void block_on(Runtime& rt, Task<void> task) {
    DriveScope scope;
    boost::asio::io_context& io = rt.context();
    std::exception_ptr error;
    bool done = false;
    boost::asio::co_spawn(io, std::move(task), [&](std::exception_ptr e) {
        error = e;
        done = true;
    });
    io.restart();
    while (!done) {
        if (io.run_one() == 0) throw std::logic_error("runtime ran out of work before its task finished");
    }
    if (error) std::rethrow_exception(error);
}

}  // namespace kelvo_net
