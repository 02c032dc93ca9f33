#include "risk/utils.hpp"

#include <chrono>

namespace kelvo_risk {

int64_t unix_seconds_now() {
    // duration_cast truncates toward zero, so a clock before 1970 gives negative whole seconds.
    auto since = std::chrono::system_clock::now().time_since_epoch();
    return (int64_t)std::chrono::duration_cast<std::chrono::seconds>(since).count();
}

}  // namespace kelvo_risk
