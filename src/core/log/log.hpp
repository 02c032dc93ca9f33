// Structured logging facade for the whole code base: events with a target (the emitting module path), a level, a
// message and fields. The extension installs no sink; with none installed, `enabled` is false and nothing is built.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvo_core::log {

enum class Level { Trace, Debug, Info, Warn, Error };

struct Field {
    std::string key;
    std::string value;
};

struct Event {
    std::string target;
    Level level;
    std::string message;
    std::vector<Field> fields;
};

using Sink = std::function<void(const Event&)>;

// Installs `sink` (an empty function removes it). Returns the previous sink.
Sink set_sink(Sink sink);
// Whether an event at `level` would reach a sink.
bool enabled(Level level);
void emit(Event event);

inline void event(Level level, std::string_view target, std::string message, std::vector<Field> fields = {}) {
    if (!enabled(level)) return;
    emit(Event{std::string(target), level, std::move(message), std::move(fields)});
}

const char* level_name(Level level);

}  // namespace kelvo_core::log
