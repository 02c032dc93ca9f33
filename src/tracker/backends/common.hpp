// Small pieces both trackers share.
#pragma once

#include "tracker/types.hpp"

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace kelvo_tracker {

inline int64_t system_now_ns() {
    return (int64_t)std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Sets key to value in a small insertion-ordered map, replacing an earlier value in place.
template <class V>
void set_entry(std::vector<std::pair<std::string, V>>& map, const std::string& key, V value) {
    for (auto& [k, v] : map)
        if (k == key) {
            v = std::move(value);
            return;
        }
    map.emplace_back(key, std::move(value));
}

}  // namespace kelvo_tracker
