// A second counted handle on a data service's state: it sees and changes the same L1 cache and keeps the state
// alive after the service handle is gone. Its calls lock the cache themselves, so a shared handle may call them.
#pragma once

#include "data/service.hpp"

namespace kelvo_data::cache {

class CacheControl {
public:
    explicit CacheControl(std::shared_ptr<service::DataServiceInner> inner) : inner_(std::move(inner)) {}

    // Empties the cache; capacity and counters stay.
    void clear_l1() const;
    // Sets the capacity (0 is taken as 1), evicting least recently used entries beyond it; counters stay.
    void resize_l1(uint64_t new_capacity) const;

private:
    std::shared_ptr<service::DataServiceInner> inner_;
};

}  // namespace kelvo_data::cache
