// The data component's asynchronous runtime: lazy coroutine tasks (`Task<T>`) and a single-threaded executor
// (`Runtime`) that runs them on the calling thread until the awaited task completes (`block_on`).
// Each Python `DataService` owns one runtime and blocks on it for every call; nothing runs on it between calls.
// Guarantees: tasks resume only inside `block_on` on its thread; awaiting a task runs it to completion before the
// awaiter resumes (symmetric transfer, no stack growth); an exception inside a task reaches its awaiter.
#pragma once

#include <coroutine>
#include <deque>
#include <exception>
#include <optional>
#include <stdexcept>
#include <utility>

namespace kelvo_data::rt {

template <class T>
class Task;

struct PromiseBase {
    std::coroutine_handle<> continuation = std::noop_coroutine();
    std::exception_ptr error;

    std::suspend_always initial_suspend() noexcept { return {}; }
    struct FinalAwaiter {
        bool await_ready() noexcept { return false; }
        template <class P>
        std::coroutine_handle<> await_suspend(std::coroutine_handle<P> h) noexcept {
            return h.promise().continuation;
        }
        void await_resume() noexcept {}
    };
    FinalAwaiter final_suspend() noexcept { return {}; }
    // A forced unwind (the thread ended inside a task) carries no exception object: it goes on to the resumer.
    void unhandled_exception() {
        if (!std::current_exception()) throw;
        error = std::current_exception();
    }
};

template <class T>
struct Promise : PromiseBase {
    std::optional<T> value;
    Task<T> get_return_object() noexcept;
    template <class U>
    void return_value(U&& v) {
        value.emplace(std::forward<U>(v));
    }
    T take() {
        if (error) std::rethrow_exception(error);
        return std::move(*value);
    }
};

template <>
struct Promise<void> : PromiseBase {
    Task<void> get_return_object() noexcept;
    void return_void() noexcept {}
    void take() {
        if (error) std::rethrow_exception(error);
    }
};

// A lazily started coroutine producing T. Owned by value; awaiting it (co_await) starts it and yields its result.
template <class T>
class [[nodiscard]] Task {
public:
    using promise_type = Promise<T>;
    using Handle = std::coroutine_handle<promise_type>;

    Task() = default;
    explicit Task(Handle h) : h_(h) {}
    Task(Task&& o) noexcept : h_(std::exchange(o.h_, {})) {}
    Task& operator=(Task&& o) noexcept {
        if (this != &o) {
            reset();
            h_ = std::exchange(o.h_, {});
        }
        return *this;
    }
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;
    ~Task() { reset(); }

    bool await_ready() const noexcept { return false; }
    std::coroutine_handle<> await_suspend(std::coroutine_handle<> awaiter) noexcept {
        h_.promise().continuation = awaiter;
        return h_;
    }
    T await_resume() { return h_.promise().take(); }

    Handle handle() const { return h_; }

private:
    void reset() {
        if (h_) h_.destroy();
        h_ = {};
    }
    Handle h_{};
};

template <class T>
Task<T> Promise<T>::get_return_object() noexcept {
    return Task<T>(std::coroutine_handle<Promise<T>>::from_promise(*this));
}
inline Task<void> Promise<void>::get_return_object() noexcept {
    return Task<void>(std::coroutine_handle<Promise<void>>::from_promise(*this));
}

// Single-threaded executor. `block_on` runs a task and every task it schedules on the calling thread; it refuses to
// be entered from inside a running task (of any runtime on that thread), which would otherwise deadlock.
class Runtime {
public:
    Runtime() = default;
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    template <class T>
    T block_on(Task<T> task) {
        Enter guard(this);
        auto h = task.handle();
        h.resume();
        while (!h.done()) {
            if (ready_.empty()) throw std::logic_error("runtime stalled: the task waits for nothing that can wake it");
            auto next = ready_.front();
            ready_.pop_front();
            next.resume();
        }
        return h.promise().take();
    }

    // Queues a suspended coroutine to be resumed by the running `block_on`.
    void schedule(std::coroutine_handle<> h) { ready_.push_back(h); }

    // The runtime whose `block_on` runs on this thread, or nullptr.
    static Runtime* current() noexcept { return current_; }

private:
    struct Enter {
        explicit Enter(Runtime* rt) {
            if (current_ != nullptr) throw std::logic_error("cannot block on a runtime from inside a running task");
            current_ = rt;
        }
        ~Enter() {
            current_->ready_.clear();
            current_ = nullptr;
        }
    };

    std::deque<std::coroutine_handle<>> ready_;
    static inline thread_local Runtime* current_ = nullptr;
};

// `co_await yield_now()` lets the other ready tasks of the current runtime run first.
struct YieldNow {
    bool await_ready() const noexcept { return Runtime::current() == nullptr; }
    void await_suspend(std::coroutine_handle<> h) { Runtime::current()->schedule(h); }
    void await_resume() const noexcept {}
};
inline YieldNow yield_now() { return {}; }

}  // namespace kelvo_data::rt
