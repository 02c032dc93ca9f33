// Declares the current bar finished: a short report of positions and cash. Reads only; advances nothing.
#pragma once

#include "llm/tools.hpp"
#include "llm/trading/backend.hpp"

#include <memory>

namespace kelvo_llm::trading {

struct FinishBarResult {
    int64_t timestamp_ms = 0;
    bool finished = true;
    std::optional<std::string> note;
    std::string summary;
    uint64_t position_count = 0;
    std::optional<double> cash_balance;
};

std::string write(const FinishBarResult& r);

class FinishBarTool final : public kelvo_llm::Tool {
public:
    explicit FinishBarTool(std::shared_ptr<TradingBackend> backend) : backend_(std::move(backend)) {}

    std::string name() const override { return "finish_bar"; }
    std::string description() const override { return "结束当前 bar:声明本根 K 线的操作已完成,可附 note,返回持仓数与现金摘要。"; }
    nlohmann::ordered_json parameters_schema() const override;
    // Arguments that cannot be read mean "no note".
    kelvo_net::Task<ToolResult> execute(std::string_view arguments) override;

private:
    std::shared_ptr<TradingBackend> backend_;
};

}  // namespace kelvo_llm::trading
