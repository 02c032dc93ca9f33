"""Rules on the native sources that the compiler does not enforce.

g++ 12 mishandles a `co_await` inside a conditional expression, inside a call's argument list, or beside a second
`co_await` in one full-expression: temporaries of such expressions are destroyed twice or too early (a double free
once a keep-alive send failed). Every suspension is written as a plain statement of its own; this scan keeps it so.
The scan is deliberately coarse (comments and literals blanked, statements split at `;` outside parentheses and at
braces): when it flags a line, rewrite the line rather than the scan."""
import re
from pathlib import Path

import pytest

SRC = Path(__file__).resolve().parents[1] / "src"
NOT_CALLS = {"if", "while", "for", "switch", "return", "co_return", "co_await", "co_yield", "sizeof", "decltype",
             "catch", "alignof", "noexcept", "requires", "constexpr"}


def blank_comments_and_literals(text):
    out, i, n = [], 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        elif text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            delim = re.match(r'R"([^(\s]*)\(', text[i:]).group(1)
            j = text.find(")" + delim + '"', i) + len(delim) + 2
            out.append('""' + re.sub(r"[^\n]", " ", text[i + 2:j]))
            i = j
        elif c in "\"'":
            if c == "'" and i > 0 and text[i - 1].isalnum():  # digit separator: 1'000
                out.append(c)
                i += 1
                continue
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            out.append(c + re.sub(r"[^\n]", " ", text[i + 1:j]) + c)
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


def statements(code):
    """(offset, text) of each statement; a brace opens a scope of its own (a lambda body is not its caller)."""
    out, stack = [], [[0, [], None]]  # per scope: parenthesis depth, characters, start offset

    def flush(scope):
        if scope[1]:
            out.append((scope[2], "".join(scope[1])))
        scope[1], scope[2] = [], None

    for i, c in enumerate(code):
        scope = stack[-1]
        if c == "{":
            if scope[0] == 0:
                flush(scope)
            stack.append([0, [], None])
        elif c == "}":
            flush(scope)
            if len(stack) > 1:
                stack.pop()
        elif c == ";" and scope[0] == 0:
            flush(scope)
        else:
            if c == "(":
                scope[0] += 1
            elif c == ")":
                scope[0] = max(0, scope[0] - 1)
            if scope[2] is None and c.isspace():
                continue
            if scope[2] is None:
                scope[2] = i
            scope[1].append(c)
    flush(stack[-1])
    return out


def inside_call_arguments(stmt, pos):
    depth = 0
    for j in range(pos - 1, -1, -1):
        if stmt[j] == ")":
            depth += 1
        elif stmt[j] == "(":
            if depth:
                depth -= 1
                continue
            before = stmt[:j].rstrip()
            if not before:
                return False
            if before[-1] in ">)]":
                return True
            word = re.search(r"[A-Za-z_]\w*$", before)
            return bool(word) and word.group(0) not in NOT_CALLS
    return False


def suspension_faults(text):
    code = blank_comments_and_literals(text)
    found = []
    for start, stmt in statements(code):
        awaits = [m.start() for m in re.finditer(r"\bco_await\b", stmt)]
        if not awaits:
            continue
        why = []
        if len(awaits) > 1:
            why.append("two suspensions in one statement")
        if "?" in stmt:
            why.append("co_await beside a conditional expression")
        if any(inside_call_arguments(stmt, a) for a in awaits):
            why.append("co_await inside an argument list")
        if why:
            found.append((code.count("\n", 0, start) + 1, ", ".join(why)))
    return found


@pytest.mark.parametrize("snippet, faulty", [
    ("auto e = ping ? co_await a() : co_await b();", True),
    ("auto e = co_await a() + co_await b();", True),
    ("f(x, co_await a());", True),
    ("T t(co_await this_coro::executor);", True),
    ("auto v = std::get<0>(co_await a());", True),
    ("auto e = co_await a();\nif (e) co_return;", False),
    ("if (co_await a()) {\n  co_await b();\n}", False),
    ("co_spawn(ex, [&]() -> Task<void> { co_await a(); co_await b(); }, detached);", False),
    ('auto s = "co_await ? co_await"; co_await a(); // co_await (co_await)', False),
    ("co_await t.async_wait(redirect_error(use_awaitable, ec));", False),
])
def test_the_scan_tells_plain_suspensions_from_faulty_ones(snippet, faulty):
    assert bool(suspension_faults(snippet)) == faulty


def test_every_suspension_in_the_native_sources_is_a_plain_statement():
    files = sorted(p for p in SRC.rglob("*") if p.suffix in (".cpp", ".hpp"))
    assert files
    faults = [f"{p.relative_to(SRC.parent)}:{line}: {why}"
              for p in files for line, why in suspension_faults(p.read_text(encoding="utf-8"))]
    assert faults == []
