#include "llm/tools.hpp"

#include <gtest/gtest.h>

using kelvo_llm::ToolError;

TEST(ToolError, Displays) {
    EXPECT_EQ(ToolError::invalid_arguments("x").display(), "参数解析失败: x");
    EXPECT_EQ(ToolError::execution_failed("y").display(), "工具执行失败: y");
    EXPECT_EQ(ToolError::permission_denied("agent-1", "place_order").display(), "权限不足: agent-1 不允许执行 place_order");
}
