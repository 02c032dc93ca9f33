"""The call layer's rules, checked once through a probe extension built with the tests."""
import inspect
import math
import pathlib
import subprocess
import sys
import textwrap
import threading

import pytest

import _bindtest as bt


def type_error_text(fn, *args, **kwargs):
    with pytest.raises(TypeError) as e:
        fn(*args, **kwargs)
    return e.value.args[0]


class Floaty:
    def __float__(self):
        return 2.5


@pytest.mark.parametrize("fn, value, expected", [
    (bt.f64, 1.5, 1.5), (bt.f64, 3, 3.0), (bt.f64, True, 1.0), (bt.f64, Floaty(), 2.5),
    (bt.i64, -(2**63), -(2**63)), (bt.i64, 2**63 - 1, 2**63 - 1), (bt.i64, True, 1),
    (bt.u64, 0, 0), (bt.u64, 2**64 - 1, 2**64 - 1), (bt.u32, 2**32 - 1, 2**32 - 1),
    (bt.flag, True, True), (bt.flag, False, False),
    (bt.text, "BTC/USDT", "BTC/USDT"), (bt.floats, (1, 2.5), [1.0, 2.5]), (bt.floats, [], []),
    (bt.values_of, [bt.Probe(1.5), bt.Probe(2)], [1.5, 2.0]), (bt.values_of, (), []),
])
def test_converters_accept_their_types(fn, value, expected):
    assert fn(value) == expected


@pytest.mark.parametrize("fn, value, reason", [
    (bt.f64, "1.0", "must be real number, not str"),
    (bt.i64, 1.5, "'float' object cannot be interpreted as an integer"),
    (bt.i64, "1", "'str' object cannot be interpreted as an integer"),
    (bt.u64, 1.0, "'float' object cannot be interpreted as an integer"),
    (bt.flag, 1, "'int' object is not an instance of 'bool'"),
    (bt.flag, None, "'None' is not an instance of 'bool'"),
    (bt.text, 5, "'int' object is not an instance of 'str'"),
    (bt.dict_, [1], "'list' object is not an instance of 'dict'"),
    (bt.list_, (1,), "'tuple' object is not an instance of 'list'"),
    (bt.floats, "abc", "Can't extract `str` to `Vec`"),
    (bt.floats, 5, "'int' object is not an instance of 'Sequence'"),
    (bt.value_of, object(), "'object' object is not an instance of 'Probe'"),
    (bt.value_of, None, "'None' is not an instance of 'Probe'"),
    (bt.values_of, (bt.Probe(1.0), 2), "'int' object is not an instance of 'Probe'"),
    (bt.values_of, "pp", "Can't extract `str` to `Vec`"),
    (bt.values_of, bt.Probe(), "'Probe' object is not an instance of 'Sequence'"),
    (bt.converted_value_of, {}, "'dict' object cannot be converted to 'Probe'"),
    (bt.converted_value_of, None, "'NoneType' object cannot be converted to 'Probe'"),
])
def test_conversion_failures_name_the_argument(fn, value, reason):
    param = {bt.value_of: "probe", bt.values_of: "probes", bt.converted_value_of: "probe"}.get(fn, "x")
    assert type_error_text(fn, value) == f"argument '{param}': {reason}"


class Index:
    def __init__(self, value):
        self.value = value

    def __index__(self):
        if isinstance(self.value, BaseException):
            raise self.value
        return self.value


@pytest.mark.parametrize("value, result", [
    (7, 7), (True, 1), (Index(2**32 - 1), 2**32 - 1),
    (-1, None), (2**32, None), (Index(-1), None), (Index(ValueError("no")), None), (7.0, None), ("7", None),
    (None, None),
])
def test_lenient_integer_settings_read_any_integer_index(value, result):
    assert bt.index_setting(value) == result


def test_lenient_integer_settings_let_an_interruption_through():
    with pytest.raises(KeyboardInterrupt):
        bt.index_setting(Index(KeyboardInterrupt()))


@pytest.mark.parametrize("fn, value", [
    (bt.i64, 2**63), (bt.i64, -(2**63) - 1), (bt.u64, -1), (bt.u64, 2**64), (bt.u32, 2**32),
])
def test_integers_out_of_range_raise_overflow_error_without_the_argument_name(fn, value):
    with pytest.raises(OverflowError) as e:
        fn(value)
    assert "argument" not in str(e.value)


