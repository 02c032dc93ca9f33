/*
 * Tests the local file storage backend and the model registry that sits on it, each in its own
 * temporary directory. Storage keys are paths under a base directory. An upload copies a file
 * there and reports the key, size and SHA-256 of the stored copy. Failures come back as
 * RegistryError values whose diagnostic text carries the operating system's message. The registry
 * tests check that version numbers handed out concurrently never repeat, and that the per-model
 * registry.json index survives a reload and rejects entries that break its rules.
 */
#include "core/files/confined.hpp"
#include "core/hash/sha256.hpp"
#include "registry/index.hpp"
#include "registry/registry.hpp"
#include "registry/storage/local.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

using namespace kelvo_registry;
using kelvo_core::files::join;

namespace {

class TempDir {
public:
    // mkdtemp fills in the XXXXXX of tmpl in place and returns a pointer into it, so the path must
    // be copied into path_ before tmpl goes out of scope.
    TempDir() {
        char tmpl[] = "/tmp/kelvo_storage_XXXXXX";
        path_ = ::mkdtemp(tmpl);
    }
    // Removes the whole tree when the test ends.
    ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
    // t / "B/x" gives a path inside the temporary directory.
    std::string operator/(const std::string& rest) const { return join(path_, rest); }

private:
    std::string path_;
};

void write(const std::string& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }
std::string read(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(LocalStorage, UploadReportsKeySizeAndDigestOfTheStoredCopy) {
    TempDir t;
    auto s = LocalStorage::create(t / "B");
    ASSERT_TRUE(s);
    std::string bytes(1234, 'x');
    write(t / "a.bin", bytes);
    auto up = (*s)->upload(t / "a.bin", "m/1.0.0/model.bin");
    ASSERT_TRUE(up);
    EXPECT_EQ(up->storage_uri, "m/1.0.0/model.bin");
    EXPECT_EQ(up->size_bytes, 1234u);
    EXPECT_EQ(up->sha256, kelvo_core::hash::sha256_hex(bytes));
    EXPECT_EQ(read(t / "B/m/1.0.0/model.bin"), bytes);

    write(t / "empty", "");
    auto again = (*s)->upload(t / "empty", "m/1.0.0/model.bin");  // replaces
    ASSERT_TRUE(again);
    EXPECT_EQ(again->size_bytes, 0u);
    EXPECT_EQ(again->sha256, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

    // With the third argument false, an existing key is not overwritten. The call fails with the
    // text for OS error 17, and the stored copy stays empty.
    auto kept = (*s)->upload(t / "a.bin", "m/1.0.0/model.bin", false);
    ASSERT_FALSE(kept);
    EXPECT_EQ(kept.error().diagnostic(), R"x(StorageError("File exists (os error 17)"))x");
    EXPECT_EQ(read(t / "B/m/1.0.0/model.bin"), "");
}

TEST(LocalStorage, FailuresCarryTheSystemText) {
    TempDir t;
    auto s = LocalStorage::create(t / "B");
    ASSERT_TRUE(s);
    // A missing source fails with the system's text, but the key's parent directories have already
    // been created by then.
    auto missing = (*s)->upload(t / "nope", "m/1.0.0/model.bin");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().diagnostic(), R"x(StorageError("No such file or directory (os error 2)"))x");
    EXPECT_TRUE(kelvo_core::files::stat_path(t / "B/m/1.0.0", true));  // directories stay

    // Downloading a missing key fails before any part of the destination path is created.
    auto dl = (*s)->download("m/9/model.bin", t / "out/dir/x");
    ASSERT_FALSE(dl);
    EXPECT_EQ(dl.error().diagnostic(), R"x(ArtifactNotFound("m/9/model.bin"))x");
    EXPECT_FALSE(kelvo_core::files::stat_path(t / "out", true));

    EXPECT_FALSE((*s)->exists("m/9/model.bin"));
    auto del = (*s)->remove("m/9/model.bin");
    ASSERT_FALSE(del);
    EXPECT_EQ(del.error().diagnostic(), R"x(StorageError("No such file or directory (os error 2)"))x");

    write(t / "file", "x");
    // A base under a regular file cannot be created, and this failure has kind Io rather than
    // StorageError.
    auto under_file = LocalStorage::create(t / "file/sub");
    ASSERT_FALSE(under_file);
    EXPECT_EQ(under_file.error().diagnostic(), R"x(Io("Not a directory (os error 20)"))x");
}

// Parent references, absolute paths and keys whose .. climbs above the base are refused by every
// operation, and nothing is written outside the base.
TEST(LocalStorage, KeysThatLeaveTheBaseAreRefused) {
    TempDir t;
    auto s = LocalStorage::create(t / "B");
    write(t / "a.bin", "abc");
    for (const char* key : {"../escape.bin", "/tmp/abs.bin", "m/../../escape.bin"}) {
        auto up = (*s)->upload(t / "a.bin", key);
        ASSERT_FALSE(up) << key;
        EXPECT_EQ(up.error().kind, RegistryError::Kind::StorageError);
        EXPECT_FALSE((*s)->exists(key));
        EXPECT_FALSE((*s)->download(key, t / "x"));
        EXPECT_FALSE((*s)->remove(key));
    }
    EXPECT_FALSE(kelvo_core::files::stat_path(t / "escape.bin", true));
}

TEST(LocalStorage, ListDownloadDeleteRoundTrip) {
    TempDir t;
    auto s = LocalStorage::create(t / "B");
    write(t / "a.bin", "abc");
    ASSERT_TRUE((*s)->upload(t / "a.bin", "m/1.0.0/model.bin"));
    ASSERT_TRUE((*s)->upload(t / "a.bin", "m/1.0.1/model.bin"));

    // A prefix that matches nothing lists as an empty result rather than an error.
    EXPECT_TRUE((*s)->list("nothing/")->empty());
    auto listed = (*s)->list("m/");
    ASSERT_TRUE(listed);
    std::set<std::string> keys;
    for (const auto& o : *listed) keys.insert(o.key);
    EXPECT_EQ(keys, (std::set<std::string>{"m/1.0.0", "m/1.0.1"}));  // sub-directories listed as entries
    auto bare = (*s)->list("m/1.0.0");
    ASSERT_EQ(bare->size(), 1u);
    EXPECT_EQ((*bare)[0].key, "m/1.0.0model.bin");  // prefix and file name joined without a separator
    EXPECT_EQ((*bare)[0].size_bytes, 3u);

    ASSERT_TRUE((*s)->download("m/1.0.0/model.bin", t / "out/copy.bin"));
    EXPECT_EQ(read(t / "out/copy.bin"), "abc");
    ASSERT_TRUE((*s)->remove("m/1.0.0/model.bin"));
    EXPECT_FALSE((*s)->exists("m/1.0.0/model.bin"));
    EXPECT_TRUE((*s)->exists("m/1.0.1/model.bin"));
}

// Four threads each draw 1000 numbers from one registry. There are 4000 distinct unsigned values
// and the largest is 3999, so the patches are exactly 0 to 3999, with none skipped or repeated. A
// different name starts its own count at 1.0.0.
TEST(ModelRegistryNumbering, ThreadsNeverShareANumber) {
    TempDir t;
    auto s = LocalStorage::create(t / "B");
    ModelRegistry reg(*s);
    std::vector<std::vector<uint32_t>> seen(4);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&, i] {
            for (int k = 0; k < 1000; ++k) seen[i].push_back(reg.next_version("m")->patch);
        });
    for (auto& th : threads) th.join();
    std::set<uint32_t> all;
    for (auto& v : seen) all.insert(v.begin(), v.end());
    EXPECT_EQ(all.size(), 4000u);
    EXPECT_EQ(*all.rbegin(), 3999u);
    EXPECT_EQ(*reg.next_version("n"), (SemVer{1, 0, 0}));
}

