// How core values show in Python, defined once for every component (kelvo_bind::to_py / member / computed):
// an exact decimal as its plain text, a UTC time as RFC 3339 text. A component specialises ToPy only for its own
// types; a second specialisation of a core type elsewhere would break the one-definition rule.
#pragma once

#include "core/decimal/decimal.hpp"
#include "core/time/utc.hpp"
#include "python/bind/method.hpp"

#include <string>

template <> struct kelvo_bind::ToPy<kelvo_core::Decimal> {
    static Ref from(const kelvo_core::Decimal& d) {
        std::string s;
        s.reserve(48);
        d.append_to(s);
        return str(s);
    }
};

template <> struct kelvo_bind::ToPy<kelvo_core::UtcTime> {
    static Ref from(kelvo_core::UtcTime t) { return str(kelvo_core::format_rfc3339(t)); }
};
