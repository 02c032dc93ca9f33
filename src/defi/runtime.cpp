#include "defi/runtime.hpp"

#include <boost/asio/executor_work_guard.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace kelvo_defi::runtime {

namespace {

struct Runtime {
    boost::asio::io_context io;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{io.get_executor()};
    std::mutex m;
    std::condition_variable cv;
    unsigned running = 0;

    Runtime() {
        unsigned n = std::max(1u, std::thread::hardware_concurrency());
        running = n;
        for (unsigned i = 0; i < n; ++i) {
            std::thread([this] {
                io.run();
                std::lock_guard lock(m);
                --running;
                cv.notify_all();
            }).detach();
        }
    }
};

std::atomic<Runtime*> g_runtime{nullptr};

}  // namespace

boost::asio::io_context& io() {
    // Never destroyed: worker threads may still be inside it while the process exits.
    static Runtime* rt = [] {
        auto* r = new Runtime();
        g_runtime.store(r);
        return r;
    }();
    return rt->io;
}

void stop_for_exit() {
    Runtime* rt = g_runtime.load();
    if (!rt) return;
    rt->io.stop();
    std::unique_lock lock(rt->m);
    rt->cv.wait_for(lock, std::chrono::seconds(5), [&] { return rt->running == 0; });
}

}  // namespace kelvo_defi::runtime
