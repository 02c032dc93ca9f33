/*
 * check_nesting scans TOML text for nesting depth without parsing it. It returns an error string
 * once the depth passes 128 levels, and nothing otherwise. Dotted key parts, table headers, inline
 * tables and arrays all count toward the same depth, while dots inside strings, comments and
 * quoted keys do not.
 */
#include "core/toml/toml.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

using kelvo_core::toml::check_nesting;

namespace {

// Joins n copies of part with dots, so parts(3) gives "k.k.k".
std::string parts(size_t n, const std::string& part = "k") {
    std::string out = part;
    for (size_t i = 1; i < n; ++i) out += "." + part;
    return out;
}

TEST(TomlNesting, LongKeyPathsAndHeadersAreRefusedBeforeParsing) {
    // A header's depth carries into the keys beneath it: 64 header parts plus 65 key parts make
    // 129. A key alone fails at 129 parts, even after an ordinary line.
    for (const std::string& text : {"[" + parts(100000) + "]\n", parts(100000) + " = 1\n", "[[" + parts(30000) + "]]\n",
                                    "x = 1\n" + parts(129) + " = 1\n", "[" + parts(64) + "]\n" + parts(65) + " = 1\n"}) {
        auto e = check_nesting(text);
        ASSERT_TRUE(e) << text.substr(0, 40);
        EXPECT_NE(e->find("recursion limit exceeded"), std::string::npos);
    }
    auto e = check_nesting("x = 1\n" + parts(129) + " = 1\n");
    EXPECT_EQ(e->rfind("TOML parse error at line 2, column 1\n", 0), 0u) << *e;
}

TEST(TomlNesting, OrdinaryDocumentsAndDotsOutsideKeysPass) {
    for (const std::string& text : std::initializer_list<std::string>{
             std::string("[cluster]\nnum_workers = 4\nratio = 1.5e3\nwhen = 1979-05-27T07:32:00.999-07:00\n"),
             parts(128) + " = 1\n",
             "[" + parts(127) + "]\nx = 1\n",
             "s = \"" + std::string(10000, '.') + "\"\n# " + parts(1000) + "\nm = '''\n" + parts(1000) + "\n'''\n",
             "a = [" + std::string(100, '[') + std::string(100, ']') + "]\n",
             std::string("[[a]]\nb.c = {d.e = [1.5, {f = 2}]}\n[[a]]\n"),
             std::string("\"quoted.key\".'lit.eral' = 1\n"),
         })
        EXPECT_FALSE(check_nesting(text)) << text.substr(0, 60);
}

TEST(TomlNesting, InlineTablesAndArraysAddUp) {
    std::string deep = "a = ";
    for (int i = 0; i < 40; ++i) deep += "{ " + parts(4) + " = ";
    deep += "1";
    for (int i = 0; i < 40; ++i) deep += " }";
    EXPECT_TRUE(check_nesting(deep + "\n"));
    EXPECT_TRUE(check_nesting("a = " + std::string(129, '[') + std::string(129, ']') + "\n"));
    // Counting the key itself, 127 brackets stay within the limit while 129 exceed it.
    EXPECT_FALSE(check_nesting("a = " + std::string(127, '[') + std::string(127, ']') + "\n"));
}

}  // namespace
