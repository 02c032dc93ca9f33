// Plain value records of EVM access: a DeFi order, one chain's settings (whose key and relay/API texts are held as
// secrets and never shown), a swap route and a risk-check result. Nothing else reads them.
#pragma once

#include "net/secret.hpp"

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

namespace kelvo_defi::types {

struct DefiOrder {
    std::string token;
    std::string amount;  // as given, not parsed
    std::string to;      // set only by with_to
    double amount_usd = 0;
    double slippage = 0.5;  // percent, within 0..100 (NaN stays NaN)

    static double clamp_slippage(double s) { return std::isnan(s) ? s : s < 0 ? 0 : s > 100 ? 100 : s; }
};

struct EvmConfig {
    uint64_t chain_id = 0;
    std::string rpc_url;
    kelvo_net::Secret private_key;
    std::optional<kelvo_net::Secret> oneinch_api_key;
    std::optional<kelvo_net::Secret> flashbots_rpc;
};

struct SwapRoute {
    std::string token_in, token_out, amount_in, amount_out;
    uint32_t fee = 0;
};

struct RiskCheckResult {
    bool approved = false;
    std::optional<std::string> reason;
};

}  // namespace kelvo_defi::types
