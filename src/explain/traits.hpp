// The explained model: one operation, from one value per feature to a list of outputs. Only the first output is
// explained; a model absorbs its own failures.
#pragma once

#include <vector>

namespace kelvo_explain::traits {

class ModelPredictor {
public:
    virtual ~ModelPredictor() = default;
    virtual std::vector<double> predict(const std::vector<double>& features) = 0;
};

}  // namespace kelvo_explain::traits
