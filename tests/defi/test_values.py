"""The defi submodule's contents, errors, chains and value classes (nothing here talks to a node)."""
import inspect
import math

import pytest

from kelvo_zudar import _native
from support.urls import LOOSE_URLS

defi = _native.defi
Chain = defi.Chain
USDC = "0xA0b86991c6218b36c1d19d4a2E9Eb0cE3606eB48"

CODES = ["UnsupportedChain", "RpcError", "RpcErrorLegacy", "ChainError", "TransactionFailed", "NoRouteFound",
         "SlippageTooHigh", "RiskRejected", "BridgeError", "ContractError", "ContractErrorLegacy", "ConfigError"]


def provider(url="http://127.0.0.1:9/"):
    return defi.EvmProvider(defi.ProviderConfig.for_chain(Chain.Ethereum, url))


def test_names_are_registered_in_order():
    assert defi.__all__ == ["DefiError", *CODES, "Chain", "EvmConfig", "DefiOrder", "SwapRoute", "RiskCheckResult",
                            "UniswapV3Contracts", "ProviderConfig", "EvmProvider", "LocalSigner", "TokenInfo",
                            "Erc20Client", "V3Quoter", "V3Router", "Multicall", "BridgeConfig", "BridgeManager",
                            "MevShareConfig", "MevShareClient"]
    assert len(defi.__all__) == 31
    assert [getattr(defi, c) for c in CODES] == CODES


def test_defi_error_class_follows_the_exception_pattern():
    err = defi.DefiError
    assert err.__bases__ == (Exception,) and not issubclass(err, _native.KelvoError)
    assert (err.__module__, err.__name__) == ("kelvo_zudar._native.defi", "DefiError")
    assert err.__doc__ == "DefiError - KELVO Python exception. `args[0]` is error code, `args[1]` is message."


@pytest.mark.parametrize("member,index,chain_id,name", [
    (Chain.Ethereum, 0, 1, "Ethereum"), (Chain.Arbitrum, 1, 42161, "Arbitrum"),
    (Chain.Optimism, 2, 10, "Optimism"), (Chain.Polygon, 3, 137, "Polygon"),
])
def test_chain_members(member, index, chain_id, name):
    assert (int(member), member.chain_id, member.name, str(member), repr(member)) == (
        index, chain_id, name, name, "Chain." + name)
    assert Chain.from_chain_id(chain_id) is member
    assert getattr(Chain, name) is member


def test_chain_compares_only_with_members_and_is_not_hashable():
    assert Chain.Ethereum == Chain.Ethereum and Chain.Ethereum != Chain.Arbitrum
    assert Chain.Ethereum != 1 and not (Chain.Ethereum == 0)
    with pytest.raises(TypeError):
        Chain.Ethereum < Chain.Polygon
    with pytest.raises(TypeError):
        hash(Chain.Ethereum)


def test_unknown_chain_id_raises_defi_error():
    with pytest.raises(defi.DefiError) as e:
        Chain.from_chain_id(56)
    assert e.value.args == (defi.UnsupportedChain, "[UnsupportedChain] unsupported chain: 56")


@pytest.mark.parametrize("value,error", [("1", TypeError), (1.0, TypeError), (-1, OverflowError), (2**64, OverflowError)])
def test_chain_id_argument_conversion(value, error):
    with pytest.raises(error):
        Chain.from_chain_id(value)


@pytest.mark.parametrize("cls", ["Chain", "SwapRoute", "RiskCheckResult", "ProviderConfig", "TokenInfo",
                                 "UniswapV3Contracts"])
def test_classes_without_constructor_cannot_be_instantiated(cls):
    with pytest.raises(TypeError):
        getattr(defi, cls)()


def test_classes_cannot_be_subclassed():
    with pytest.raises(TypeError):
        type("Sub", (defi.DefiOrder,), {})


# ---- DefiOrder ----

def test_order_defaults_and_dict():
    o = defi.DefiOrder("USDC", "1000000", 1.0)
    assert o.to_dict() == {"token": "USDC", "amount": "1000000", "amount_usd": 1.0, "slippage": 0.5}
    assert list(o.to_dict()) == ["token", "amount", "amount_usd", "slippage"]
    assert not hasattr(o, "to")


@pytest.mark.parametrize("given,kept", [(-1, 0.0), (150, 100.0), (3.0, 3.0), (0, 0.0), (100, 100.0)])
def test_slippage_is_clamped(given, kept):
    assert defi.DefiOrder.with_slippage("T", "1", 1.0, given).slippage == kept


def test_nan_slippage_stays_nan():
    assert math.isnan(defi.DefiOrder.with_slippage("T", "1", 1.0, float("nan")).slippage)


@pytest.mark.parametrize("to", ["", "0xabc"])
def test_with_to_shows_like_the_plain_order(to):
    a, b = defi.DefiOrder.with_to("T", "5", 2.0, to=to), defi.DefiOrder("T", "5", 2.0)
    assert (a.to_dict(), repr(a)) == (b.to_dict(), repr(b))


