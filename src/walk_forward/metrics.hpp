// One fold's out-of-sample outcome; only test_return and test_sharpe enter the aggregation.
#pragma once

#include <cstdint>

namespace kelvo_walk_forward {

struct FoldResult {
    uint64_t fold_id = 0;
    double train_return = 0.0;
    double test_return = 0.0;
    double test_sharpe = 0.0;
    double test_max_drawdown = 0.0;
};

}  // namespace kelvo_walk_forward