TEST(ModelRegistryIndex, SignatureAndMetadataSurviveAReload) {
    TempDir t;
    auto s = LocalStorage::create(t / "B");
    write(t / "a.bin", "abc");
    ModelMetadata meta;
    meta.description = "d";
    meta.hyperparameters["lr"] = 0.5;
    meta.metrics["sharpe"] = 1.25;
    meta.git_commit = "abc123";
    meta.training_duration_secs = 3.0;
    meta.tags["k"] = "v";
    ModelSignature sig;
    sig.inputs.push_back(SignatureField{"x", SignatureDtype::Float32, {1, 8}, std::nullopt});
    sig.outputs.push_back(SignatureField{"y", SignatureDtype::Int64, {}, "class"});
    std::string first_text;
    {
        // The registry is destroyed at the end of this block, so the second instance has to read
        // the index back from storage.
        ModelRegistry reg(*s);
        ASSERT_TRUE(reg.register_model("m", t / "a.bin", meta, sig));
        first_text = read(t / "B/m/registry.json");
    }
    ModelRegistry again(*s);
    // Registration puts 1.0.0 in staging. Promoting it from a new instance shows that the index
    // was read back.
    auto v = again.promote_to_production("m", SemVer{1, 0, 0});
    ASSERT_TRUE(v) << v.error().diagnostic();
    ASSERT_TRUE(v->signature);
    EXPECT_EQ(v->signature->outputs[0].description, "class");
    EXPECT_EQ(v->metadata.git_commit, "abc123");
    // Only the stage changed in the rewritten index.
    std::string text = read(t / "B/m/registry.json");
    auto pos = first_text.find("\"staging\"");
    ASSERT_NE(pos, std::string::npos);
    // 9 is the length of "staging" including its quotes, so the expected text is the old file with
    // only that token swapped.
    EXPECT_EQ(text, first_text.substr(0, pos) + "\"production\"" + first_text.substr(pos + 9));
}

TEST(ModelRegistryIndex, EntriesThatPointElsewhereAreRefused) {
    TempDir t;
    auto s = LocalStorage::create(t / "B");
    write(t / "a.bin", "abc");
    {
        ModelRegistry reg(*s);
        ASSERT_TRUE(reg.register_model("m", t / "a.bin", ModelMetadata{}, std::nullopt));
    }
    std::string good = read(t / "B/m/registry.json");
    struct Case {
        std::string from, to;
    };
    // Each case edits one field of a valid index: an artifact path that leaves the base, a name
    // that differs from the model asked for, an unknown stage, and a negative patch. Every case
    // must fail as IndexCorrupted.
    for (const Case& c : {Case{"\"m/1.0.0/model.bin\"", "\"../../etc/passwd\""}, Case{"\"name\": \"m\"", "\"name\": \"n\""},
                          Case{"\"staging\"", "\"live\""}, Case{"\"patch\": 0", "\"patch\": -1"}}) {
        std::string bad = good;
        bad.replace(bad.find(c.from), c.from.size(), c.to);
        auto parsed = parse_index("m", bad, "m/registry.json");
        ASSERT_FALSE(parsed) << c.to;
        EXPECT_EQ(parsed.error().kind, RegistryError::Kind::IndexCorrupted);
    }
    EXPECT_TRUE(parse_index("m", good, "m/registry.json"));
    // 100000 nested arrays must come back as an error.
    EXPECT_FALSE(parse_index("m", std::string(100000, '[') + std::string(100000, ']'), "m/registry.json"));
}

}  // namespace
