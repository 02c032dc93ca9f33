// Inference internals Python cannot see: the error texts of every variant, the batch buffer's dropping and
// compaction, and the core hot reload (lock modes, versions, the INFO event with the file's checksum) over a stand-in
// engine.
#include "core/log/log.hpp"
#include "inference/batch_buffer.hpp"
#include "inference/hot_reload.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace kelvo_inference;

// For each factory, checks its code name and its display text. The device text shows a CUDA device
// with its index, as Cuda(1), and Metal without one.
TEST(InferenceError, CodesAndDisplayTexts) {
    struct Case {
        InferenceError e;
        const char* code;
        const char* text;
    } cases[] = {
        {InferenceError::model_not_found("m.onnx"), "ModelNotFound", "model file not found: m.onnx"},
        {InferenceError::model_load_failed("x"), "ModelLoadFailed", "model load failed: x"},
        {InferenceError::model_not_loaded(), "ModelNotLoaded", "model not loaded: call backend.load(path) before infer"},
        {InferenceError::inference_failed("model not loaded"), "InferenceFailed", "inference failed: model not loaded"},
        {InferenceError::dimension_mismatch(8, 5), "DimensionMismatch", "dimension mismatch: expected 8, got 5"},
        {InferenceError::device_unavailable(Device::cuda(1)), "DeviceUnavailable", "device unavailable: Cuda(1)"},
        {InferenceError::device_unavailable(Device::metal()), "DeviceUnavailable", "device unavailable: Metal"},
        {InferenceError::hot_reload_failed("x"), "HotReloadFailed", "hot reload failed: x"},
        {InferenceError::onnx("x"), "Onnx", "onnx error: x"},
        {InferenceError::tch("x"), "Tch", "tch error: x"},
        {InferenceError::candle("x"), "Candle", "candle error: x"},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(c.e.code_text(), c.code);
        EXPECT_EQ(c.e.message(), c.text);
    }
}

namespace {

// The timestamp and the single feature both equal i, so timestamps reveal order.
Observation numbered(uint64_t i) { return Observation{"S", i, {float(i)}}; }

// Only items from t.first onward are returned; earlier slots of the storage are skipped.
std::vector<uint64_t> stamps(const BatchBuffer::Taken& t) {
    std::vector<uint64_t> out;
    for (size_t i = t.first; i < t.items.size(); ++i) out.push_back(t.items[i].timestamp_ns);
    return out;
}

}  // namespace

TEST(BatchBuffer, KeepsTheNewestFourBatchesInOrderAcrossCompactions) {
    // A batch size of 2 gives a bound of 8, four batches.
    BatchBuffer b(2);
    EXPECT_EQ(b.bound(), 8u);
    for (uint64_t i = 0; i < 1000; ++i) {
        b.push(numbered(i));
        // The size grows to 8 and then stays there: each further push drops the oldest item.
        ASSERT_EQ(b.size(), std::min<uint64_t>(i + 1, 8));
    }
    BatchBuffer::Taken t = b.take_all(b.fresh_storage());
    // After 1000 pushes the newest eight remain in push order, whatever compactions happened along
    // the way.
    EXPECT_EQ(stamps(t), (std::vector<uint64_t>{992, 993, 994, 995, 996, 997, 998, 999}));
    EXPECT_EQ(b.size(), 0u);
    b.push(numbered(7));
    // After take_all the buffer is empty and can be used again.
    EXPECT_EQ(stamps(b.take_all(b.fresh_storage())), std::vector<uint64_t>{7});
}

TEST(BatchBuffer, BoundSaturatesAndZeroKeepsNothing) {
    EXPECT_EQ(BatchBuffer(UINT64_MAX).bound(), UINT64_MAX);
    // The bound is four times the batch size, saturating at UINT64_MAX: (UINT64_MAX / 4 + 1) × 4
    // overflows and clamps, while UINT64_MAX / 4 × 4 fits.
    EXPECT_EQ(BatchBuffer(UINT64_MAX / 4 + 1).bound(), UINT64_MAX);
    EXPECT_EQ(BatchBuffer(UINT64_MAX / 4).bound(), UINT64_MAX / 4 * 4);
    BatchBuffer huge(UINT64_MAX);
    // The first allocation stays within kMaxInitialRoom, however large the bound.
    EXPECT_LE(huge.fresh_storage().capacity(), BatchBuffer::kMaxInitialRoom);
    BatchBuffer zero(0);
    zero.push(numbered(1));
    // A batch size of 0 gives a bound of 0, so every push is dropped.
    EXPECT_EQ(zero.size(), 0u);
}

