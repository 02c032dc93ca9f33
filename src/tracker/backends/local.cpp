#include "tracker/backends/local.hpp"

#include "core/files/confined.hpp"
#include "core/json/float_writer.hpp"
#include "core/time/utc.hpp"
#include "tracker/backends/common.hpp"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvo_tracker {

namespace files = kelvo_core::files;

namespace {

// "run_" + the UTC second, "%Y%m%d_%H%M%S".
std::string run_name(int64_t now_ns) {
    std::time_t secs = (std::time_t)(now_ns / 1000000000);
    std::tm tm{};
    gmtime_r(&secs, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "run_%Y%m%d_%H%M%S", &tm);
    return buf;
}

// Writes all of `data` to fd; returns the bytes written before a failure, and the failure.
size_t write_some(int fd, const std::string& data, std::optional<files::FileError>& err) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t w = ::write(fd, data.data() + done, data.size() - done);
        if (w < 0) {
            if (errno == EINTR) continue;
            err = files::os_error(errno);
            return done;
        }
        done += (size_t)w;
    }
    return done;
}

constexpr size_t kFlushChunk = 1 << 20;

// The run directory, entered below the base directory without following a symbolic link: one swapped in for it after
// the run began fails the write with ELOOP's text instead of sending the run's files elsewhere.
std::optional<files::FileError> open_run_dir(const std::string& base_dir, const std::string& run_id, files::Fd& out) {
    return files::open_dir_below(base_dir, run_id, false, out);
}

}  // namespace

std::pair<std::unique_ptr<LocalTracker>, TrackerStatus> LocalTracker::create(std::string base_dir) {
    if (auto e = files::create_dir_all(base_dir)) return {nullptr, TrackerError::io(e->message)};
    std::string base_id = run_name(system_now_ns());
    std::string id = base_id;
    std::string dir;
    for (unsigned n = 1;; ++n) {
        dir = files::join(base_dir, id);
        auto e = files::create_dir_new(dir);  // exclusive: an existing run directory is never shared
        if (!e) break;
        if (e->code != EEXIST || n > 100000) return {nullptr, TrackerError::io(e->message)};
        id = base_id + "_" + std::to_string(n);
    }
    std::unique_ptr<LocalTracker> t(new LocalTracker());
    t->base_dir_ = std::move(base_dir);
    t->run_id_ = std::move(id);
    t->run_dir_ = std::move(dir);
    return {std::move(t), std::nullopt};
}

TrackerStatus LocalTracker::log_param(const std::string& key, ParamValue value) {
    std::lock_guard lock(mu_);
    set_entry(params_, key, std::move(value));
    nlohmann::ordered_json doc = nlohmann::ordered_json::object();
    for (const auto& [k, v] : params_) doc[k] = param_json(v);
    files::Fd dir;
    if (auto e = open_run_dir(base_dir_, run_id_, dir)) return TrackerError::io(e->message);
    if (auto e = files::write_atomic_at(dir.fd, "params.json", kelvo_core::json::dump_pretty(doc)))
        return TrackerError::io(e->message);
    return std::nullopt;
}

TrackerStatus LocalTracker::log_metric(const std::string& key, double value, uint64_t step) {
    int64_t now = system_now_ns();
    std::lock_guard lock(mu_);
    pending_.push_back(MetricEntry{key, MetricValue{value}, step, now});
    return std::nullopt;
}

TrackerStatus LocalTracker::set_tag(const std::string& key, const std::string& value) {
    std::lock_guard lock(mu_);
    set_entry(tags_, key, value);
    return std::nullopt;
}

TrackerStatus LocalTracker::flush() {
    std::lock_guard lock(mu_);
    return flush_locked();
}

// Appends the pending metrics in chunks. When a write fails half way, the file is cut back to the end of the last
// whole line, the metrics written whole leave the pending list and the rest stay for the next flush.
TrackerStatus LocalTracker::flush_locked() {
    files::Fd dir;
    if (auto e = open_run_dir(base_dir_, run_id_, dir)) return TrackerError::io(e->message);
    // Never through a symbolic link planted in the run directory, and only into a regular file.
    int fd = ::openat(dir.fd, "metrics.jsonl", O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0666);
    if (fd < 0) return TrackerError::io(files::os_error(errno).message);
    struct stat st;
    int e = ::fstat(fd, &st) != 0 ? errno : S_ISREG(st.st_mode) ? 0 : EINVAL;
    if (e != 0) {
        ::close(fd);
        return TrackerError::io(files::os_error(e).message);
    }
    const off_t start = st.st_size;
    off_t whole_end = start;  // end of the last line known to be in the file
    size_t written = 0;       // entries fully in the file
    std::optional<TrackerError> failure;
    std::string chunk;
    std::vector<size_t> ends;  // end offset of each line within the chunk
    size_t i = 0;
    while (i < pending_.size() && !failure) {
        chunk.clear();
        ends.clear();
        size_t first = i;
        while (i < pending_.size() && chunk.size() < kFlushChunk) {
            if (!append_metric_line(chunk, pending_[i])) {
                failure = TrackerError::serialization("SystemTime must be later than UNIX_EPOCH");
                break;
            }
            chunk.push_back('\n');
            ends.push_back(chunk.size());
            ++i;
        }
        std::optional<files::FileError> werr;
        size_t done = write_some(fd, chunk, werr);
        size_t whole = 0;
        while (whole < ends.size() && ends[whole] <= done) ++whole;
        written = first + whole;
        whole_end += (off_t)(whole ? ends[whole - 1] : 0);
        if (werr) {
            failure = TrackerError::io(werr->message);
            if (done != (whole ? ends[whole - 1] : 0) && ::ftruncate(fd, whole_end) != 0) {
                // The partial line could not be cut away; the file keeps it, the metric stays pending.
            }
        }
    }
    ::close(fd);
    pending_.erase(pending_.begin(), pending_.begin() + (std::ptrdiff_t)written);
    return failure;
}

TrackerStatus LocalTracker::finish(RunStatus status) {
    std::lock_guard lock(mu_);
    if (auto e = flush_locked()) return e;
    status_ = status;
    std::string text = "{\"end_time\":";
    kelvo_core::json::append_string(text, kelvo_core::format_rfc3339(kelvo_core::UtcTime::now()));
    text += ",\"status\":";
    kelvo_core::json::append_string(text, status_text(status));
    text += "}";
    files::Fd dir;
    if (auto e = open_run_dir(base_dir_, run_id_, dir)) return TrackerError::io(e->message);
    if (auto e = files::write_atomic_at(dir.fd, "status.json", text)) return TrackerError::io(e->message);
    return std::nullopt;
}

std::string LocalTracker::run_id() const {
    std::lock_guard lock(mu_);
    return run_id_;
}

std::string LocalTracker::run_dir() const {
    std::lock_guard lock(mu_);
    return run_dir_;
}

size_t LocalTracker::pending_metrics() const {
    std::lock_guard lock(mu_);
    return pending_.size();
}

}  // namespace kelvo_tracker
