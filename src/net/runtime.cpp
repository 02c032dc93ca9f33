#include "net/runtime.hpp"

#include <boost/asio/io_context.hpp>

namespace kelvo_net {

namespace {
thread_local bool t_driving = false;
}

NestedRuntimeError::NestedRuntimeError()
    : std::runtime_error(
          "cannot make a blocking call from a thread that is already driving asynchronous tasks "
          "(a runtime cannot be started from within another runtime)") {}

Runtime::Runtime() : io_(std::make_unique<boost::asio::io_context>(1)) {}
Runtime::~Runtime() = default;

boost::asio::io_context& Runtime::context() { return *io_; }

bool thread_drives_runtime() { return t_driving; }

DriveScope::DriveScope() {
    if (t_driving) throw NestedRuntimeError();
    t_driving = true;
}
DriveScope::~DriveScope() { t_driving = false; }

}  // namespace kelvo_net
