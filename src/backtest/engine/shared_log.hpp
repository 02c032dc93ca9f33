// An append-only list shared between the backtest engine, which keeps appending, and the run results it has handed
// out, which each see the prefix that existed when they were made. Handing out a result therefore copies nothing,
// which keeps a run with millions of fills within one copy of its records.
// The engine may rewrite the last element (same-timestamp NAV points). A view keeps its own copy of the last element
// it sees, the only one that can still be rewritten, so rewriting never copies the list and a view never changes.
// Not thread-safe: one owner serialises access.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace kelvo_backtest::engine {

// The storage of a log: elements in chunks of fixed capacity, so appending never moves what is already there (no
// reallocation copies, no doubled peak memory while a long run grows its records).
template <class T>
class ChunkedRecords {
public:
    static constexpr size_t kShift = sizeof(T) <= 16 ? 12 : 10;  // 64 KiB chunks for a NAV point
    static constexpr size_t kChunk = size_t{1} << kShift;

    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const T& operator[](size_t i) const { return chunks_[i >> kShift][i & (kChunk - 1)]; }
    T& operator[](size_t i) { return chunks_[i >> kShift][i & (kChunk - 1)]; }
    const T& back() const { return (*this)[size_ - 1]; }
    T& back() { return (*this)[size_ - 1]; }
    void push_back(const T& v) {
        if ((size_ & (kChunk - 1)) == 0 && (size_ >> kShift) == chunks_.size()) {
            chunks_.emplace_back();
            chunks_.back().reserve(kChunk);
        }
        chunks_[size_ >> kShift].push_back(v);
        ++size_;
    }

private:
    std::vector<std::vector<T>> chunks_;  // each reserved to kChunk
    size_t size_ = 0;
};

template <class T>
class LogView {
public:
    LogView() = default;
    LogView(std::shared_ptr<const ChunkedRecords<T>> data, size_t size)
        : data_(std::move(data)), size_(size), last_(size > 0 ? (*data_)[size - 1] : T{}) {}
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const T& operator[](size_t i) const { return i + 1 == size_ ? last_ : (*data_)[i]; }
    const T& back() const { return last_; }

private:
    std::shared_ptr<const ChunkedRecords<T>> data_;
    size_t size_ = 0;
    T last_{};  // element size_ - 1 as it was when the view was taken
};

template <class T>
class SharedLog {
public:
    SharedLog() : data_(std::make_shared<ChunkedRecords<T>>()) {}

    void push_back(const T& v) { data_->push_back(v); }
    size_t size() const { return data_->size(); }
    bool empty() const { return data_->empty(); }
    const T& back() const { return data_->back(); }
    const T& operator[](size_t i) const { return (*data_)[i]; }

    // Rewrites the last element (the log must not be empty); views taken before keep the value they saw.
    void set_back(const T& v) { data_->back() = v; }

    // A view of the current contents that later appends and rewrites do not change.
    LogView<T> view() const { return LogView<T>(data_, data_->size()); }

private:
    std::shared_ptr<ChunkedRecords<T>> data_;
};

}  // namespace kelvo_backtest::engine
