/*
 * Maps each batch mode to its text name; a value outside the three enumerators, possible through a
 * cast, yields continuous.
 */
#include "backtest/matching/l3/types.hpp"

namespace kelvo_backtest::l3 {

std::string_view batch_mode_text(BatchMode mode) {
    switch (mode) {
        case BatchMode::Continuous: return "continuous";
        case BatchMode::Auction: return "auction";
        case BatchMode::DarkPool: return "dark_pool";
    }
    return "continuous";
}

}  // namespace kelvo_backtest::l3