@pytest.mark.parametrize("fn, value, result", [
    (bt.u64_in_range, -1, None), (bt.u64_in_range, 2**64, None), (bt.u64_in_range, 2**64 - 1, 2**64 - 1),
    (bt.u32_in_range, -1, None), (bt.u32_in_range, -(2**70), None), (bt.u32_in_range, 2**32, None),
    (bt.u32_in_range, True, 1),
])
def test_in_range_integers_report_every_out_of_range_value_with_one_text(fn, value, result):
    if result is not None:
        assert fn(value) == result
        return
    with pytest.raises(OverflowError) as e:
        fn(value)
    assert e.value.args == ("out of range integral type conversion attempted",)
    with pytest.raises(TypeError) as e:
        fn(1.0)
    assert e.value.args[0] == "argument 'x': 'float' object cannot be interpreted as an integer"


def test_dict_and_list_subclasses_are_accepted():
    class D(dict):
        pass

    class L(list):
        pass

    d, l = D(a=1), L([1])
    assert bt.dict_(d) is d
    assert bt.list_(l) is l


def test_optional_parameters_take_none_or_a_value():
    assert bt.optional() == "None"
    assert bt.optional(None) == "None"
    assert bt.optional(101) == "Some(101.0)"


@pytest.mark.parametrize("call, message", [
    (lambda: bt.arity(), "arity() missing 1 required positional argument: 'a'"),
    (lambda: bt.arity(1, 2, 3, 4), "arity() takes from 1 to 3 positional arguments but 4 were given"),
    (lambda: bt.arity(1, d=2), "arity() got an unexpected keyword argument 'd'"),
    (lambda: bt.arity(1, a=2), "arity() got multiple values for argument 'a'"),
    (lambda: bt.raise_component("x"), "raise_component() missing 1 required positional argument: 'message'"),
    (lambda: bt.raise_component(), "raise_component() missing 2 required positional arguments: 'code' and 'message'"),
    (lambda: bt.f64(1, 2), "convert() takes 1 positional argument but 2 were given"),
    (lambda: bt.Probe(1, 2), "Probe() takes from 0 to 1 positional arguments but 2 were given"),
])
def test_arity_errors_use_the_interpreters_wording(call, message):
    assert type_error_text(call) == message


def test_every_parameter_may_be_given_by_position_or_keyword():
    assert bt.arity(1, c=3) == (1, None, 3)
    assert bt.arity(c=3, a=1, b=2) == (1, 2, 3)


def test_text_signatures_are_real():
    assert str(inspect.signature(bt.arity)) == "(a, b=None, c=None)"
    assert str(inspect.signature(bt.Probe)) == "(value=0.0)"
    assert bt.Probe.hold_and_call.__text_signature__ == "($self, fn, exclusive=True)"
    assert str(inspect.signature(bt.Probe(1).hold_and_call)) == "(fn, exclusive=True)"
    assert bt.Probe.__doc__ == "A value with a borrow counter."


@pytest.mark.parametrize("name, signature, doc", [
    ("read", "($self)", "Reads the value (shared access)."),   # no signature line written: generated
    ("bump", "($self)", "Counts one change (exclusive access)."),  # written by hand and agreeing
    ("origin", "()", "A probe at zero."),                      # a static method without arguments
])
def test_signature_lines_of_methods_without_parameters_are_generated(name, signature, doc):
    method = getattr(bt.Probe, name)
    assert (method.__text_signature__, method.__doc__) == (signature, doc)
    assert bt.Probe.origin().value == 0.0


def test_classes_are_final_read_only_and_named_as_builtins():
    p = bt.Probe(4)
    assert repr(p) == "Probe(value=4.0)"
    assert bt.Probe.__module__ == "builtins"
    assert bt.Probe.__qualname__ == bt.Probe.__name__ == "Probe" and repr(bt.Probe) == "<class 'Probe'>"
    assert object.__repr__(p).startswith("<Probe object at 0x")
    with pytest.raises(AttributeError):
        p.value = 1.0
    with pytest.raises(TypeError):
        type("Sub", (bt.Probe,), {})
    with pytest.raises(TypeError):
        bt.Fixed()