namespace {

// A stand-in engine that records the lock mode each step runs under and can be told to fail.
struct FakeSession : BuiltSession {
    std::string path;
};

// build_session records whether the engine lock was free of an exclusive holder, and
// replace_session records whether it was held exclusively, so the test can see which lock mode
// each reload step ran in.
class FakeEngine : public InferenceEngine {
public:
    explicit FakeEngine(std::shared_mutex* lock) : lock_(lock) {}
    Status load(const std::string&) override { return ok(); }
    Result<Action> infer(const Observation&) override { return Action{}; }
    Result<std::vector<Action>> infer_batch(std::span<const Observation* const>) override {
        return std::vector<Action>{};
    }
    Result<std::unique_ptr<BuiltSession>> build_session(const std::string& path) override {
        built_shared = !exclusively_held();
        if (fail_build) return InferenceError::onnx("bad model");
        auto s = std::make_unique<FakeSession>();
        s->path = path;
        return std::unique_ptr<BuiltSession>(std::move(s));
    }
    Status replace_session(std::unique_ptr<BuiltSession> s) override {
        replaced_exclusive = exclusively_held();
        serving = static_cast<FakeSession&>(*s).path;
        return ok();
    }

    bool fail_build = false;
    bool built_shared = false, replaced_exclusive = false;
    std::string serving;

private:
    // Another thread can take the lock shared only while no one holds it exclusively.
    bool exclusively_held() {
        bool got = false;
        // The probe runs on a new thread because calling try_lock_shared on a shared_mutex the
        // calling thread already owns is undefined.
        std::thread([&] {
            got = lock_->try_lock_shared();
            if (got) lock_->unlock_shared();
        }).join();
        return !got;
    }
    std::shared_mutex* lock_;
};

struct TempModel {
    // The process id in the file name keeps test processes running at the same time from sharing a
    // file.
    std::filesystem::path path = std::filesystem::temp_directory_path() /
                                 ("kelvo_reload_" + std::to_string(::getpid()) + ".onnx");
    explicit TempModel(const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }
    ~TempModel() { std::filesystem::remove_all(path); }
};

}  // namespace

TEST(HotReload, BuildsSharedSwapsExclusiveCountsVersionsAndLogsTheChecksum) {
    TempModel file("abc");
    SharedEngine shared = make_shared_engine(nullptr);
    // shared takes ownership through reset, and the raw pointer is kept only to read and set the
    // fake's fields.
    auto* fake = new FakeEngine(&shared->lock);
    shared->engine.reset(fake);
    ModelConfig config;
    config.path = file.path.string();
    ModelHotReloader reloader(config, shared);

    std::vector<kelvo_core::log::Event> events;
    kelvo_core::log::set_sink([&](const kelvo_core::log::Event& e) { events.push_back(e); });
    Result<uint64_t> v1 = reloader.reload();
    fake->fail_build = true;
    // A failed build must not advance the version, so the next success is 2.
    Result<uint64_t> failed = reloader.reload();
    fake->fail_build = false;
    Result<uint64_t> v2 = reloader.reload();
    kelvo_core::log::set_sink({});

    ASSERT_TRUE(v1.ok());
    EXPECT_EQ(*v1, 1u);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message(), "onnx error: bad model");
    ASSERT_TRUE(v2.ok());
    EXPECT_EQ(*v2, 2u);
    EXPECT_EQ(reloader.version(), 2u);
    EXPECT_TRUE(fake->built_shared);
    EXPECT_TRUE(fake->replaced_exclusive);
    EXPECT_EQ(fake->serving, config.path);

    // Both successful reloads log one event each, so events[1] belongs to the second reload.
    ASSERT_EQ(events.size(), 2u);  // nothing for the failed reload
    const auto& e = events[1];
    EXPECT_EQ(e.target, "kelvo_inference::hot_reload");
    EXPECT_EQ(e.level, kelvo_core::log::Level::Info);
    EXPECT_EQ(e.message, "model reloaded");
    ASSERT_EQ(e.fields.size(), 3u);
    EXPECT_EQ(e.fields[0].key, "model_path");
    EXPECT_EQ(e.fields[0].value, config.path);
    EXPECT_EQ(e.fields[1].key, "version");
    EXPECT_EQ(e.fields[1].value, "2");
    EXPECT_EQ(e.fields[2].key, "checksum");
    // The checksum field holds a lower-case hex digest of the file's three bytes.
    EXPECT_EQ(e.fields[2].value, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(HotReload, MissingAndUnreadableFilesFailBeforeAnySessionIsBuilt) {
    SharedEngine shared = make_shared_engine(nullptr);
    auto* fake = new FakeEngine(&shared->lock);
    shared->engine.reset(fake);
    ModelConfig config;
    config.path = "/nonexistent/kelvo/model.onnx";
    Result<uint64_t> missing = ModelHotReloader(config, shared).reload();
    ASSERT_FALSE(missing.ok());
    // A missing path fails as ModelNotFound before any session is built.
    EXPECT_EQ(missing.error().message(), "model file not found: /nonexistent/kelvo/model.onnx");

    // The temporary directory exists but is a directory, so reading it fails with the OS error
    // text in a ModelLoadFailed error.
    config.path = std::filesystem::temp_directory_path().string();
    Result<uint64_t> dir = ModelHotReloader(config, shared).reload();
    ASSERT_FALSE(dir.ok());
    EXPECT_STREQ(dir.error().code_text(), "ModelLoadFailed");
    EXPECT_EQ(dir.error().message(), "model load failed: Is a directory (os error 21)");
    // serving is still empty, so neither failure reached replace_session.
    EXPECT_EQ(fake->serving, "");
}
