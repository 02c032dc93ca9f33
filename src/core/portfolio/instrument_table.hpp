// Interns instruments as dense 32-bit ids so per-fill records and per-instrument state stay small and lookups hash
// an instrument once per event instead of once per map. Ids are given in first-seen order and never change.
#pragma once

#include "core/types/instrument.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

namespace kelvo_core {

using InstrumentId = uint32_t;

class InstrumentTable {
public:
    InstrumentTable() : list_(std::make_shared<std::vector<Instrument>>()) {}

    // The id of `i`, adding it when new.
    InstrumentId intern(const Instrument& i) {
        // Events of one instrument usually come in runs: the last id found is tried first (equal instruments are
        // keyable ones, which the map holds under that same id).
        if (last_ < list_->size() && (*list_)[last_] == i) return last_;
        auto it = ids_.find(i);
        if (it != ids_.end()) return last_ = it->second;
        auto id = static_cast<InstrumentId>(list_->size());
        // A NaN contract size equals nothing, so such an instrument cannot be found again: each sighting gets an id.
        if (i.is_keyable()) {
            ids_.emplace(i, id);
            last_ = id;
        }
        list_->push_back(i);
        return id;
    }
    std::optional<InstrumentId> find(const Instrument& i) const {
        auto it = ids_.find(i);
        if (it == ids_.end()) return std::nullopt;
        return it->second;
    }
    const Instrument& operator[](InstrumentId id) const { return (*list_)[id]; }
    size_t size() const { return list_->size(); }

    // The instruments in id order. Append-only, so a holder of this pointer may keep reading the ids it has seen
    // while the table grows.
    std::shared_ptr<const std::vector<Instrument>> shared_list() const { return list_; }

private:
    std::unordered_map<Instrument, InstrumentId, InstrumentHash> ids_;
    std::shared_ptr<std::vector<Instrument>> list_;
    InstrumentId last_ = UINT32_MAX;  // the id of the last instrument found or added under a key
};

}  // namespace kelvo_core
