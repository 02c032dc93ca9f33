// Append-only record lists shared between the backtest engine, which keeps appending, and the run results it has
// handed out, which each see the prefix that existed when they were made. Handing out a result therefore copies
// nothing, which keeps a run with millions of fills within one copy of its records. The lists live in one block that
// the engine and every result keep alive (see RunRecords); a view reads a list without owning it.
// The engine may rewrite the last element (same-timestamp NAV points). A view keeps its own copy of the last element
// it sees, the only one that can still be rewritten, so rewriting never copies the list and a view never changes.
// Not thread-safe: one owner serialises access.
#pragma once

#include <cstddef>
#include <memory>
#include <type_traits>
#include <vector>

namespace kelvo_backtest::engine {

// The storage of a log: elements in chunks of fixed capacity, so appending never moves what is already there (no
// reallocation copies, no doubled peak memory while a long run grows its records). Records are plain values: a
// chunk is raw storage that elements are copied into as they come.
template <class T>
class ChunkedRecords {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

public:
    static constexpr size_t kShift = sizeof(T) <= 16 ? 12 : 10;  // 64 KiB chunks for a NAV point
    static constexpr size_t kChunk = size_t{1} << kShift;

    ChunkedRecords() = default;
    ChunkedRecords(const ChunkedRecords&) = delete;
    ChunkedRecords& operator=(const ChunkedRecords&) = delete;

    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const T& operator[](size_t i) const { return chunks_[i >> kShift].get()[i & (kChunk - 1)]; }
    T& operator[](size_t i) { return chunks_[i >> kShift].get()[i & (kChunk - 1)]; }
    const T& back() const { return tail_[-1]; }
    T& back() { return tail_[-1]; }
    void push_back(const T& v) {
        if (tail_ == end_) add_chunk();
        std::construct_at(tail_, v);
        ++tail_;
        ++size_;
    }

private:
    struct Release {
        void operator()(T* p) const { ::operator delete(p); }
    };
    void add_chunk() {
        chunks_.emplace_back(static_cast<T*>(::operator new(kChunk * sizeof(T))));
        tail_ = chunks_.back().get();
        end_ = tail_ + kChunk;
    }

    std::vector<std::unique_ptr<T, Release>> chunks_;
    T* tail_ = nullptr;  // the next free place in the last chunk
    T* end_ = nullptr;   // the end of the last chunk
    size_t size_ = 0;
};

// The first `size` elements of a log as they were when the view was taken. It does not own the log: whoever holds
// the view keeps the log alive (a run result holds its record block).
template <class T>
class LogView {
public:
    LogView() = default;
    LogView(const ChunkedRecords<T>* data, size_t size)
        : data_(data), size_(size), last_(size > 0 ? (*data_)[size - 1] : T{}) {}
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const T& operator[](size_t i) const { return i + 1 == size_ ? last_ : (*data_)[i]; }
    const T& back() const { return last_; }

private:
    const ChunkedRecords<T>* data_ = nullptr;
    size_t size_ = 0;
    T last_{};  // element size_ - 1 as it was when the view was taken
};

template <class T>
class SharedLog {
public:
    void push_back(const T& v) { data_.push_back(v); }
    size_t size() const { return data_.size(); }
    bool empty() const { return data_.empty(); }
    const T& back() const { return data_.back(); }
    const T& operator[](size_t i) const { return data_[i]; }

    // Rewrites the last element (the log must not be empty); views taken before keep the value they saw.
    void set_back(const T& v) { data_.back() = v; }

    // A view of the current contents that later appends and rewrites do not change.
    LogView<T> view() const { return LogView<T>(&data_, data_.size()); }

private:
    ChunkedRecords<T> data_;
};

}  // namespace kelvo_backtest::engine
