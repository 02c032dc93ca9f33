// The call layer's names that the backtest binding parts use unqualified, declared once for all of them.
#pragma once

#include "python/bind/args.hpp"
#include "python/bind/convert.hpp"
#include "python/bind/py.hpp"
#include "python/bind/types.hpp"

namespace kelvo_backtest::python {

using kelvo_bind::Args;
using kelvo_bind::arg;
using kelvo_bind::arg_or;
using kelvo_bind::Read;
using kelvo_bind::Ref;
using kelvo_bind::Signature;
using kelvo_bind::Write;

}  // namespace kelvo_backtest::python
