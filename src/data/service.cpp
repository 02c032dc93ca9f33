/*
 * Implements the data service: a recency-ordered cache of loaded datasets, the loading and
 * streaming paths over the registered sources, and the cache statistics and controls. All handles
 * share one DataServiceInner. Its mutex guards only the cache; the hit and miss counters are
 * atomics, and the source list is changed only by the builder calls. load looks in the cache under
 * the lock, picks a source, awaits that source's query with no lock held, and then stores a
 * successful result under the lock. A failed query is returned to the caller and is never cached.
 */
#include "data/service.hpp"

#include "data/cache/control.hpp"
#include "data/siphash.hpp"

#include <algorithm>

namespace kelvo_data {
namespace service {

// ---- LRU cache ----

LruCache::LruCache(uint64_t capacity) : capacity_(std::max<uint64_t>(capacity, 1)) {
    // A capacity of 0 becomes 1. The index reserve is capped at kMaxReservedEntries, so a capacity
    // of 1,000,000 reserves 65536 slots and the index grows later as entries arrive.
    index_.reserve((size_t)std::min(capacity_, kMaxReservedEntries));
}

const Dataset* LruCache::get(uint64_t key, const DataRequest& request) {
    auto it = index_.find(key);
    // A key match whose stored request differs, as after a hash collision, is treated as absent.
    if (it == index_.end() || !(it->second->request == request)) return nullptr;
    // splice moves the node to the front without copying it, and the iterators held in index_ stay
    // valid.
    order_.splice(order_.begin(), order_, it->second);
    return &it->second->dataset;
}

// Every step either completes or leaves the cache as it was (list and map insertions are strongly exception-safe),
// so a failed allocation under the lock never leaves a half-made entry behind.
void LruCache::put(uint64_t key, DataRequest request, Dataset dataset) {
    auto it = index_.find(key);
    // An existing key is overwritten in place and promoted. The size does not change, so nothing
    // is evicted.
    if (it != index_.end()) {
        it->second->request = std::move(request);
        it->second->dataset = std::move(dataset);
        order_.splice(order_.begin(), order_, it->second);
        return;
    }
    order_.push_front(Entry{key, std::move(request), std::move(dataset)});
    try {
        // If the index insert throws, the list node added above is removed, so the list and the
        // index keep holding the same entries.
        index_.emplace(key, order_.begin());
    } catch (...) {
        order_.pop_front();
        throw;
    }
    // Eviction runs after insertion and the new entry sits at the front, so with capacity of at
    // least 1 it is never the one evicted. For example, capacity 2 holding B, A followed by a put
    // of C drops A.
    if (order_.size() > capacity_) {
        index_.erase(order_.back().key);
        order_.pop_back();
    }
}

void LruCache::clear() {
    // Erasing each key from the back keeps the list and the index matched at every step.
    while (!order_.empty()) {
        index_.erase(order_.back().key);
        order_.pop_back();
    }
}

void LruCache::resize(uint64_t capacity) {
    capacity = std::max<uint64_t>(capacity, 1);
    if (capacity == capacity_) return;
    if (order_.size() > capacity) {
        while (order_.size() > capacity) {
            index_.erase(order_.back().key);
            order_.pop_back();
        }
        index_.rehash(0);  // shrink the index to what the remaining entries need
    }
    // Growing the cache only raises the limit; no entry changes.
    capacity_ = capacity;
}

// ---- Service ----

DataService::DataService() : DataService(&DataService::cache_key) {}
DataService::DataService(KeyFunction key_fn) : inner_(std::make_shared<DataServiceInner>(key_fn)) {}

uint64_t DataService::cache_key(const DataRequest& request) { return siphash13_zero_key(hash_input(request)); }

std::optional<std::string> DataService::register_source(std::unique_ptr<DataSource> source) {
    // load keeps its own copy of inner_ while it runs, so this call is also refused during a load
    // or while any CacheControl exists.
    if (inner_.use_count() != 1) return "DataService::register_source requires unique ownership";
    inner_->sources.push_back(std::move(source));
    return std::nullopt;
}

std::optional<std::string> DataService::with_cache_capacity(uint64_t capacity) {
    if (inner_.use_count() != 1) return "DataService::with_cache_capacity requires unique ownership";
    // The new cache is built before the lock is taken. Existing entries are dropped, but the hit
    // and miss counters keep their values.
    LruCache fresh(capacity);
    std::lock_guard lock(inner_->mutex);
    inner_->cache = std::move(fresh);
    return std::nullopt;
}

rt::Task<Result<Dataset>> DataService::load(DataRequest request) const {
    std::shared_ptr<DataServiceInner> inner = inner_;  // held for the whole load
    // The key is computed outside the lock.
    const uint64_t key = inner->key_fn(request);
    std::optional<Dataset> hit;
    {
        std::lock_guard lock(inner->mutex);
        if (const Dataset* d = inner->cache.get(key, request)) {
            inner->hits.fetch_add(1, std::memory_order_relaxed);
            // The dataset is copied while the lock is held, because the entry may be evicted as
            // soon as the lock is released.
            hit = *d;
        }
    }
    if (hit) co_return std::move(*hit);
    inner->misses.fetch_add(1, std::memory_order_relaxed);

    const DataSource* source = nullptr;
    if (!request.source) {
        // When no source is named, the first registered source serves the request.
        if (inner->sources.empty()) co_return DataError::source_not_found("<no source registered>");
        source = inner->sources.front().get();
    } else {
        for (const auto& s : inner->sources) {
            // A named request goes to the first source whose name matches; later sources with the
            // same name are never reached.
            if (s->name() == *request.source) {
                source = s.get();
                break;
            }
        }
        if (source == nullptr) co_return DataError::source_not_found(*request.source);
    }

    Result<Dataset> result = co_await source->query(request);  // no lock held
    if (!result) co_return result;
    {
        std::lock_guard lock(inner->mutex);
        // The request is moved into the cache because it is not used again. The dataset is copied,
        // so result still holds it for the caller.
        inner->cache.put(key, std::move(request), result.value());
    }
    co_return result;
}

rt::Task<Result<StreamPtr>> DataService::stream(std::string source_name, DataRequest request) const {
    std::shared_ptr<DataServiceInner> inner = inner_;
    // The first source with that name is used; the cache is neither read nor filled.
    for (const auto& s : inner->sources)
        if (s->name() == source_name) co_return co_await s->stream(request);
    co_return DataError::source_not_found(std::move(source_name));
}

CacheStats DataService::cache_stats() const {
    CacheStats s;
    // len and capacity need the lock, and the counters are read under it as well.
    std::lock_guard lock(inner_->mutex);
    s.hits = inner_->hits.load(std::memory_order_relaxed);
    s.misses = inner_->misses.load(std::memory_order_relaxed);
    s.len = inner_->cache.len();
    s.capacity = inner_->cache.capacity();
    return s;
}

cache::CacheControl DataService::cache_control() const { return cache::CacheControl(inner_); }

}  // namespace service

namespace cache {

void CacheControl::clear_l1() const {
    // This takes the same mutex as load, so clearing never interleaves with a lookup or a store.
    std::lock_guard lock(inner_->mutex);
    inner_->cache.clear();
}

void CacheControl::resize_l1(uint64_t new_capacity) const {
    // Under the shared mutex, a shrink evicts the least recent entries before load can look again.
    std::lock_guard lock(inner_->mutex);
    inner_->cache.resize(new_capacity);
}

}  // namespace cache
}  // namespace kelvo_data
