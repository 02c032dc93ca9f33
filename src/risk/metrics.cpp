/*
 * Keeps concentration labels unique: short maps are searched linearly, and larger ones through a
 * hash index from label to entry position.
 */
#include "risk/metrics.hpp"

namespace kelvo_risk {

namespace {
constexpr size_t kLinearScanLimit = 16;
}

void Concentration::set(std::string_view label, double weight) {
    if (entries_.size() < kLinearScanLimit) {
        for (auto& [k, v] : entries_) {
            if (k == label) {
                v = weight;
                return;
            }
        }
    } else {
        // The index is built from all existing entries the first time the map reaches 16, then
        // kept in step with every later insertion.
        if (index_.empty())
            for (size_t i = 0; i < entries_.size(); ++i) index_.emplace(entries_[i].first, i);
        auto [it, added] = index_.try_emplace(std::string(label), entries_.size());
        if (!added) {
            entries_[it->second].second = weight;
            return;
        }
    }
    entries_.emplace_back(std::string(label), weight);
}

}  // namespace kelvo_risk
