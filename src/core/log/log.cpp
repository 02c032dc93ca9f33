/*
 * Process-wide log sink shared by all callers. The sink lives behind a mutex-guarded shared
 * pointer, and an atomic flag mirrors whether one is installed, so `enabled` never takes the lock.
 * `emit` copies the pointer under the lock and calls the sink after releasing it.
 */
#include "core/log/log.hpp"

#include <atomic>
#include <memory>
#include <mutex>

namespace kelvo_core::log {
namespace {

std::mutex g_mutex;
std::shared_ptr<Sink> g_sink;
std::atomic<bool> g_installed{false};

}  // namespace

Sink set_sink(Sink sink) {
    std::lock_guard lock(g_mutex);
    Sink previous = g_sink ? *g_sink : Sink{};
    g_sink = sink ? std::make_shared<Sink>(std::move(sink)) : nullptr;
    // Release store that pairs with the acquire load in `enabled`, so a reader that sees true also
    // sees the installed sink.
    g_installed.store(g_sink != nullptr, std::memory_order_release);
    return previous;
}

// The level is ignored: every level is enabled exactly when a sink is installed.
bool enabled(Level) { return g_installed.load(std::memory_order_acquire); }

void emit(Event event) {
    std::shared_ptr<Sink> sink;
    {
        std::lock_guard lock(g_mutex);
        sink = g_sink;
    }
    // Called outside the lock, so a sink may itself call `set_sink` or `emit`. The copied pointer
    // keeps a sink that is replaced meanwhile alive until the call returns.
    if (sink) (*sink)(event);
}

const char* level_name(Level level) {
    switch (level) {
        case Level::Trace: return "TRACE";
        case Level::Debug: return "DEBUG";
        case Level::Info: return "INFO";
        case Level::Warn: return "WARN";
        case Level::Error: return "ERROR";
    }
    return "?";
}

}  // namespace kelvo_core::log
