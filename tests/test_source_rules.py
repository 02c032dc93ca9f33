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


def faults_in_native_sources(scan, outside=None):
    """`scan(text)` gives (line, why) pairs; here they are, as "path:line: why", for every native source (but those
    below the folder `outside`)."""
    files = sorted(p for p in SRC.rglob("*") if p.suffix in (".cpp", ".hpp", ".h")
                   and not (outside and p.is_relative_to(SRC / outside)))
    assert files
    return [f"{p.relative_to(SRC.parent)}:{line}: {why}"
            for p in files for line, why in scan(p.read_text(encoding="utf-8"))]


def test_every_suspension_in_the_native_sources_is_a_plain_statement():
    assert faults_in_native_sources(suspension_faults) == []


# Calls into the interpreter that may run Python code: a caller's callable, __float__, __index__, __str__, a
# property, an iterator, an import, the error printer, or taking the lock (where the interpreter ends a thread at
# exit). Every one goes through the call layer's unwind watch: inside `watched(...)`, or through call/call_method.
INTERPRETER_CALLS = re.compile(
    r"\b(PyObject_Call\w*|PyObject_Vectorcall\w*|PyImport_Import\w*|"
    r"PyObject_(?:Str|Repr|ASCII|Format|Dir|GetIter|IsTrue|Not|Hash|RichCompare|RichCompareBool|GetItem|"
    r"GetAttr|GetAttrString|HasAttr\w*|Length|Size)|"
    r"PyFloat_AsDouble|PyNumber_\w+|PyIter_Next|"
    r"PySequence_(?:GetItem|GetSlice|Tuple|List|Fast|Size|Length|Contains|Index|Count)|PyMapping_(?!Check\b)\w+|"
    r"PyErr_Print\w*|PyErr_Warn\w*|PyErr_WriteUnraisable|PyErr_NormalizeException|PyErr_CheckSignals|"
    r"PyGILState_Ensure|PyEval_RestoreThread|PyEval_AcquireThread)\s*\(")
OPENERS = {")": "(", "]": "[", "}": "{"}


def inside_watch(code, pos):
    """Whether the call at `pos` stands inside the parentheses of a `watched(` call (its lambda body included)."""
    closing = []
    for j in range(pos - 1, -1, -1):
        c = code[j]
        if c in OPENERS:
            closing.append(c)
        elif c in "([{":
            if closing:
                closing.pop()
            elif c == "(" and re.search(r"\bwatched\s*$", code[:j]):
                return True
    return False


def unwatched_calls(text):
    code = blank_comments_and_literals(text)
    return [(code.count("\n", 0, m.start()) + 1, m.group(1)) for m in INTERPRETER_CALLS.finditer(code)
            if not inside_watch(code, m.start())]


# A catch-all is crossed by the forced unwind of a thread that the interpreter ends at exit, which must go on: its
# handler rethrows (`throw;`), or hands over to the call layer's translation, which does.
CATCH_ALL = re.compile(r"\bcatch\s*\(\s*\.\.\.\s*\)\s*\{|\bvoid\s+unhandled_exception\s*\([^)]*\)[^{;]*\{")


def block_at(code, start):
    depth = 0
    for j in range(start, len(code)):
        if code[j] == "{":
            depth += 1
        elif code[j] == "}":
            depth -= 1
            if depth == 0:
                return code[start:j + 1]
    return code[start:]


def try_block_of(code, catch_at):
    """The try block that the handler starting at `catch_at` belongs to (earlier handlers of its chain skipped)."""
    j = catch_at
    while True:
        j = len(code[:j].rstrip()) - 1
        if j < 0 or code[j] != "}":
            return ""
        depth = 0
        for k in range(j, -1, -1):
            depth += {"}": 1, "{": -1}.get(code[k], 0)
            if depth == 0:
                break
        head = code[:k].rstrip()
        if head.endswith("try"):
            return code[k:j + 1]
        handler = re.search(r"\bcatch\s*\([^()]*\)$", head)
        if not handler:
            return ""
        j = handler.start()


def swallowing_catch_alls(text):
    code = blank_comments_and_literals(text)
    # A handler rethrows, or hands over to the call layer's translation; a chain that examines an exception already
    # caught or kept (`try { throw; }`, `try { std::rethrow_exception(e); }`) meets no new unwind.
    return [code.count("\n", 0, m.start()) + 1 for m in CATCH_ALL.finditer(code)
            if not re.search(r"\bthrow\s*;|\btranslate_current_exception\s*\(", block_at(code, m.end() - 1))
            and not re.fullmatch(r"\{\s*(?:throw|std::rethrow_exception\s*\(\s*\w+\s*\))\s*;\s*\}",
                                 try_block_of(code, m.start()))]


@pytest.mark.parametrize("snippet, unwatched", [
    ("Ref r = check(PyObject_CallOneArg(f, x));", ["PyObject_CallOneArg"]),
    ("double d = PyFloat_AsDouble(v);", ["PyFloat_AsDouble"]),
    ("Ref r = check(watched([&] { return PyObject_GetAttr(o, n); }));", []),
    ("double d = watched([&] { return g(PyFloat_AsDouble(v), PyNumber_Index(v)); });", []),
    ("auto f = [&] { return PyObject_Str(o); }; watched(f);", ["PyObject_Str"]),
    ("if (PySequence_Check(o)) n = PySequence_Fast_GET_SIZE(s); PyObject_HashNotImplemented;", []),
    ('log("PyObject_Str(x)"); // PyImport_ImportModule(m)', []),
])
def test_the_scan_finds_interpreter_calls_outside_the_watch(snippet, unwatched):
    assert [name for _, name in unwatched_calls(snippet)] == unwatched


