// The coroutine type of the network client and of everything that runs on a `Runtime`.
#pragma once

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/awaitable.hpp>

// g++ 12 reports Boost.Asio's coroutine frame allocator (its own operator new/delete pair) as mismatched: a known
// false positive for every coroutine body.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace kelvo_net {

template <class T>
using Task = boost::asio::awaitable<T>;

}  // namespace kelvo_net
