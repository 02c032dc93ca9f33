// The data service's cache under forced key collisions (an injected key function), and the single-threaded runtime.
#include "data/cache/control.hpp"
#include "data/service.hpp"
#include "data/sources/mock.hpp"

#include <gtest/gtest.h>

using namespace kelvo_data;
using kelvo_data::service::DataService;

namespace {

uint64_t same_key(const DataRequest&) { return 42; }

DataRequest req(std::string symbol, std::optional<std::string> source = std::nullopt) {
    DataRequest r;
    r.symbol = std::move(symbol);
    r.source = std::move(source);
    return r;
}

std::unique_ptr<DataSource> source(std::string name, int n) {
    std::vector<kelvo_core::Tick> ticks;
    for (int i = 0; i < n; ++i) ticks.push_back({i, kelvo_core::Price(1.0 + i), 1.0, kelvo_core::Side::Buy});
    return std::make_unique<sources::MockSource>(std::move(name), std::move(ticks));
}

Result<Dataset> load(const DataService& s, DataRequest r) {
    rt::Runtime runtime;
    return runtime.block_on(s.load(std::move(r)));
}

}  // namespace

TEST(DataServiceCache, ColludingKeysNeverServeAnotherRequestsDataset) {
    DataService svc(&same_key);
    ASSERT_FALSE(svc.register_source(source("a", 3)));
    ASSERT_FALSE(svc.register_source(source("b", 5)));
    Result<Dataset> a = load(svc, req("X", "a"));
    ASSERT_TRUE(a.ok());
    EXPECT_EQ(a.value().source(), "a");

    // Same key, other request: a miss that queries its own source and replaces the entry.
    Result<Dataset> b = load(svc, req("X", "b"));
    ASSERT_TRUE(b.ok());
    EXPECT_EQ(b.value().source(), "b");
    EXPECT_EQ(b.value().len(), 5u);
    CacheStats st = svc.cache_stats();
    EXPECT_EQ(st.hits, 0u);
    EXPECT_EQ(st.misses, 2u);
    EXPECT_EQ(st.len, 1u);

    // The entry now holds b: loading b again is a hit with b's identity; a is a miss again.
    Result<Dataset> b2 = load(svc, req("X", "b"));
    EXPECT_EQ(b2.value().id(), b.value().id());
    Result<Dataset> a2 = load(svc, req("X", "a"));
    EXPECT_EQ(a2.value().source(), "a");
    EXPECT_NE(a2.value().id(), a.value().id());
    st = svc.cache_stats();
    EXPECT_EQ(st.hits, 1u);
    EXPECT_EQ(st.misses, 3u);
}

TEST(DataServiceCache, BuilderCallsNeedTheOnlyHandle) {
    DataService svc;
    {
        auto control = svc.cache_control();
        auto refused = svc.register_source(source("a", 1));
        ASSERT_TRUE(refused);
        EXPECT_EQ(*refused, "DataService::register_source requires unique ownership");
        EXPECT_EQ(*svc.with_cache_capacity(3), "DataService::with_cache_capacity requires unique ownership");
        EXPECT_EQ(svc.cache_stats().capacity, 64u);
    }
    EXPECT_FALSE(svc.register_source(source("a", 1)));
    EXPECT_FALSE(svc.with_cache_capacity(3));
    EXPECT_EQ(svc.cache_stats().capacity, 3u);
}

namespace {
rt::Task<int> add_after_yield(int a, int b) {
    co_await rt::yield_now();
    co_return a + b;
}
rt::Task<int> nested(rt::Runtime& r) {
    int x = co_await add_after_yield(1, 2);
    try {
        r.block_on(add_after_yield(0, 0));  // entering a runtime from inside a task is refused
    } catch (const std::logic_error&) {
        x += 100;
    }
    co_return x;
}
}  // namespace

TEST(DataRuntime, RunsTasksToCompletionAndRefusesNestedBlocking) {
    rt::Runtime r;
    EXPECT_EQ(r.block_on(add_after_yield(2, 3)), 5);
    EXPECT_EQ(r.block_on(nested(r)), 103);
    EXPECT_EQ(r.block_on(add_after_yield(1, 1)), 2);  // usable again afterwards
}
