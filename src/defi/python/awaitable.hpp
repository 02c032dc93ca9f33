// The awaitable bridge: hands a task of the process-wide runtime to Python as a future of the caller's running
// event loop. The loop and the current context are captured at call time; the task runs without the interpreter
// lock; its result is converted on the delivery thread (the runtime's one blocking-work thread, never a network
// worker) and set on the loop through `call_soon_threadsafe`, under the captured context. Cancelling the future
// raises a one-shot signal: nothing is delivered after it. An error result becomes ValueError with its display
// text; an internal fault of the task becomes the binding layer's fault exception. Once the interpreter has begun
// to shut down, no thread of the runtime touches it again.
#pragma once

#include "defi/cancel.hpp"
#include "defi/error.hpp"
#include "defi/evm/wallet.hpp"
#include "net/task.hpp"
#include "python/bind/py.hpp"

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace kelvo_defi::python {

// A transfer's receipt reaches Python as the tuple (tx_hash, block_number, status, gas_used).
using Value = std::variant<uint64_t, std::string, std::vector<std::string>, evm::Receipt>;
using Result = Outcome<Value>;

// Captures the running loop (RuntimeError from asyncio when none runs) and context, creates the future, starts
// `body` and returns the future. The body runs whether or not the future is ever awaited; cancelling the future
// fires `cancel`, which the body was made with.
kelvo_bind::Ref start(kelvo_net::Task<Result> body, CancelPtr cancel);

// A task of `Outcome<T>` seen as a task of `Result`, its value converted by `to_value` on the worker.
template <class T, class F>
kelvo_net::Task<Result> adapt(kelvo_net::Task<Outcome<T>> task, F to_value) {
    Outcome<T> o = co_await std::move(task);
    if (auto* e = std::get_if<DefiError>(&o)) co_return Result{std::move(*e)};
    if (auto* v = std::get_if<ValueFailure>(&o)) co_return Result{std::move(*v)};
    co_return Result{Value{to_value(std::move(std::get<0>(o)))}};
}

}  // namespace kelvo_defi::python