@pytest.mark.parametrize("usd,tail", [(1234.5, "amount_usd=1234.50)"), (2, "amount_usd=2.00)"),
                                      (0.125, "amount_usd=0.12)")])
def test_order_repr(usd, tail):
    assert repr(defi.DefiOrder("T'x", "7", usd)) == "DefiOrder(token='T'x', amount='7', " + tail


@pytest.mark.parametrize("args,name", [((1, "1", 1.0), "token"), (("T", 1, 1.0), "amount"),
                                       (("T", "1", "x"), "amount_usd")])
def test_order_argument_errors_name_the_parameter(args, name):
    with pytest.raises(TypeError) as e:
        defi.DefiOrder(*args)
    assert e.value.args[0].startswith(f"argument '{name}': ")


# ---- EvmConfig ----

SECRET_KEY = "0x" + "ab" * 32


@pytest.mark.parametrize("make", [
    lambda: defi.EvmConfig(1, "http://node.invalid/", SECRET_KEY),
    lambda: defi.EvmConfig.with_flashbots_rpc(1, "http://node.invalid/", SECRET_KEY, "https://relay.invalid/s3cr3t"),
    lambda: defi.EvmConfig.with_oneinch_api_key(1, "http://node.invalid/", SECRET_KEY, key="oneinch-s3cr3t"),
])
def test_evm_config_never_shows_its_secrets(make):
    c = make()
    shown = repr(c) + str(c.to_dict()) + str([getattr(c, n) for n in dir(c) if not n.startswith("_")])
    assert repr(c) == "EvmConfig(chain_id=1, rpc_url='http://node.invalid/')"
    assert c.to_dict() == {"chain_id": 1, "rpc_url": "http://node.invalid/"}
    for secret in ("abab", "s3cr3t", "relay.invalid"):
        assert secret not in shown


def test_evm_config_argument_errors():
    with pytest.raises(OverflowError):
        defi.EvmConfig(-1, "u", "k")
    with pytest.raises(TypeError) as e:
        defi.EvmConfig(1, "u", None)
    assert e.value.args[0].startswith("argument 'private_key': ")


# ---- Node URLs: credentials are never shown ----

@pytest.mark.parametrize("url,shown", [
    ("https://user:pw@mainnet.invalid/v3?key=abc", "https://***@mainnet.invalid/v3?***"),
    ("https://mainnet.invalid/v3/KEY?apikey=abc#frag", "https://mainnet.invalid/v3/KEY?***#***"),
    ("https://mainnet.invalid/v3#s3cret", "https://mainnet.invalid/v3#***"),
    ("http://127.0.0.1:8545", "http://127.0.0.1:8545"),
    ("it's 'quoted'", "it's 'quoted'"),
    ("user:pw@host/x?k=1", "***@host/x?***"),
    ("https://mainnet.invalid/v3/team@node?key=abc", "https://mainnet.invalid/v3/team@node?***"),
    # passwords holding the characters that end an authority: hidden up to the last '@' all the same
    ("https://user:pa#s3cret@mainnet.invalid/v3", "https://***@mainnet.invalid/v3"),
    ("https://user:pa?s3cret@mainnet.invalid/v3?k=1#f", "https://***@mainnet.invalid/v3?***#***"),
    ("https://user:pa/s3cret@mainnet.invalid/", "https://***@mainnet.invalid/"),
    *LOOSE_URLS,
])
def test_reprs_hide_user_info_query_and_fragment(url, shown):
    cfg = defi.ProviderConfig.for_chain(Chain.Polygon, url)
    p = defi.EvmProvider(cfg)
    assert repr(cfg) == f"ProviderConfig(rpc_url='{shown}')"
    assert repr(p) == f"EvmProvider(rpc_url='{shown}')"
    assert repr(defi.EvmConfig(137, url, "k")) == f"EvmConfig(chain_id=137, rpc_url='{shown}')"
    relay = defi.MevShareConfig.new(url, "k")
    assert repr(relay) == f"MevShareConfig(rpc_url='{shown}')"
    assert repr(defi.MevShareClient(relay)) == f"MevShareClient(rpc_url='{shown}')"
    assert cfg.rpc_url == p.rpc_url == url
    assert cfg.to_dict() == {"rpc_url": url, "timeout_ms": 5000, "max_retries": 3}


def test_provider_argument_must_be_a_provider_config():
    with pytest.raises(TypeError) as e:
        defi.EvmProvider(1)
    assert e.value.args == ("argument 'config': 'int' object is not an instance of 'ProviderConfig'",)


# ---- Contracts and clients (construction only) ----

