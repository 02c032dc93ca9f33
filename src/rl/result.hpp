// The outcome of a fallible operation of the trading environment: a value or the error that stopped it.
// Errors are values here; only the Python layer turns them into exceptions.
#pragma once

#include <utility>
#include <variant>

namespace kelvo_rl {

template <class T, class E>
class Result {
public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(E error) : v_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return v_.index() == 0; }
    T& value() { return std::get<0>(v_); }
    const T& value() const { return std::get<0>(v_); }
    E& error() { return std::get<1>(v_); }
    const E& error() const { return std::get<1>(v_); }

private:
    std::variant<T, E> v_;
};

}  // namespace kelvo_rl
