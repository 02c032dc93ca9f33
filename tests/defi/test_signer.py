"""The local signer: key texts and their refusals, the address (checked against eth-account), the shared nonce
counter, and that the key never shows in any text form."""
import pytest
from eth_account import Account

from kelvo_zudar import _native

defi = _native.defi
Chain = defi.Chain
KEY = "4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318"
ORDER = 0xFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEBAAEDCE6AF48A03BBFD25E8CD0364141


@pytest.mark.parametrize("text", ["0x" + KEY, KEY, "0X" + KEY, "0x" + KEY.upper(), "0x" + "00" * 31 + "01",
                                  f"0x{ORDER - 1:064x}"])
def test_address_is_the_standard_ethereum_address_of_the_key(text):
    signer = defi.LocalSigner.from_hex(text, Chain.Arbitrum)
    expected = Account.from_key(bytes.fromhex(text[2:] if text[:2].lower() == "0x" else text)).address.lower()
    assert signer.address == expected
    assert repr(signer) == f"LocalSigner(address={expected})"


@pytest.mark.parametrize("text,fault", [
    (KEY[:63], "odd number of digits"),
    (KEY[:62], "invalid string length"),
    ("0x" + KEY + "00", "invalid string length"),
    ("", "invalid string length"),
    ("0" * 64, "signature error"),
    (f"{ORDER:064x}", "signature error"),
    ("f" * 64, "signature error"),
    (KEY[:5] + "g" + KEY[6:], "invalid character 'g' at position 5"),
    ("0x" + KEY[:5] + "g" + KEY[6:], "invalid character 'g' at position 5"),
])
def test_refused_keys(text, fault):
    with pytest.raises(ValueError) as e:
        defi.LocalSigner.from_hex(text, Chain.Ethereum)
    assert e.value.args == (f"invalid private key: {fault}",)


@pytest.mark.parametrize("args,name", [((bytes.fromhex(KEY), Chain.Ethereum), "hex"), ((KEY, 1), "chain")])
def test_argument_types(args, name):
    with pytest.raises(TypeError) as e:
        defi.LocalSigner.from_hex(*args)
    assert e.value.args[0].startswith(f"argument '{name}'")


def test_nonce_counter_per_signer():
    a = defi.LocalSigner.from_hex(KEY, Chain.Ethereum)
    b = defi.LocalSigner.from_hex(KEY, Chain.Ethereum)
    assert [a.next_nonce, a.next_nonce, a.next_nonce] == [0, 1, 2]
    assert a.address == b.address
    assert b.next_nonce == 0


def test_class_has_no_constructor_and_no_subclasses():
    with pytest.raises(TypeError):
        defi.LocalSigner()
    with pytest.raises(TypeError):
        type("Sub", (defi.LocalSigner,), {})


def test_key_appears_in_no_text_form():
    signer = defi.LocalSigner.from_hex("0x" + KEY, Chain.Ethereum)
    forms = [repr(signer), str(signer), *(str(getattr(signer, n, "")) for n in dir(signer) if not n.startswith("__"))]
    assert not any(KEY in f.lower() for f in forms)
