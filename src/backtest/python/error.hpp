// `BacktestError`, the exception through which errors of the level-2 and multi-asset engines reach Python.
// It is raised with exactly two arguments: the error family ("Matching" or "MatchingL3") and "[family] message".
#pragma once

#include "python/bind/errors.hpp"

#include <string_view>

namespace kelvo_backtest {
class MatchingError;
}

namespace kelvo_backtest::python {

inline constexpr std::string_view kMatching = "Matching";      // a MatchingError of the level-1/level-2 engines
inline constexpr std::string_view kMatchingL3 = "MatchingL3";  // an error of the multi-asset engine

// The class cell (the class object is created on first use and shared by every import).
kelvo_bind::ExceptionCell& cell();

// Raises BacktestError(code, "[code] display"). The code is chosen by the outer error family only.
[[noreturn]] void raise(std::string_view code, std::string_view display);
// Raises a MatchingError as BacktestError with the code "Matching".
[[noreturn]] void raise_matching(const MatchingError& e);

}  // namespace kelvo_backtest::python
