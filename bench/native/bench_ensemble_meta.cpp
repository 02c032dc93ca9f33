// The stacking meta-model's own work: features of 10 models and 64 observation values (4 x 10 + 32 = 72 features)
// through a 3 x 72 linear layer and the softmax, and the feature list built from the predictions. Compare with
// StackingEnsemble.predict's time per decision in bench/ensemble_predict.py.
#include "ensemble/stacking.hpp"

#include <benchmark/benchmark.h>

#include <cmath>

using namespace kelvo_ensemble;

namespace {

void BM_MetaModelFeaturesAndPredict(benchmark::State& state) {
    std::vector<ModelPrediction> predictions(10);
    for (size_t i = 0; i < predictions.size(); ++i) {
        predictions[i].probabilities = {0.2, 0.3, 0.5};
        predictions[i].confidence = 0.5;
    }
    Observation obs;
    for (int i = 0; i < 40; ++i) obs.market_features.push_back(0.01 * i);
    obs.technical_indicators.assign(16, 0.5);
    obs.time_features.assign(8, 0.25);
    std::vector<std::vector<double>> rows(3, std::vector<double>(72));
    for (size_t k = 0; k < 3; ++k)
        for (size_t j = 0; j < 72; ++j) rows[k][j] = 0.01 * (double)(j + k);
    MetaModel meta(rows, {0.0, 0.1, 0.2});
    for (auto _ : state) {
        auto features = stacking_features(predictions, obs);
        benchmark::DoNotOptimize(meta.predict(features));
    }
}
BENCHMARK(BM_MetaModelFeaturesAndPredict);

}  // namespace
