/*
 * Gives each error kind its code name and its display text; FeatureMismatch builds its text from
 * the two counts, the other kinds from detail.
 */
#include "explain/error.hpp"

namespace kelvo_explain::error {

const char* ExplainabilityError::code() const {
    static constexpr const char* kCodes[] = {"PythonInterop",   "InvalidDimension",       "SHAPComputationFailed",
                                             "AttentionExtractionFailed", "FeatureMismatch", "ModelNotLoaded",
                                             "ReportGenerationFailed", "CounterfactualTimeout"};
    // The kind's numeric value indexes the table, so its entries must stay in the enum's order 0
    // to 7.
    return kCodes[(int)kind];
}

std::string ExplainabilityError::display() const {
    switch (kind) {
        case Kind::PythonInterop: return "Python interop error: " + detail;
        case Kind::InvalidDimension: return "Invalid action dimension: " + detail;
        case Kind::SHAPComputationFailed: return "SHAP computation failed: " + detail;
        case Kind::AttentionExtractionFailed: return "Attention extraction failed: " + detail;
        case Kind::FeatureMismatch:
            return "Feature mismatch: expected " + std::to_string(expected) + ", got " + std::to_string(actual);
        case Kind::ModelNotLoaded: return "Model not loaded: " + detail;
        case Kind::ReportGenerationFailed: return "Report generation failed: " + detail;
        // This text ignores detail.
        case Kind::CounterfactualTimeout: return "Counterfactual generation timeout";
    }
    // Only an out-of-range kind reaches here, giving an empty text.
    return {};
}

}  // namespace kelvo_explain::error
