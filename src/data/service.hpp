// The data service: the one entry point through which market data is loaded. It holds an ordered list of sources
// and keeps loaded datasets in a least-recently-used cache (L1, the only tier) keyed by a 64-bit hash of the
// request. `load` serves from the cache when it can and otherwise queries a source; `stream` always goes to a
// named source and never touches the cache.
// Ownership: `DataService` and every `CacheControl` are counted handles on one shared state; the builder calls
// (register_source, with_cache_capacity) are refused while any other handle exists.
// A cache entry keeps its request beside the key and a hit requires both to match: the key is SipHash under a
// public zero key, so two requests can be made to collide, and a collision must never serve the wrong dataset.
#pragma once

#include "data/dataset.hpp"
#include "data/traits.hpp"

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace kelvo_data {

namespace cache {
class CacheControl;
}

struct CacheStats {
    uint64_t hits = 0;
    uint64_t l2_hits = 0;  // always 0: there is no second tier
    uint64_t misses = 0;
    uint64_t len = 0;
    uint64_t capacity = 0;
    uint64_t l2_size = 0;
    uint64_t l2_capacity = 0;
};

namespace service {

inline constexpr uint64_t kDefaultCapacity = 64;
// The index is reserved up front for at most this many entries; a larger cache grows its index on demand.
inline constexpr uint64_t kMaxReservedEntries = 65536;

// Least-recently-used map from key to (request, dataset); constant-time lookup, promotion, insertion and eviction
// (hash index over a doubly linked recency list, most recent first). Not synchronised: the owner locks.
class LruCache {
public:
    explicit LruCache(uint64_t capacity);

    // The entry's dataset when `key` is present with an equal request (the entry becomes most recent).
    const Dataset* get(uint64_t key, const DataRequest& request);
    // Puts the dataset under `key`, replacing whatever the key held; evicts the least recent entry when full.
    void put(uint64_t key, DataRequest request, Dataset dataset);
    void clear();
    void resize(uint64_t capacity);

    uint64_t len() const { return order_.size(); }
    uint64_t capacity() const { return capacity_; }

private:
    struct Entry {
        uint64_t key;
        DataRequest request;
        Dataset dataset;
    };
    std::list<Entry> order_;
    std::unordered_map<uint64_t, std::list<Entry>::iterator> index_;
    uint64_t capacity_;
};

using KeyFunction = uint64_t (*)(const DataRequest&);

struct DataServiceInner {
    explicit DataServiceInner(KeyFunction key_fn) : key_fn(key_fn) {}

    std::vector<std::unique_ptr<DataSource>> sources;  // changed only while the state has a single holder
    std::atomic<uint64_t> hits{0};
    std::atomic<uint64_t> misses{0};
    std::mutex mutex;  // guards `cache`
    LruCache cache{kDefaultCapacity};
    KeyFunction key_fn;
};

class DataService {
public:
    // No sources, capacity 64.
    DataService();
    // The same with another key function (tests use it to force key collisions).
    explicit DataService(KeyFunction key_fn);

    // SipHash-1-3 (zero key) of the request's hash input.
    static uint64_t cache_key(const DataRequest& request);

    // Builder calls: nullopt on success, otherwise the refusal message; a refused call changes nothing (an offered
    // source is released).
    std::optional<std::string> register_source(std::unique_ptr<DataSource> source);
    // `capacity` of 0 is taken as 1 (the Python layer refuses 0 before the call).
    std::optional<std::string> with_cache_capacity(uint64_t capacity);

    rt::Task<Result<Dataset>> load(DataRequest request) const;
    rt::Task<Result<StreamPtr>> stream(std::string source_name, DataRequest request) const;
    CacheStats cache_stats() const;
    cache::CacheControl cache_control() const;

private:
    std::shared_ptr<DataServiceInner> inner_;
};

}  // namespace service
}  // namespace kelvo_data
