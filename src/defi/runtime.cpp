/*
 * Builds one io_context lazily with one detached worker thread per hardware thread, queues
 * submitted launches so that a single posted handler starts each batch, and lets exit code stop
 * the context and wait for the workers to return. The Runtime is reachable through io()'s
 * function-local static and through g_runtime, which submit and stop_for_exit read. Because of
 * this, io() must have run before g_runtime is non-null.
 */
#include "defi/runtime.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace kelvo_defi::runtime {

namespace {

struct Runtime {
    boost::asio::io_context io;
    // Keeps run() from returning while no handler is queued, so the workers stay alive until
    // stop() ends them.
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{io.get_executor()};
    std::mutex m;
    std::condition_variable cv;
    unsigned running = 0;
    std::mutex pending_m;
    std::vector<std::unique_ptr<Launch>> pending;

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

void submit(std::unique_ptr<Launch> launch) {
    io();
    Runtime* rt = g_runtime.load();
    bool first;
    {
        std::lock_guard lock(rt->pending_m);
        // Only a push into an empty queue posts a start pass. Later pushes join that pass until it
        // swaps the queue out.
        first = rt->pending.empty();
        rt->pending.push_back(std::move(launch));
    }
    if (!first) return;  // a start pass is already queued and will take this task too
    boost::asio::post(rt->io, [rt] {
        std::vector<std::unique_ptr<Launch>> batch;
        {
            std::lock_guard lock(rt->pending_m);
            batch.swap(rt->pending);
        }
        for (auto& l : batch) l->start();
    });
}

void stop_for_exit() {
    Runtime* rt = g_runtime.load();
    // The runtime was never created, so no worker exists to wait for.
    if (!rt) return;
    rt->io.stop();
    std::unique_lock lock(rt->m);
    rt->cv.wait_for(lock, std::chrono::seconds(5), [&] { return rt->running == 0; });
}

}  // namespace kelvo_defi::runtime
