// Local test peers for the exchange benchmarks, started as child processes from the repository root (as
// scripts/bench.sh runs them). A peer script prints its port on its first line; `port` is 0 when no peer could be
// had. `RestPeer` (tests/exchange/peers/rest_peer.py, or an already running one named by KELVO_BENCH_PEER_PORT) is
// scripted with one JSON reply for one path.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

extern char** environ;

struct PeerProcess {
    pid_t pid = -1;
    int port = 0;

    PeerProcess() = default;
    explicit PeerProcess(std::string script) { start(std::move(script)); }
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    void start(std::string script) {
        int fds[2];
        if (pipe(fds) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
        posix_spawn_file_actions_addclose(&fa, fds[0]);
        const char* py = std::getenv("PYTHON") ? std::getenv("PYTHON") : "python3";
        char* argv[] = {const_cast<char*>(py), script.data(), nullptr};
        int rc = posix_spawnp(&pid, py, &fa, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&fa);
        close(fds[1]);
        if (rc != 0) {
            close(fds[0]);
            pid = -1;
            return;
        }
        FILE* out = fdopen(fds[0], "r");
        char line[64];
        if (fgets(line, sizeof line, out)) port = std::atoi(line);
        // The pipe stays open: a peer that prints a second line must not meet a closed pipe.
    }
    ~PeerProcess() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
};

struct RestPeer : PeerProcess {
    // `body` is the reply's JSON text as a Python string literal's content (double quotes escaped as \\\").
    RestPeer(const std::string& path, const std::string& body) {
        if (const char* p = std::getenv("KELVO_BENCH_PEER_PORT")) {
            port = std::atoi(p);
            return;
        }
        start("tests/exchange/peers/rest_peer.py");
        if (port == 0) return;
        std::string cmd = "python3 -c \"import json,urllib.request as u;"
                          "u.build_opener(u.ProxyHandler({})).open(u.Request('http://127.0.0.1:" +
                          std::to_string(port) + "/_peer/script',data=json.dumps({'path':'" + path +
                          "','replies':[{'status':200,'headers':[['Content-Type','application/json']],'body':'" +
                          body + "'}]}).encode()))\"";
        if (std::system(cmd.c_str()) != 0) port = 0;
    }
};
