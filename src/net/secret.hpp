// A secret text (API key, secret, passphrase, private key). Its only text forms are redactions: printing, logging
// or formatting a `Secret` never shows the value; code that must send it asks for `expose()` explicitly.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <utility>

namespace kelvo_net {

class Secret {
public:
    static constexpr std::string_view kRedacted = "***";

    Secret() = default;
    explicit Secret(std::string value) : value_(std::move(value)) {}

    // The value itself, for the one place that sends or signs with it.
    const std::string& expose() const { return value_; }
    bool empty() const { return value_.empty(); }
    // The text form of a secret: always the redaction.
    std::string_view redacted() const { return kRedacted; }

    friend std::ostream& operator<<(std::ostream& os, const Secret& s) { return os << s.redacted(); }

private:
    std::string value_;
};

}  // namespace kelvo_net
