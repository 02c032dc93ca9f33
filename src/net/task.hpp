// The coroutine type of the network client and of everything that runs on a `Runtime`.
#pragma once

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/awaitable.hpp>

namespace kelvo_net {

template <class T>
using Task = boost::asio::awaitable<T>;

}  // namespace kelvo_net
