/*
 * Exercises the confined-file helpers: name and key checks, path joining, directory creation,
 * atomic writes and copies, temporary names, descriptor-relative opening that refuses symbolic
 * links, and durable appends. Each test works in a fresh directory from TempDir, which is removed
 * when the test ends. Contents and listings are read back with plain stream and directory calls. A
 * helper that can fail returns a value that is empty on success, which is why success is asserted
 * with EXPECT_FALSE.
 */
#include "core/files/confined.hpp"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

using namespace kelvo_core::files;

namespace {

// mkdtemp replaces the X characters to make a unique name and creates the directory. The
// destructor removes the whole tree.
class TempDir {
public:
    TempDir() {
        char tmpl[] = "/tmp/kelvo_files_XXXXXX";
        path_ = ::mkdtemp(tmpl);
    }
    ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
    const std::string& path() const { return path_; }
    // Paths are built with join, the same function the path test checks.
    std::string operator/(const std::string& rest) const { return join(path_, rest); }

private:
    std::string path_;
};

std::string read(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void write(const std::string& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

// Lists every name except . and .. in whatever order readdir gives, so callers sort before
// comparing. A directory that cannot be opened yields an empty list.
std::vector<std::string> entries(const std::string& dir) {
    std::vector<std::string> out;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d))
            if (std::string n = e->d_name; n != "." && n != "..") out.push_back(n);
        ::closedir(d);
    }
    return out;
}

TEST(ConfinedNames, PlainNamesStayInTheirDirectory) {
    // Only . and .. are special, so "..." is a plain name. A NUL, a slash or a backslash makes any
    // name non-plain.
    for (const char* ok : {"m", "model-1.0", "...", "a b", "模型"}) EXPECT_TRUE(is_plain_name(ok)) << ok;
    for (std::string bad : std::vector<std::string>{"", ".", "..", "../x", "/abs", "a/b", "a\\b", std::string("a\0b", 3)})
        EXPECT_FALSE(is_plain_name(bad)) << bad;
}

TEST(ConfinedNames, KeysMayNotBeAbsoluteOrClimb) {
    // Any .. segment is refused, even in "m/..", which would not leave the root. "." segments and
    // a trailing slash are allowed.
    for (const char* ok : {"m/1.0.0/model.bin", "m/", "a..b/c", "m/./x"}) EXPECT_TRUE(is_confined_key(ok)) << ok;
    for (std::string bad : std::vector<std::string>{"", "/etc/passwd", "../x", "m/../../x", "m/..", "a\\..\\b", std::string("m\0x", 3)})
        EXPECT_FALSE(is_confined_key(bad)) << bad;
}

TEST(ConfinedPaths, JoinAndParent) {
    EXPECT_EQ(join("", "a"), "a");
    EXPECT_EQ(join("b", "a"), "b/a");
    EXPECT_EQ(join("b/", "a"), "b/a");
    EXPECT_EQ(parent_of("b/c/model.bin"), "b/c");
    EXPECT_EQ(parent_of("model.bin"), "");
    // A leading slash is kept as the parent, so the parent of "/x" is the root.
    EXPECT_EQ(parent_of("/x"), "/");
}

TEST(ConfinedDirs, CreateAllAcceptsExistingAndReportsTheSystemError) {
    TempDir t;
    EXPECT_FALSE(create_dir_all(t / "a/b/c"));
    // Creating a tree that already exists is not an error.
    EXPECT_FALSE(create_dir_all(t / "a/b/c"));
    EXPECT_FALSE(create_dir_all(""));
    write(t / "file", "x");
    auto e = create_dir_all(t / "file/sub");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->message, "Not a directory (os error 20)");
    auto n = create_dir_new(t / "a");
    ASSERT_TRUE(n);
    EXPECT_EQ(n->code, EEXIST);
    EXPECT_EQ(create_dir_all(std::string("x\0y", 3))->message, std::string(kNulInPath));
}

TEST(AtomicWrites, ReplaceWholeAndLeaveNoTemporaryFile) {
    TempDir t;
    write(t / "f.json", "old content that is longer");
    // The new content is shorter than the old, so leftover bytes would show in the read. The
    // listing then shows that no temporary file remains.
    EXPECT_FALSE(write_atomic(t / "f.json", "new"));
    EXPECT_EQ(read(t / "f.json"), "new");
    EXPECT_EQ(entries(t.path()), std::vector<std::string>{"f.json"});
    auto e = write_atomic(t / "missing/f.json", "x");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->message, "No such file or directory (os error 2)");
}

