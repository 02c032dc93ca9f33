// The single-threaded asynchronous runtime of a blocking object: an event loop that runs only inside that object's
// blocking calls, on the caller's thread, until the call's own task has finished. Tasks left pending (a supervisor,
// a keep-alive) stay queued and advance during the next blocking call.
//
// Nested-runtime guard: a thread that is driving any runtime of this module must not block on another (or the same)
// one; `DriveScope` refuses that with `NestedRuntimeError`, before anything is started.
// Boost stays out of this header; code that spawns tasks includes net/asio.hpp.
#pragma once

#include <memory>
#include <stdexcept>

namespace boost::asio { class io_context; }

namespace kelvo_net {

class NestedRuntimeError : public std::runtime_error {
public:
    NestedRuntimeError();
};

class Runtime {
public:
    Runtime();  // throws std::system_error when the system refuses a resource
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    boost::asio::io_context& context();

private:
    std::unique_ptr<boost::asio::io_context> io_;
};

// Whether the calling thread is inside a blocking call that drives a runtime.
bool thread_drives_runtime();

// Marks the calling thread as driving a runtime for the scope's lifetime; throws NestedRuntimeError when it already is.
class DriveScope {
public:
    DriveScope();
    ~DriveScope();
    DriveScope(const DriveScope&) = delete;
    DriveScope& operator=(const DriveScope&) = delete;
};

}  // namespace kelvo_net