def test_exclusive_access_conflicts_raise_the_borrow_errors():
    p = bt.Probe(1.0)
    with pytest.raises(RuntimeError) as e:
        p.hold_and_call(lambda q: q.read())
    assert e.value.args == ("Already mutably borrowed",)
    with pytest.raises(RuntimeError) as e:
        p.hold_and_call(lambda q: q.bump())
    assert e.value.args == ("Already borrowed",)
    with pytest.raises(RuntimeError) as e:
        p.hold_and_call(lambda q: q.bump(), exclusive=False)
    assert e.value.args == ("Already borrowed",)
    # Shared holds nest, and every hold is released, also after the failures above.
    assert p.hold_and_call(lambda q: q.read(), exclusive=False) == 1.0
    assert p.bump() == 1


@pytest.mark.parametrize("exclusive, read, bump", [
    (True, "Already mutably borrowed", "Already borrowed"),
    (False, 1.0, "Already borrowed"),
])
def test_a_hold_is_seen_by_another_thread_while_its_holder_runs_python(exclusive, read, bump):
    # The holder's callback gives the interpreter lock to the other thread, which borrows the same object meanwhile.
    p = bt.Probe(1.0)
    held, done = threading.Event(), threading.Event()
    seen = []

    def other():
        held.wait(30)
        for f in (p.read, p.bump):
            try:
                seen.append(f())
            except RuntimeError as e:
                seen.append(e.args[0])
        done.set()

    t = threading.Thread(target=other)
    t.start()
    p.hold_and_call(lambda q: (held.set(), done.wait(30)), exclusive=exclusive)
    t.join()
    assert seen == [read, bump]
    assert p.bump() == 1 and p.read() == 1.0  # every hold of both threads was released


def test_component_exception_carries_code_and_bracketed_message():
    with pytest.raises(bt.ProbeError) as e:
        bt.raise_component("Matching", "订单被拒绝")
    assert e.value.args == ("Matching", "[Matching] 订单被拒绝")
    cls = bt.ProbeError
    assert cls.__module__ == "kelvo_zudar._native.bindtest"
    assert cls.__bases__ == (Exception,)
    assert cls.__doc__ == "ProbeError - KELVO Python exception. `args[0]` is error code, `args[1]` is message."


@pytest.mark.parametrize("outside, shown", [
    (b"bad byte \xff here", "bad byte \ufffd here"),
    (b"cut \xe6\x97", "cut \ufffd"),
    ("\u8ba2\u5355".encode(), "\u8ba2\u5355"),
])
def test_component_errors_show_outside_text_that_is_not_utf8_with_replacements(outside, shown):
    with pytest.raises(bt.ProbeError) as e:
        bt.raise_component("Load", outside)
    assert e.value.args == ("Load", "[Load] " + shown)


def test_fault_exception_is_not_an_exception_subclass():
    assert (bt.PanicException.__module__, bt.PanicException.__name__) == ("_native", "PanicException")
    assert issubclass(bt.PanicException, BaseException)
    assert not issubclass(bt.PanicException, Exception)
    with pytest.raises(bt.PanicException) as e:
        try:
            bt.raise_fault("permanent_decay 必须在 [0, 1] 范围")
        except Exception:  # must not catch it
            pytest.fail("caught by except Exception")
    assert e.value.args == ("permanent_decay 必须在 [0, 1] 范围",)


def run_probe_child(body):
    script = "import sys\nsys.path.insert(0, sys.argv[1])\nimport _bindtest as bt\n" + textwrap.dedent(body)
    build_dir = str(pathlib.Path(bt.__file__).parent)
    return subprocess.run([sys.executable, "-c", script, build_dir], capture_output=True, text=True, check=True)


BOOM = """
def boom():
    raise ValueError(" ".join(["bad", "model"]))
"""


@pytest.mark.parametrize("mode, check_stderr", [
    ("fd2", lambda err: err == "probe callback error: ValueError: bad model\n"),
    # The interpreter's own error printing: whatever it shows before, it ends with the exception's line.
    ("print", lambda err: err.splitlines()[-1] == "ValueError: bad model" and "probe callback" not in err),
    ("clear", lambda err: err == ""),
])
def test_callback_failures_are_reported_the_way_the_caller_asks(mode, check_stderr):
    out = run_probe_child(BOOM + f"""
print(bt.call(boom, {mode!r}), flush=True)
print(bt.call(lambda: 7, {mode!r}), flush=True)
""")
    assert out.stdout.splitlines() == ["<failed>", "7"]
    assert check_stderr(out.stderr), out.stderr