TEST(AtomicCopies, CopyReplaceAndRefuseToReplace) {
    TempDir t;
    std::string big(3 << 20, 'q');
    // One changed byte inside the 3 MiB source makes the comparison depend on content, not just
    // length.
    big[12345] = 'z';
    write(t / "src", big);
    EXPECT_FALSE(copy_atomic(t / "src", t / "dst", true));
    EXPECT_EQ(read(t / "dst"), big);

    write(t / "keep", "kept");
    // When replacement is refused, an existing target yields Exists and keeps its bytes.
    auto ex = copy_atomic(t / "src", t / "keep", false);
    ASSERT_TRUE(ex);
    EXPECT_EQ(ex->where, CopyFailure::Exists);
    EXPECT_EQ(read(t / "keep"), "kept");

    ::chmod((t / "src").c_str(), 0600);
    // A newly created target takes the source's permission bits.
    EXPECT_FALSE(copy_atomic(t / "src", t / "private", true));
    struct stat st;
    ASSERT_EQ(::stat((t / "private").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Replacing a private file keeps it private, whatever the source's bits.
    ::chmod((t / "src").c_str(), 0644);
    EXPECT_FALSE(copy_atomic(t / "src", t / "private", true));
    ASSERT_EQ(::stat((t / "private").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(read(t / "private"), big);

    auto missing = copy_atomic(t / "nope", t / "x", true);
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->where, CopyFailure::Source);
    EXPECT_EQ(missing->error.message, "No such file or directory (os error 2)");

    auto entries_now = entries(t.path());
    std::sort(entries_now.begin(), entries_now.end());
    // Failed copies left no target and no temporary file behind.
    EXPECT_EQ(entries_now, (std::vector<std::string>{"dst", "keep", "private", "src"}));
}

TEST(AtomicCopies, OnlyARegularFileIsCopiedAndNeverWaitedFor) {
    TempDir t;
    write(t / "src", "bytes");
    ASSERT_EQ(::symlink((t / "src").c_str(), (t / "link").c_str()), 0);
    // A link given as the source is followed; the checks below refuse sources that are not regular
    // files.
    EXPECT_FALSE(copy_atomic(t / "link", t / "via-link", true));  // the caller's own link to a regular file
    EXPECT_EQ(read(t / "via-link"), "bytes");

    ASSERT_EQ(::mkfifo((t / "fifo").c_str(), 0600), 0);
    ASSERT_FALSE(create_dir_all(t / "dir"));
    Fd target;
    // An empty relative path with creation off opens the base directory itself, giving the
    // descriptor for copy_atomic_at.
    ASSERT_FALSE(open_dir_below(t.path(), "", false, target));
    for (const std::string& from : {t / "fifo", std::string("/dev/zero"), t / "dir"}) {
        auto e = copy_atomic(from, t / "copy", true);
        ASSERT_TRUE(e) << from;
        EXPECT_EQ(e->where, CopyFailure::Source) << from;
        // A directory fails with EISDIR, and a FIFO or a character device fails with EINVAL. The
        // FIFO case returning at all shows that its open did not wait for a writer.
        EXPECT_EQ(e->error.code, from == t / "dir" ? EISDIR : EINVAL) << from;
        auto at = copy_atomic_at(from, target.fd, "copy", true);
        ASSERT_TRUE(at) << from;
        EXPECT_EQ(at->where, CopyFailure::Source) << from;
    }
    auto names = entries(t.path());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"dir", "fifo", "link", "src", "via-link"}));
}

TEST(ConfinedNames, TemporaryNamesFitOneDirectoryEntry) {
    for (size_t n : {1u, 200u, 235u, 255u}) {
        // Even a 255-byte input gives a name within NAME_MAX. That name starts with a dot followed
        // by the kept start of the input.
        std::string tmp = temp_name_for(std::string(n, 'a'));
        EXPECT_LE(tmp.size(), size_t(NAME_MAX)) << n;
        EXPECT_EQ(tmp.rfind(".a", 0), 0u);
        EXPECT_NE(temp_name_for(std::string(n, 'a')), tmp);  // unique within the process
    }
    // A multi-byte character is cut whole: the name stays valid UTF-8.
    std::string wide;
    // 127 two-byte characters plus "x" make 255 bytes. The kept part sits between the leading dot
    // and ".tmp-", so cut - 1 is its byte length, and an even length means no character was split.
    for (int i = 0; i < 127; ++i) wide += "\xC3\xA9";
    std::string tmp = temp_name_for(wide + "x");
    size_t cut = tmp.find(".tmp-");
    ASSERT_NE(cut, std::string::npos);
    EXPECT_EQ((cut - 1) % 2, 0u);
}

