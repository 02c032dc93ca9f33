// SHA-256 for every component that checksums or chains data (datasets, audit trails, artifacts).
// Digests are 32 raw bytes; `hex` gives the lower-case 64-character text form.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace kelvo_core::hash {

using Digest = std::array<std::uint8_t, 32>;

// Incremental hasher: feed bytes with `update`, read the digest once with `finish` (the hasher is then spent).
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) noexcept;
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(const void* data, std::size_t size);
    void update(std::string_view bytes) { update(bytes.data(), bytes.size()); }
    Digest finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};

Digest sha256(std::string_view bytes);
// Lower-case hex of any byte range.
std::string hex(const std::uint8_t* data, std::size_t size);
inline std::string hex(const Digest& d) { return hex(d.data(), d.size()); }
inline std::string sha256_hex(std::string_view bytes) { return hex(sha256(bytes)); }

}  // namespace kelvo_core::hash
