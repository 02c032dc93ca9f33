// Local test peers for the exchange tests: Python stdlib scripts started as subprocesses on 127.0.0.1, stopped
// when the object goes. `control` speaks plain HTTP to a peer's control port with its own socket code, so the
// client under test never checks itself.
#pragma once

#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <fcntl.h>
#include <strings.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

// The current environment, handed to the child so it sees the variables this process has.
extern char** environ;

namespace exchange_test {

// KELVO_SOURCE_DIR comes from the build, so scripts are found relative to the source tree rather
// than the working directory.
inline std::string source_path(const std::string& rel) { return std::string(KELVO_SOURCE_DIR) + "/" + rel; }

class PeerProcess {
public:
    // Starts `python script args...` and reads `lines` port numbers from its first output lines.
    PeerProcess(const std::string& script, std::vector<std::string> args = {}, int lines = 1) {
        // The child's stdout goes into the pipe so the ports it prints can be read; its stderr
        // goes to /dev/null.
        int fds[2];
        if (pipe(fds) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
        posix_spawn_file_actions_addclose(&fa, fds[0]);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        std::vector<std::string> argv_s = {KELVO_PYTHON, source_path(script)};
        argv_s.insert(argv_s.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& s : argv_s) argv.push_back(s.data());
        argv.push_back(nullptr);
        // posix_spawn takes KELVO_PYTHON as a path, without searching PATH.
        int rc = posix_spawn(&pid_, KELVO_PYTHON, &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        // The parent closes its write end so that fgets sees end of file if the child exits before
        // printing every port.
        close(fds[1]);
        if (rc != 0) {
            close(fds[0]);
            throw std::runtime_error("cannot start test peer");
        }
        out_ = fdopen(fds[0], "r");
        // Reads one port per line with atoi; a line that is not a number gives port 0.
        for (int i = 0; i < lines; ++i) {
            char buf[64];
            if (!fgets(buf, sizeof buf, out_)) {
                // A throwing constructor runs no destructor, so the child is stopped here before
                // the throw.
                stop();
                throw std::runtime_error("test peer did not start");
            }
            ports_.push_back(std::atoi(buf));
        }
    }
    ~PeerProcess() { stop(); }
    // The object owns a child process and a stream, so it cannot be copied.
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    // at() throws for an index beyond the lines that were read.
    int port(size_t i = 0) const { return ports_.at(i); }
    std::string url(size_t i = 0) const { return "http://127.0.0.1:" + std::to_string(port(i)); }

    // SIGKILL followed by waitpid leaves no zombie. Resetting pid_ and out_ makes a second call
    // harmless, which matters when the destructor runs after an explicit stop.
    void stop() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
        if (out_) {
            fclose(out_);
            out_ = nullptr;
        }
    }

private:
    pid_t pid_ = -1;
    FILE* out_ = nullptr;
    std::vector<int> ports_;
};

// One plain HTTP request to 127.0.0.1:port with "Connection: close"; returns the body.
inline std::string control(int port, const std::string& method, const std::string& target,
                           const std::string& body = {}) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A refused connection becomes an exception, not an empty reply.
    if (connect(s, (sockaddr*)&a, sizeof a) != 0) {
        close(s);
        throw std::runtime_error("cannot reach test peer");
    }
    std::string req = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    req += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    // Sends until every byte is out; a failed send just ends the loop, and the read below takes
    // whatever the peer answered.
    for (size_t sent = 0; sent < req.size();) {
        ssize_t n = send(s, req.data() + sent, req.size() - sent, 0);
        if (n <= 0) break;
        sent += (size_t)n;
    }
    std::string resp;
    char buf[65536];
    // Reads until the peer closes, which the Connection: close header asks it to do.
    for (ssize_t n; (n = recv(s, buf, sizeof buf, 0)) > 0;) resp.append(buf, (size_t)n);
    close(s);
    size_t split = resp.find("\r\n\r\n");
    // Returns everything after the first blank line without checking the status line, or an empty
    // string when there is no blank line.
    return split == std::string::npos ? std::string() : resp.substr(split + 4);
}

// The scripted HTTP peer of tests/peers (script, recorded requests), reached on its control port.
struct HttpPeerControl {
    int port;
    // Hands the peer a list of replies for one path.
    void script(const std::string& path, nlohmann::json replies) const {
        control(port, "POST", "/_peer/script", nlohmann::json{{"path", path}, {"replies", replies}}.dump());
    }
    // The reply body must be JSON; an empty reply makes parse throw.
    nlohmann::json requests() const { return nlohmann::json::parse(control(port, "GET", "/_peer/requests")); }
};

// Builds a reply record in the peer's format: the status, header pairs starting with the JSON
// content type followed by any extra [name, value] pairs, and the body as serialized text.
inline nlohmann::json json_reply(const nlohmann::json& body, int status = 200, nlohmann::json headers = nullptr) {
    nlohmann::json h = nlohmann::json::array({{"Content-Type", "application/json"}});
    if (headers.is_array())
        for (auto& x : headers) h.push_back(x);
    return {{"status", status}, {"headers", h}, {"body", body.dump()}};
}

// The first value of a header (any case) of a recorded request, or "" when absent.
inline std::string header_of(const nlohmann::json& request, const std::string& name) {
    // Names match regardless of case, with lengths compared first; the first matching pair wins.
    for (auto& kv : request["headers"]) {
        std::string k = kv[0];
        if (k.size() == name.size() && strncasecmp(k.c_str(), name.c_str(), k.size()) == 0) return kv[1];
    }
    return "";
}

// A private CA and a server certificate for `host`, made with the openssl command line in a fresh directory.
struct Certificates {
    std::string dir, ca, cert, key;
    explicit Certificates(const std::string& host) {
        char tmpl[] = "/tmp/kelvo-exchange-tls-XXXXXX";
        // mkdtemp replaces the XXXXXX in place and returns a new, unique directory.
        dir = mkdtemp(tmpl);
        ca = dir + "/ca.pem";
        cert = dir + "/server.pem";
        key = dir + "/server.key";
        // Makes a self-signed CA, then a server key and request for host, signed by that CA with a
        // subjectAltName for host. Both certificates are valid for two days.
        std::string cmd =
            "cd " + dir +
            " && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj /CN=kelvo-test-ca"
            " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign"
            " && openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj /CN=" + host +
            " && printf 'subjectAltName=DNS:" + host + "\\nbasicConstraints=CA:FALSE\\n' > ext.cnf"
            " && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2"
            " -extfile ext.cnf) >/dev/null 2>&1";
        // The opening parenthesis is added here to pair with the one before the redirect, so the
        // output of the whole chain is discarded.
        cmd = "(" + cmd;
        if (std::system(cmd.c_str()) != 0) throw std::runtime_error("openssl could not make test certificates");
    }
    // Removes the directory together with every key and certificate in it.
    ~Certificates() { std::system(("rm -rf " + dir).c_str()); }
};

}  // namespace exchange_test

namespace exchange_test {

// Takes 6 bits per alphabet character and emits a byte whenever 8 have gathered; bits starts at
// -8, so the first byte comes after two characters. For example, "TWFu" gives "Man". Decoding
// stops at the first other character, such as '=' padding.
inline std::string base64_decode(const std::string& in) {
    std::string out;
    int val = 0, bits = -8;
    for (unsigned char c : in) {
        int d;
        if (c >= 'A' && c <= 'Z') d = c - 'A';
        else if (c >= 'a' && c <= 'z') d = c - 'a' + 26;
        else if (c >= '0' && c <= '9') d = c - '0' + 52;
        else if (c == '+') d = 62;
        else if (c == '/') d = 63;
        else break;
        val = (val << 6) + d;
        bits += 6;
        if (bits >= 0) {
            out.push_back(char((val >> bits) & 0xFF));
            bits -= 8;
        }
    }
    return out;
}

}  // namespace exchange_test
