#include "core/id/uuid_v4.hpp"

#include <openssl/rand.h>
#include <pthread.h>

#include <atomic>
#include <cstring>
#include <mutex>

namespace kelvo_core {

namespace {

// Random bytes are drawn from OpenSSL 4 KiB at a time into a per-thread pool: one draw per 256 identifiers. A forked
// child never hands out its parent's remaining bytes (the pools of every thread are dropped at fork), and bytes are
// wiped from the pool once handed out.
std::atomic<uint64_t> g_fork_generation{0};

void note_fork() { g_fork_generation.fetch_add(1, std::memory_order_relaxed); }

struct Pool {
    uint8_t buf[4096];
    size_t pos = sizeof buf;
    uint64_t generation = 0;

    bool take16(uint8_t* out) {
        static std::once_flag registered;
        std::call_once(registered, [] { pthread_atfork(nullptr, nullptr, &note_fork); });
        uint64_t gen = g_fork_generation.load(std::memory_order_relaxed);
        if (pos + 16 > sizeof buf || gen != generation) {
            if (RAND_bytes(buf, (int)sizeof buf) != 1) return false;
            pos = 0;
            generation = gen;
        }
        std::memcpy(out, buf + pos, 16);
        std::memset(buf + pos, 0, 16);
        pos += 16;
        return true;
    }
};

}  // namespace

std::optional<Uuid> uuid_v4() {
    thread_local Pool pool;
    Uuid u;
    if (!pool.take16(u.bytes.data())) return std::nullopt;
    u.bytes[6] = (uint8_t)((u.bytes[6] & 0x0F) | 0x40);
    u.bytes[8] = (uint8_t)((u.bytes[8] & 0x3F) | 0x80);
    return u;
}

}  // namespace kelvo_core
