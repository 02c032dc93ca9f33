#include "defi/runtime.hpp"

#include <boost/asio/executor_work_guard.hpp>

#include <algorithm>
#include <thread>

namespace kelvo_defi::runtime {

namespace {

struct Runtime {
    boost::asio::io_context io;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{io.get_executor()};

    Runtime() {
        unsigned n = std::max(1u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < n; ++i) std::thread([this] { io.run(); }).detach();
    }
};

}  // namespace

boost::asio::io_context& io() {
    // Never destroyed: worker threads may still be inside it while the process exits.
    static Runtime* rt = new Runtime();
    return rt->io;
}

}  // namespace kelvo_defi::runtime