@pytest.mark.parametrize("chain", [Chain.Ethereum, Chain.Arbitrum, Chain.Optimism, Chain.Polygon])
def test_uniswap_addresses_are_the_same_on_every_chain(chain):
    c = defi.UniswapV3Contracts.for_chain(chain)
    assert c.to_dict() == {"factory": "0x1F98431c8aD98523631AE4a59f267346ea31F984",
                           "router": "0x68b3465833fb72A70ecDF485E0e4C7bD8665Fc45",
                           "position_manager": "0xC36442b4a4522E871399CD717aBDD847Ab11FE88"}
    assert repr(c) == "UniswapV3Contracts(factory='0x1F98431c8aD98523631AE4a59f267346ea31F984')"
    q, r = defi.V3Quoter(provider(), chain), defi.V3Router(provider(), chain=chain)
    assert repr(q) == "V3Quoter(quoter='0x61fFE014bA17989E743c5F6cB21bF9697530B56e')"
    assert q.address == "0x61fFE014bA17989E743c5F6cB21bF9697530B56e"
    assert repr(r) == "V3Router(router='0x68b3465833fb72A70ecDF485E0e4C7bD8665Fc45')"
    m = defi.Multicall(provider(), chain)
    assert m.address == "0xca11bde05977b3631167028862be2a173976ca11"
    assert repr(m) == "Multicall(address='0xca11bde05977b3631167028862be2a173976ca11')"


@pytest.mark.parametrize("cls,args,name", [
    ("V3Quoter", (1, Chain.Ethereum), "provider"), ("V3Router", ("p", Chain.Ethereum), "provider"),
    ("Multicall", (None, Chain.Ethereum), "provider"), ("Erc20Client", (1, None), "address"),
])
def test_client_argument_errors_name_the_parameter(cls, args, name):
    with pytest.raises(TypeError) as e:
        getattr(defi, cls)(*args)
    assert e.value.args[0].startswith(f"argument '{name}': ")


def test_chain_argument_must_be_a_member():
    with pytest.raises(TypeError) as e:
        defi.V3Quoter(provider(), 1)
    assert e.value.args == ("argument 'chain': 'int' object is not an instance of 'Chain'",)


@pytest.mark.parametrize("address,symbol,decimals", [
    (USDC, "USDC", 6), ("0xdAC17F958D2ee523a2206206994597C13D831ec7", "USDT", 6),
    ("0x6B175474E89094C44Da98b954EedeAC495271d0F", "DAI", 18), ("0xC02aaA39b223FE8D0A0e5C4F27eAD9083C756Cc2", "WETH", 18),
    (USDC[2:], None, None), (" " + USDC, None, None), ("0x" + "11" * 20, None, None),
])
def test_token_presets_match_the_whole_address(address, symbol, decimals):
    info = defi.Erc20Client(address, provider()).info
    assert (info.address, info.symbol, info.decimals) == (address.lower(), symbol, decimals)


def test_token_info_repr_and_fresh_objects():
    client = defi.Erc20Client(USDC, provider())
    assert client.info is not client.info
    assert repr(client.info) == f'TokenInfo(address=\'{USDC.lower()}\', symbol=Some("USDC"), decimals=Some(6))'
    assert repr(client) == f"Erc20Client(address='{USDC.lower()}')"
    assert repr(defi.Erc20Client("0xAB", provider()).info) == "TokenInfo(address='0xab', symbol=None, decimals=None)"


@pytest.mark.parametrize("obj,signature", [
    (defi.EvmProvider, "(config)"),
    (defi.EvmProvider.chain_id, "(self, /)"),
    (defi.ProviderConfig.for_chain, "(chain, rpc_url)"),
    (defi.Chain.from_chain_id, "(chain_id)"),
    (defi.Erc20Client, "(address, provider)"),
    (defi.Erc20Client.balance_of, "(self, /, holder)"),
    (defi.V3Quoter.quote_exact_input_single, "(self, /, token_in, token_out, amount_in, fee)"),
    (defi.Multicall, "(provider, chain)"),
    (defi.Multicall.balance_of_batch, "(self, /, token, holders)"),
    (defi.EvmConfig.with_oneinch_api_key, "(chain_id, rpc_url, private_key, key)"),
    (defi.DefiOrder.with_to, "(token, amount, amount_usd, to)"),
    (defi.LocalSigner.from_hex, "(hex, chain)"),
    (defi.BridgeConfig.default, "()"),
    (defi.BridgeManager, "(config)"),
    (defi.BridgeManager.is_supported, "(self, /, chain)"),
    (defi.BridgeManager.estimate_fee, "(self, /, provider, params)"),
    (defi.BridgeManager.bridge_tokens, "(self, /, signer, provider, dst_chain, params)"),
    (defi.MevShareConfig.new, "(rpc_url, signing_key)"),
    (defi.MevShareClient, "(config)"),
    (defi.MevShareClient.submit_transaction, "(self, /, signed_tx_hex, block_number=None)"),
])
def test_text_signatures(obj, signature):
    assert str(inspect.signature(obj)) == signature
