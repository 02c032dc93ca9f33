// A Python test peer of tests/peers/ run as a child process on 127.0.0.1 for one native test; killed on scope exit.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>
#include <string>

namespace kelvo_net::testing {

class PeerProcess {
public:
    explicit PeerProcess(const char* script) {
        std::string path = std::string(KELVO_SOURCE_DIR) + "/tests/peers/" + script;
        int fds[2];
        if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
        pid_ = fork();
        if (pid_ == 0) {
            dup2(fds[1], 1);
            int devnull = open("/dev/null", O_WRONLY);
            dup2(devnull, 2);
            close(fds[0]);
            execl(KELVO_PYTHON, KELVO_PYTHON, path.c_str(), (char*)nullptr);
            _exit(127);
        }
        close(fds[1]);
        std::string line;
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n') line += c;
        close(fds[0]);
        if (line.empty()) {
            stop();
            throw std::runtime_error(std::string("test peer did not start: ") + script);
        }
        port = (uint16_t)std::stoi(line);
    }
    ~PeerProcess() { stop(); }
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    std::string base() const { return "127.0.0.1:" + std::to_string(port); }
    uint16_t port = 0;

private:
    void stop() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }
    pid_t pid_ = -1;
};

}  // namespace kelvo_net::testing
