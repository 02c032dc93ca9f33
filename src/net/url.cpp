#include "net/url.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <vector>

namespace kelvo_net {

namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = (char)std::tolower((unsigned char)c);
    return out;
}

// Offsets of the authority part: [begin, end) after "scheme://".
struct Split {
    size_t scheme_end = std::string_view::npos;  // position of ':' of "://"
    size_t auth_begin = 0;
    size_t auth_end = 0;
};

std::optional<Split> split(std::string_view text) {
    size_t colon = text.find("://");
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    for (size_t i = 0; i < colon; ++i) {
        unsigned char c = (unsigned char)text[i];
        if (!(std::isalnum(c) || c == '+' || c == '-' || c == '.')) return std::nullopt;
    }
    Split s;
    s.scheme_end = colon;
    s.auth_begin = colon + 3;
    s.auth_end = text.find_first_of("/?#", s.auth_begin);
    if (s.auth_end == std::string_view::npos) s.auth_end = text.size();
    return s;
}

}  // namespace

std::string Url::authority() const {
    std::string h = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    bool default_port = tls() ? port == 443 : port == 80;
    if (!default_port) h += ":" + std::to_string(port);
    return h;
}

UrlParse parse_url(std::string_view text) {
    UrlParse out;
    auto sp = split(text);
    if (!sp) {
        out.fault = UrlFault::Unparsable;
        return out;
    }
    Url u;
    u.scheme = lower(text.substr(0, sp->scheme_end));
    if (u.scheme != "http" && u.scheme != "https" && u.scheme != "ws" && u.scheme != "wss") {
        out.fault = UrlFault::Unparsable;
        return out;
    }
    for (char c : text) {
        if ((unsigned char)c <= 0x20 || c == 0x7f) {
            out.fault = UrlFault::Unparsable;
            return out;
        }
    }
    std::string_view auth = text.substr(sp->auth_begin, sp->auth_end - sp->auth_begin);
    size_t at = auth.rfind('@');
    if (at != std::string_view::npos) {
        u.userinfo = std::string(auth.substr(0, at));
        auth = auth.substr(at + 1);
    }
    std::string_view host_port = auth;
    std::string_view port_text;
    if (!host_port.empty() && host_port.front() == '[') {
        size_t close = host_port.find(']');
        if (close == std::string_view::npos) {
            out.fault = UrlFault::Unparsable;
            return out;
        }
        u.host = std::string(host_port.substr(1, close - 1));
        std::string_view rest = host_port.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') {
                out.fault = UrlFault::Unparsable;
                return out;
            }
            port_text = rest.substr(1);
            u.explicit_port = true;
        }
    } else {
        size_t c = host_port.rfind(':');
        if (c != std::string_view::npos) {
            port_text = host_port.substr(c + 1);
            host_port = host_port.substr(0, c);
            u.explicit_port = true;
        }
        u.host = lower(host_port);
    }
    u.port = u.tls() ? 443 : 80;
    if (u.explicit_port && !port_text.empty()) {
        unsigned long v = 0;
        for (char c : port_text) {
            if (c < '0' || c > '9' || v > 65535) {
                out.fault = UrlFault::Unparsable;
                return out;
            }
            v = v * 10 + (unsigned long)(c - '0');
        }
        if (v > 65535) {
            out.fault = UrlFault::Unparsable;
            return out;
        }
        u.port = (uint16_t)v;
    }
    if (u.host.empty()) {
        out.fault = UrlFault::NoHost;
        return out;
    }
    std::string_view rest = text.substr(sp->auth_end);
    size_t hash = rest.find('#');
    if (hash != std::string_view::npos) rest = rest.substr(0, hash);
    u.target = std::string(rest);
    if (u.target.empty() || u.target.front() != '/') u.target.insert(0, "/");
    out.url = std::move(u);
    return out;
}

