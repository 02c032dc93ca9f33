// The outcome of a fallible operation of the trading environment: a value or the error that stopped it.
// Errors are values here; only the Python layer turns them into exceptions.
#pragma once

#include "core/types/result.hpp"

namespace kelvo_rl {

using kelvo_core::Result;

}  // namespace kelvo_rl
