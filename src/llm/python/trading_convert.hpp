// Conversions of the trading classes between the tools' JSON text and Python, and the one way a tool's failure
// becomes a Python exception. All run with the interpreter lock held and call no user code.
#pragma once

#include "llm/tools.hpp"
#include "python/bind/args.hpp"
#include "python/bind/py.hpp"

#include <memory>

#include <string_view>

namespace kelvo_llm::python {

// The value of a tool's JSON result text (dict keys ascending); RuntimeError "tool returned invalid JSON: {}" with
// the reader's message and position when the text is not one JSON value.
kelvo_bind::Ref tool_result_to_py(std::string_view text);

// ValueError (InvalidArguments), RuntimeError (ExecutionFailed) or PermissionError "{agent} 不允许执行 {tool}", with
// the message as the only argument and no cause. A new reference to the exception object.
kelvo_bind::Ref map_tool_error(const ToolError& error);

// The native tool of a `PlaceOrderTool` / `QueryPortfolioTool` argument, shared with the Python object (the swarm's
// `TradingTools` holds it); the layer's not-instance TypeError for any other object.
std::shared_ptr<Tool> shared_place_order_tool(const kelvo_bind::Args& a, size_t i);
std::shared_ptr<Tool> shared_query_portfolio_tool(const kelvo_bind::Args& a, size_t i);

}  // namespace kelvo_llm::python
