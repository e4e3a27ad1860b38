// A second process for the key-bus tests: the peer program (QV_PEER), run
// the way the test runs (under QV_PEER_EMULATOR on a cross build), talking
// through its standard input and output.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

namespace bustest {

// A guard against a peer that never answers: generous, not a measurement.
inline bool beforeGivingUp(std::chrono::steady_clock::time_point start) {
    return std::chrono::steady_clock::now() - start < std::chrono::seconds(60);
}

// The peer program, run the way this program runs (under the same emulator
// on a cross build).
class Peer {
public:
    Peer(const std::string& mode, const std::string& library, unsigned bus, float level) {
        std::vector<std::string> args;
        std::istringstream emulator(QV_PEER_EMULATOR);
        for (std::string part; std::getline(emulator, part, '|');)
            if (!part.empty()) args.push_back(part);
        args.insert(args.end(), {QV_PEER, mode, library, std::to_string(bus), std::to_string(level)});
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        int toPeer[2], fromPeer[2];
        if (::pipe2(toPeer, O_CLOEXEC) != 0 || ::pipe2(fromPeer, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(toPeer[0], 0);
            ::dup2(fromPeer[1], 1);
            ::execvp(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(toPeer[0]);
        ::close(fromPeer[1]);
        input_ = toPeer[1];
        output_ = fromPeer[0];
    }
    ~Peer() {
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (input_ >= 0) ::close(input_);
        if (output_ >= 0) ::close(output_);
    }
    bool started() const { return pid_ > 0; }
    // True when the peer printed this line; waits at most `ms` milliseconds.
    bool said(const std::string& word, int ms) {
        pollfd p{output_, POLLIN, 0};
        if (::poll(&p, 1, ms) <= 0) return false;
        char buffer[64];
        const ssize_t n = ::read(output_, buffer, sizeof buffer);
        if (n > 0) text_.append(buffer, static_cast<size_t>(n));
        return text_.find(word + "\n") != std::string::npos;
    }
    // Closes the peer's input and answers its exit status.
    int finish() {
        ::close(input_);
        input_ = -1;
        int status = 0;
        ::waitpid(pid_, &status, 0);
        reaped_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    bool reaped_ = false;
    int input_ = -1, output_ = -1;
    std::string text_;
};

}  // namespace bustest
