// The market-data parsers: one text frame in, one `WsMessage` out, or a `Serialization` error when the text is not
// JSON (the supervisor drops those silently). Missing or malformed fields never fail a parse: decimals default to
// 0, texts to empty text, and unrecognised JSON becomes `Other`. Timestamps are the wall-clock time of parsing.
//
// Binance: raw events ("24hrTicker", "kline", "trade", "aggTrade", "depthUpdate", "executionReport[Algo]") and the
// combined-stream wrapper {"stream": ..., "data": ...}; a partial book payload ("lastUpdateId", "bids", "asks")
// inside the wrapper is a `Depth` keyed by the stream's symbol in upper case. Replies carrying "ping" or "result"
// are `Control`.
// OKX: the public v5 channels "tickers", "books5", "trades" (and "orders"); the plain text "pong" and {"event" |
// "op": "pong"} are `Control`; events without "data" (acknowledgements, errors) are `Other`.
//
// Frames are read with simdjson (fully validated); a frame it refuses only for a number out of its range is read
// again with nlohmann, so such frames parse exactly as JSON says.
#pragma once

#include "exchange/error.hpp"
#include "exchange/http.hpp"
#include "exchange/types.hpp"

#include <optional>
#include <string_view>
#include <vector>

namespace kelvo_exchange::binance {
Result<WsMessage> parse_ws_message(std::string_view text);
}

namespace kelvo_exchange::okx {
Result<WsMessage> parse_ws_message(std::string_view text);
// Level list of a JSON value: each element that is an array whose first two items are strings of decimal text
// gives (price, quantity); other elements are skipped; a value that is absent or not an array gives no levels.
std::vector<Level> parse_okx_levels(const Json* value);
}

namespace kelvo_exchange::adapters {
// Positions of a REST reply's list, in input order; malformed elements are skipped (never fails).
std::vector<Position> parse_positions_from_json(const std::vector<Json>& items);
}