TEST(ConfinedDirs, OpenBelowMakesDirectoriesAndNeverFollowsALink) {
    TempDir t;
    ASSERT_FALSE(create_dir_all(t / "B"));
    Fd dir;
    // With creation on, the missing m and 1.0.0 levels are made under B, and the descriptor
    // reaches the last one.
    ASSERT_FALSE(open_dir_below(t / "B", "m/1.0.0", true, dir));
    EXPECT_FALSE(write_atomic_at(dir.fd, "model.bin", "abc"));
    EXPECT_EQ(read(t / "B/m/1.0.0/model.bin"), "abc");

    ASSERT_FALSE(create_dir_all(t / "outside"));
    ASSERT_EQ(::symlink((t / "outside").c_str(), (t / "B/link").c_str()), 0);
    for (const char* rel : {"link", "link/x", "m/../link"}) {
        Fd d;
        auto e = open_dir_below(t / "B", rel, true, d);
        ASSERT_TRUE(e) << rel;
        // A link at any level gives ELOOP, and a key with a .. segment is refused with EINVAL.
        EXPECT_EQ(e->code, std::string(rel) == "m/../link" ? EINVAL : ELOOP) << rel;
    }
    // Nothing was created through the link.
    EXPECT_TRUE(entries(t / "outside").empty());
    Fd none;
    EXPECT_EQ(open_dir_below(t / "B", "absent", false, none)->code, ENOENT);
}

TEST(AtomicWrites, TheReplacedFileLendsItsModeAndTheTargetNameMayBeLong) {
    TempDir t;
    write(t / "private", "old");
    ::chmod((t / "private").c_str(), 0600);
    EXPECT_FALSE(write_atomic(t / "private", "new"));
    struct stat st;
    ASSERT_EQ(::stat((t / "private").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(read(t / "private"), "new");

    std::string longest(NAME_MAX, 'n');
    // A target name of NAME_MAX bytes still works because the temporary name is shortened to fit.
    // Two writes leave just the two files.
    EXPECT_FALSE(write_atomic(t / longest, "x"));
    EXPECT_FALSE(write_atomic(t / longest, "y"));
    EXPECT_EQ(read(t / longest), "y");
    EXPECT_EQ(entries(t.path()).size(), 2u);
}

TEST(DurableAppend, WholeLinesAfterATornOneAndNeverThroughALink) {
    TempDir t;
    write(t / "torn.log", "{\"half");
    // With the last argument true, a file that does not end in a newline gets one before the new
    // text, which closes the torn line.
    EXPECT_FALSE(durable_append(t.path(), "torn.log", "line\n", true));
    EXPECT_EQ(read(t / "torn.log"), "{\"half\nline\n");
    EXPECT_FALSE(durable_append(t.path(), "torn.log", "next\n", true));
    EXPECT_EQ(read(t / "torn.log"), "{\"half\nline\nnext\n");
    EXPECT_FALSE(durable_append(t.path(), "new.log", "first\n", true));
    EXPECT_EQ(read(t / "new.log"), "first\n");
    write(t / "raw.log", "ab");
    EXPECT_FALSE(durable_append(t.path(), "raw.log", "c"));  // bytes, not lines: appended as they are
    EXPECT_EQ(read(t / "raw.log"), "abc");

    write(t / "outside", "kept\n");
    ASSERT_EQ(::symlink((t / "outside").c_str(), (t / "link.log").c_str()), 0);
    auto e = durable_append(t.path(), "link.log", "x\n", true);
    ASSERT_TRUE(e);
    // A link as the log file fails at the Open stage, and the file the link points to is left
    // untouched.
    EXPECT_EQ(e->stage, AppendFailure::Stage::Open);
    EXPECT_EQ(e->text, "Too many levels of symbolic links (os error 40)");
    EXPECT_EQ(read(t / "outside"), "kept\n");
    ASSERT_EQ(::mkfifo((t / "fifo.log").c_str(), 0600), 0);
    EXPECT_TRUE(durable_append(t.path(), "fifo.log", "x\n", true));  // refused, never waits for a reader

    // Through a directory descriptor: the same rules, and the file is reached through that directory only.
    ASSERT_FALSE(create_dir_all(t / "logs"));
    Fd logs;
    ASSERT_FALSE(open_dir_below(t.path(), "logs", false, logs));
    EXPECT_FALSE(durable_append_at(logs.fd, "at.log", "one\n", true));
    // After the rename, the held descriptor still reaches the directory, so the next line lands in
    // moved/at.log.
    ASSERT_EQ(::rename((t / "logs").c_str(), (t / "moved").c_str()), 0);
    EXPECT_FALSE(durable_append_at(logs.fd, "at.log", "two", true));
    EXPECT_EQ(read(t / "moved/at.log"), "one\ntwo");
    ASSERT_EQ(::symlink((t / "outside").c_str(), (t / "moved/link.log").c_str()), 0);
    auto at = durable_append_at(logs.fd, "link.log", "x\n", true);
    ASSERT_TRUE(at);
    EXPECT_EQ(at->text, "Too many levels of symbolic links (os error 40)");
    // A name that climbs out of the directory is refused with EINVAL.
    EXPECT_EQ(durable_append_at(logs.fd, "../escape", "x")->text, "Invalid argument (os error 22)");
    EXPECT_EQ(read(t / "outside"), "kept\n");
}

}  // namespace