@pytest.mark.parametrize("snippet, swallowing", [
    ("try { f(); } catch (...) { error = std::current_exception(); }", True),
    ("void unhandled_exception() noexcept { error = std::current_exception(); }", True),
    ("try { f(); } catch (...) { delete p; throw; }", False),
    ("try { f(); } catch (...) { translate_current_exception(); return -1; }", False),
    ("void unhandled_exception() { if (!std::current_exception()) throw; error = std::current_exception(); }", False),
    ("try { throw; } catch (const E&) { a(); } catch (...) { b(); }", False),
    ("try { std::rethrow_exception(e); } catch (...) { b(); }", False),
    ("try { f(); } catch (const E&) { a(); } catch (...) { b(); }", True),
    ("try { f(); } catch (const std::exception&) { }", False),
])
def test_the_scan_finds_catch_alls_that_swallow(snippet, swallowing):
    assert bool(swallowing_catch_alls(snippet)) == swallowing


def test_every_call_into_the_interpreter_goes_through_the_unwind_watch():
    assert faults_in_native_sources(unwatched_calls) == []


def test_every_catch_all_lets_a_forced_unwind_go_on():
    assert faults_in_native_sources(lambda text: [(line, "catch-all") for line in swallowing_catch_alls(text)]) == []


# Letting go of the last reference to an object runs Python code (its finaliser, its weak references' callbacks, and
# those of what it held), and native code lets go in destructors, which are noexcept. Outside the call layer every
# release goes through `release` / `xrelease` (py.hpp), which lets such an object go only where an unwind may pass,
# and every exception dropped through `drop_error`. A release is spelt as a macro call, as a function (called, or
# named to be called through a pointer; clearing the pending exception lets it go), or as a macro of our own whose
# definition names either.
RELEASE_MACROS = r"Py_X?DECREF|Py_CLEAR|Py_X?SETREF"
RELEASE_FUNCTIONS = r"Py_X?DecRef|_Py_Dealloc|PyErr_Clear"
RAW_RELEASES = re.compile(rf"\b({RELEASE_MACROS})\s*\(|\b({RELEASE_FUNCTIONS})\b")
NAMED_RELEASES = re.compile(rf"\b({RELEASE_MACROS}|{RELEASE_FUNCTIONS})\b")
DEFINES = re.compile(r"^[ \t]*#[ \t]*define\b(?:[^\n]*\\\n)*[^\n]*", re.M)  # continuation lines included


def raw_releases(text):
    code = blank_comments_and_literals(text)
    defines = [m.span() for m in DEFINES.finditer(code)]
    found = [(m.start(), m.group(1)) for a, b in defines for m in NAMED_RELEASES.finditer(code, a, b)]
    found += [(m.start(), m.group(1) or m.group(2)) for m in RAW_RELEASES.finditer(code)
              if not any(a <= m.start() < b for a, b in defines)]
    return [(code.count("\n", 0, at) + 1, name) for at, name in sorted(found)]


@pytest.mark.parametrize("snippet, raw", [
    ("Py_DECREF(o);", ["Py_DECREF"]),
    ("if (o) Py_XDECREF(std::exchange(slot, v));", ["Py_XDECREF"]),
    ("Py_CLEAR(self->cb); Py_XSETREF(lists[i], fresh); Py_SETREF(a, b);", ["Py_CLEAR", "Py_XSETREF", "Py_SETREF"]),
    ("release(o); xrelease(std::exchange(slot, v)); Ref r = Ref::steal(o);", []),
    ('log("Py_DECREF(o)"); // Py_CLEAR(o)', []),
    ("Py_INCREF(o); MY_Py_DECREF_COUNT++;", []),
    ("Py_DecRef(o); if (p) Py_XDecRef(p); _Py_Dealloc(q);", ["Py_DecRef", "Py_XDecRef", "_Py_Dealloc"]),
    ("void (*drop)(PyObject*) = &Py_DecRef;\ndrop(o);", ["Py_DecRef"]),
    ("if (!r) PyErr_Clear();", ["PyErr_Clear"]),
    ("#define DROP Py_DECREF\nDROP(o);", ["Py_DECREF"]),
    ("#  define DROP(o) \\\n    do { Py_XDECREF(o); } while (0)\nDROP(o);", ["Py_XDECREF"]),
    ("#define FORGET(o) Py_DecRef\n#define KEEP Py_INCREF\n", ["Py_DecRef"]),
    ("drop_error(); Py_DecRefTotal(); kelvo_PyErr_Clear_count++; // #define X Py_DECREF", []),
])
def test_the_scan_finds_raw_releases(snippet, raw):
    assert [name for _, name in raw_releases(snippet)] == raw


def test_every_release_outside_the_call_layer_goes_through_it():
    assert faults_in_native_sources(raw_releases, outside="python/bind") == []
