// The explanation component's error: eight variants, each with its display text. Kernel SHAP returns
// SHAPComputationFailed (unusable background) and FeatureMismatch (observation of the wrong length); the other
// variants exist for the vocabulary and are never returned.
#pragma once

#include <cstdint>
#include <string>

namespace kelvo_explain::error {

struct ExplainabilityError {
    enum class Kind : uint8_t {
        PythonInterop = 0,
        InvalidDimension = 1,
        SHAPComputationFailed = 2,
        AttentionExtractionFailed = 3,
        FeatureMismatch = 4,
        ModelNotLoaded = 5,
        ReportGenerationFailed = 6,
        CounterfactualTimeout = 7,
    };
    Kind kind;
    std::string detail;      // the text payload of the text variants
    uint64_t expected = 0;   // FeatureMismatch
    uint64_t actual = 0;     // FeatureMismatch

    static ExplainabilityError with_text(Kind k, std::string detail) { return {k, std::move(detail)}; }
    static ExplainabilityError feature_mismatch(uint64_t expected, uint64_t actual) {
        return {Kind::FeatureMismatch, {}, expected, actual};
    }

    // The variant's name, e.g. "SHAPComputationFailed".
    const char* code() const;
    // e.g. "SHAP computation failed: background dataset is empty", "Feature mismatch: expected 5, got 3".
    std::string display() const;
};

}  // namespace kelvo_explain::error