def test_printed_callback_failures_go_through_the_interpreters_error_printing():
    out = run_probe_child(BOOM + """
sys.excepthook = lambda t, v, tb: print("hook:", t.__name__, v, tb is not None)
print(bt.call(boom, "print"))
""")
    assert out.stdout.splitlines() == ["hook: ValueError bad model True", "<failed>"]


@pytest.mark.parametrize("raised, outcome", [
    (ValueError("bad model"), "<counted>"),
    (ArithmeticError(), "<counted>"),
    (KeyboardInterrupt(), KeyboardInterrupt),
    (SystemExit(3), SystemExit),
    (GeneratorExit(), GeneratorExit),
])
def test_only_exception_subclasses_are_counted_as_failures(raised, outcome):
    def fn():
        raise raised
    if isinstance(outcome, str):
        assert bt.call(fn, "count") == outcome
    else:
        with pytest.raises(outcome) as e:
            bt.call(fn, "count")
        assert e.value is raised


@pytest.mark.parametrize("x, decimals, forms", [
    (100.0, 2, ("100", "100.0", "100.00")),
    (1e-7, 3, ("0.0000001", "1e-7", "0.000")),
    (math.nan, 1, ("NaN", "NaN", "NaN")),
    (-math.inf, 1, ("-inf", "-inf", "-inf")),
])
def test_float_text_forms_reach_python_unchanged(x, decimals, forms):
    assert bt.float_forms(x, decimals) == forms


def test_failed_submodule_registration_keeps_earlier_submodules_and_attaches_nothing_after():
    import types
    parent = types.ModuleType("parent")
    with pytest.raises(ValueError) as e:
        bt.add_submodules(parent, ["rl", "tracker", "registry", "hpo"], "registry")
    assert e.value.args == ("registry",)
    assert parent.__all__ == ["rl", "tracker"]
    assert parent.rl.filled and parent.rl.__name__ == "rl" and parent.rl.__all__ == ["filled"]
    assert not hasattr(parent, "registry") and not hasattr(parent, "hpo")


def test_enumeration_without_a_comparison_of_its_own_compares_and_hashes_by_identity():
    high = bt.Identity.High
    assert high == high and high != bt.Identity.Low and high != 1 and not high == 1
    assert hash(high) == object.__hash__(high) and {high: 1}[bt.Identity.High] == 1
    assert (str(high), repr(high), int(high)) == ("high", "Identity.high", 1)
    with pytest.raises(TypeError):
        high < bt.Identity.Low


@pytest.mark.parametrize("cls, repr_, equal_one, wide_eq", [
    (bt.Members, "Members(high)", False, NotImplemented),
    (bt.Integers, "Integers.high", True, NotImplemented),
    (bt.WideUnequal, "WideUnequal.high", True, False),
])
def test_enumeration_classes_share_members_and_compare_as_declared(cls, repr_, equal_one, wide_eq):
    high = cls.High
    assert high is cls.High and high == cls.High and high != cls.Low
    assert (str(high), repr(high), int(high), int(cls.Low)) == ("high", repr_, 1, 0)
    assert (high == 1) is equal_one and (high != 1) is not equal_one and (high == True) is equal_one
    assert high.__eq__(2**70) is wide_eq and high != 2**70
    assert high != "high" and (high == bt.Integers.High) is (cls is bt.Integers)  # other classes' members differ
    with pytest.raises(TypeError):
        hash(high)
    with pytest.raises(TypeError):
        high < cls.Low
    with pytest.raises(TypeError):
        cls()


@pytest.mark.parametrize("name, self_", [("module_arity", bt), ("free_arity", None)])
def test_module_functions_are_named_listed_and_bound_as_asked(name, self_):
    fn = getattr(bt, name)
    assert fn.__self__ is self_
    assert fn.__module__ == "_bindtest" and fn.__name__ == name
    assert bt.__all__.count(name) == 1
    assert fn(1, c=3) == (1, None, 3)
    assert str(inspect.signature(fn)) == "(a, b=None, c=None)"


