// The debug float form of core/text (shortest round-trip digits, ".0" on whole values, exponent form when
// |x| >= 1e16 or 0 < |x| < 1e-4, no "+") appended without building intermediate strings: every JSON text the trading
// tools write goes through it (bench/native/bench_trading_tools.cpp). Same text as kelvo_core::text::debug for every
// finite value; this belongs beside that function in the shared text layer.
#pragma once

#include <string>

namespace kelvo_llm::trading {

// `v` must be finite.
void append_debug_float(std::string& out, double v);

}  // namespace kelvo_llm::trading