namespace {

// Whether `auth` reads as "host[:port]" (a bracketed literal or a name, and digits after the colon).
bool plain_authority(std::string_view auth) {
    std::string_view port;
    if (!auth.empty() && auth.front() == '[') {
        size_t close = auth.find(']');
        if (close == std::string_view::npos) return false;
        std::string_view rest = auth.substr(close + 1);
        if (!rest.empty() && rest.front() != ':') return false;
        if (!rest.empty()) port = rest.substr(1);
    } else {
        size_t colon = auth.find(':');
        if (colon != std::string_view::npos) port = auth.substr(colon + 1);
    }
    for (char c : port)
        if (c < '0' || c > '9') return false;
    return true;
}

// Whether the text after an '@' in a path could itself be the host a password ends at: it reads as "host[:port]" and
// looks like one (a dotted name or address, a bracketed literal, or a port), as "127.0.0.1:8080" does and "trade" not.
bool could_be_host(std::string_view auth) {
    return !auth.empty() && auth.find_first_of(".:[") != std::string_view::npos && plain_authority(auth);
}

// Where the user-info ends (the position of its '@') in `text`, whose authority starts at `begin`; npos when none.
// A password may hold an unescaped '/', '?' or '#', so the user-info runs to the last '@' of the whole text, except
// where the host is already complete before that '@':
//  - the authority up to the first '/' reads as a plain host and port: an '@' after that '/' is the path's, query's
//    or fragment's ("host:1/ws/a@b"), unless it sits in the path before something that could be a host, where
//    "bob:1/S3CR@127.0.0.1:8080" reads as well as a password as a port and path, and the password is hidden;
//  - it ends at a '?' or '#' instead: only an '@' in a query or fragment after a later '/' is ("host?x/p?m=a@b").
size_t userinfo_end(std::string_view text, size_t begin) {
    size_t last = text.rfind('@');
    if (last == std::string_view::npos || last < begin) return std::string_view::npos;
    size_t first_stop = text.find_first_of("/?#", begin);
    if (first_stop == std::string_view::npos || last < first_stop) return last;
    std::string_view head = text.substr(begin, first_stop - begin);
    size_t head_at = head.rfind('@');
    if (!plain_authority(head_at == std::string_view::npos ? head : head.substr(head_at + 1))) return last;
    if (text[first_stop] == '/') {
        std::string_view path = text.substr(0, text.find_first_of("?#", first_stop));
        // Each '@' looks only up to the next '@' or '/', so the walk stays linear.
        for (size_t at = path.rfind('@'); at != std::string_view::npos && at > first_stop;
             at = path.rfind('@', at - 1)) {
            size_t end = path.find_first_of("@/", at + 1);
            if (could_be_host(path.substr(at + 1, end == std::string_view::npos ? end : end - at - 1))) return at;
        }
        return head_at == std::string_view::npos ? std::string_view::npos : begin + head_at;
    }
    size_t slash = text.find('/', first_stop);
    size_t query = slash == std::string_view::npos ? slash : text.find_first_of("?#", slash);
    if (query == std::string_view::npos || last < query) return last;
    size_t at = text.substr(0, query).rfind('@');
    return at == std::string_view::npos || at < begin ? std::string_view::npos : at;
}

// The text as a lenient (browser-like) URL reader reads it: spaces and C0 controls around it dropped, tabs and line
// breaks inside it dropped, and after a special scheme any run of slashes and backslashes read as "//" and every other
// backslash as '/'.
// `from[i]` is where `read[i]` was written in the text; `from[read.size()]` is where the read part ends.
struct Reading {
    std::string read;
    std::vector<size_t> from;
};

bool special_scheme(std::string_view scheme) {
    std::string s = lower(scheme);
    return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp";
}

Reading lenient_reading(std::string_view text) {
    size_t first = 0, last = text.size();
    while (first < last && (unsigned char)text[first] <= 0x20) ++first;
    while (last > first && (unsigned char)text[last - 1] <= 0x20) --last;
    Reading r;
    r.read.reserve(last - first + 2);
    r.from.reserve(last - first + 3);
    size_t i = first;
    auto skip_breaks = [&] {
        while (i < last && (text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
    };
    auto take = [&](char c) {
        r.read += c;
        r.from.push_back(i++);
    };
    // The scheme (up to the first ':') decides whether slashes are read leniently.
    for (skip_breaks(); i < last && text[i] != ':'; skip_breaks()) take(text[i]);
    bool special = i < last && special_scheme(r.read);
    if (special) {
        take(':');
        size_t slashes = i;
        for (skip_breaks(); i < last && (text[i] == '/' || text[i] == '\\'); skip_breaks()) slashes = ++i;
        r.read += "//";
        r.from.insert(r.from.end(), 2, slashes);
    }
    for (skip_breaks(); i < last; skip_breaks()) take(special && text[i] == '\\' ? '/' : text[i]);
    r.from.push_back(last);
    return r;
}

}  // namespace

// The rules run on the reading; every part that is not hidden is copied from the text as written.
std::string redact_url(std::string_view text) {
    const Reading r = lenient_reading(text);
    const std::string_view read = r.read;
    auto written = [&](size_t i) { return r.from[i]; };  // where position `i` of the reading sits in the text
    size_t begin = 0;
    size_t at = std::string_view::npos;
    if (auto sp = split(read)) {
        begin = sp->auth_begin;
        at = userinfo_end(read, begin);
    } else {
        at = read.rfind('@');  // no authority to tell the user-info from a path: all before the last '@' may be secret
    }
    // The network client reads the text as written (parse_url): its user-info runs to the last '@' of the authority,
    // which ends at the first '/', '?' or '#' (a backslash ends nothing there). Whatever it would send is hidden too.
    if (auto strict = split(text)) {
        const size_t strict_at = text.substr(0, strict->auth_end).rfind('@');
        if (strict_at != std::string_view::npos && strict_at >= strict->auth_begin) {
            // The '@' is read as itself: the last position of the reading that was written at or before it.
            const size_t in_read =
                (size_t)(std::upper_bound(r.from.begin(), r.from.end() - 1, strict_at) - r.from.begin()) - 1;
            if (at == std::string_view::npos || in_read > at) at = in_read;
        }
    }
    std::string out(text.substr(0, written(begin)));
    size_t host = begin;
    if (at != std::string_view::npos) {
        out += "***";
        host = at;  // keeps the '@'
    }
    size_t query = read.find_first_of("?#", read.find_first_of("/?#", host + (at != std::string_view::npos)));
    if (query == std::string_view::npos) {
        out += text.substr(written(host));
        return out;
    }
    out += text.substr(written(host), written(query) - written(host));
    // Query and fragment may carry keys and signatures: only their presence is shown.
    size_t hash = read.find('#', query);
    if (read[query] == '?') {
        size_t qend = hash == std::string_view::npos ? read.size() : hash;
        out += qend > query + 1 ? "?***" : "?";
    }
    if (hash != std::string_view::npos) out += hash + 1 < read.size() ? "#***" : "#";
    out += text.substr(written(read.size()));  // what the reader skips after the URL, as written
    return out;
}

std::string base64(std::string_view bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(bytes.data()), (int)bytes.size());
    out.resize((size_t)std::max(n, 0));
    return out;
}

}  // namespace kelvo_net
