/*
 * Creates random version-4 UUIDs. The bytes come from one process-wide pool guarded by a mutex,
 * and each call takes the next 16. The pool refills from getrandom when it runs out or when the
 * process id changes.
 */
#include "compliance/uuid_v4.hpp"

#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <random>

namespace kelvo_compliance {

namespace {

// Random bytes drawn from the kernel 4 KiB at a time: one system call per 256 identifiers.
class RandomPool {
public:
    void fill16(uint8_t* out) {
        std::lock_guard lock(mu_);
        // A forked child must not hand out its parent's remaining bytes.
        pid_t pid = getpid();
        // 4096 is a multiple of 16, so the pool empties exactly. The starting pos_ of 4096 and
        // pid_ of 0 force a refill on first use.
        if (pos_ + 16 > sizeof buf_ || pid != pid_) {
            pid_ = pid;
            refill();
        }
        std::memcpy(out, buf_ + pos_, 16);
        // Handed-out bytes are zeroed so they do not stay in the pool.
        std::memset(buf_ + pos_, 0, 16);
        pos_ += 16;
    }

private:
    void refill() {
        size_t got = 0;
        while (got < sizeof buf_) {
            ssize_t n = getrandom(buf_ + got, sizeof buf_ - got, 0);
            if (n < 0) {
                // Interrupted calls are retried; any other failure stops the loop.
                if (errno == EINTR) continue;
                break;
            }
            got += (size_t)n;
        }
        // Any shortfall is filled from std::random_device, four bytes per draw.
        if (got < sizeof buf_) {
            std::random_device rd;
            for (size_t i = got; i < sizeof buf_; i += 4) {
                uint32_t r = rd();
                std::memcpy(buf_ + i, &r, std::min<size_t>(4, sizeof buf_ - i));
            }
        }
        pos_ = 0;
    }

    std::mutex mu_;
    uint8_t buf_[4096];
    size_t pos_ = sizeof buf_;
    pid_t pid_ = 0;
};

RandomPool& pool() {
    static RandomPool p;
    return p;
}

}  // namespace

kelvo_core::Uuid new_uuid_v4() {
    kelvo_core::Uuid u;
    pool().fill16(u.bytes.data());
    // Sets the version nibble to 4 and the top two bits of byte 8 to 10, the RFC 4122 version and
    // variant marks.
    u.bytes[6] = (uint8_t)((u.bytes[6] & 0x0F) | 0x40);
    u.bytes[8] = (uint8_t)((u.bytes[8] & 0x3F) | 0x80);
    return u;
}

}  // namespace kelvo_compliance