def test_typed_methods_take_their_text_signature_and_defaults_from_one_declaration():
    p = bt.Probe(2.0)
    assert bt.Probe.scaled.__text_signature__ == "($self, factor, offset=0.5)"
    assert p.scaled(3) == 6.5
    assert p.scaled(3, offset=1) == 7.0
    assert bt.Probe.set.__doc__ == "Sets the value (exclusive access, taken after the argument converts)."


@pytest.mark.parametrize("kwargs, expected", [
    ({}, ("per_bar", None, True, -2)),
    ({"a": "both", "b": 1, "c": False, "d": 5}, ("both", 1.0, False, 5)),
])
def test_left_out_arguments_take_the_declared_defaults(kwargs, expected):
    assert bt.defaults(**kwargs) == expected


def test_a_hand_written_signature_that_disagrees_with_the_parameters_is_refused():
    with pytest.raises(SystemError) as e:
        bt.make_disagreeing_class()
    assert e.value.args == ("text signature of Disagree.scale disagrees with its parameters: the doc says "
                            "'scale($self, factor, offset=2.5)', the parameters say 'scale($self, factor, offset=1.5)'",)


def test_typed_methods_convert_every_argument_before_taking_the_object():
    p = bt.Probe(1.0)

    class ReadsBack:
        def __float__(self):
            return p.value + p.bumps + 1.0  # shared reads of the same object while its method is being called

    p.set(ReadsBack())
    assert p.value == 2.0
    with pytest.raises(RuntimeError) as e:  # the order the typed form replaces
        p.set_borrow_first(ReadsBack())
    assert e.value.args == ("Already mutably borrowed",)


def test_member_and_computed_properties_read_the_boxed_value():
    p = bt.Probe(-1.0)
    assert (p.bumps, p.positive) == (0, None)
    p.bump()
    p.set(3.0)
    assert (p.bumps, p.positive) == (1, 3.0)


@pytest.mark.parametrize("d, error", [
    ({"size": 1.0, "tags": []}, (KeyError, ("missing 'name'",))),
    ({"name": 5, "size": 1.0, "tags": []}, (ValueError, ("field 'name' has wrong type or value",))),
    ({"name": "\ud800", "size": 1.0, "tags": []}, (ValueError, ("field 'name' has wrong type or value",))),
    ({"name": "a", "size": None, "tags": []}, (ValueError, ("field 'size' has wrong type or value",))),
    ({"name": "a", "size": "1", "tags": []}, (ValueError, ("field 'size' has wrong type or value",))),
    ({"name": "a", "size": 1.0, "tags": ()}, (ValueError, ("field 'tags' has wrong type or value",))),
])
def test_record_reader_errors(d, error):
    with pytest.raises(error[0]) as e:
        bt.read_record(d)
    assert e.value.args == error[1]


@pytest.mark.parametrize("text, index", [
    ("buy", 0), ("SELL", 1), ("Sell", 1), ("\u212aelvin", 2), ("KELVIN", 2), ("bu", -1), ("buyer", -1), ("", -1),
])
def test_keywords_match_after_full_lower_casing(text, index):
    assert bt.keyword(text) == index


HOSTILE = textwrap.dedent("""
    import sys
    sys.path.insert(0, sys.argv[1])
    import _bindtest as bt

    class Swap:  # replaces values read earlier while it converts
        def __init__(self, target, key):
            self.target, self.key = target, key
        def __float__(self):
            if isinstance(self.target, dict):
                self.target[self.key] = None
            else:
                self.target.clear()
            return 2.0

    d = {"name": "n" * 40, "size": None, "tags": ["t"]}
    d["size"] = Swap(d, "name")
    print(bt.read_record(d))
    items = [None, 1.0, 3.0]
    items[0] = Swap(items, None)
    print(bt.floats(items))
""")


def test_values_read_earlier_stay_alive_while_later_values_convert():
    build_dir = str(pathlib.Path(bt.__file__).parent)
    env = dict(__import__("os").environ, PYTHONMALLOC="debug")
    out = subprocess.run([sys.executable, "-c", HOSTILE, build_dir], capture_output=True, text=True, env=env)
    assert out.returncode == 0, out.stderr
    assert out.stdout.splitlines() == [f"('{'n' * 40}', 2.0, ['t'])", "[2.0]"]
