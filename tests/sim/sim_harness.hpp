// Runs encoder-sim on loopback and talks to it as a client would.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace simtest {

using Bytes = std::vector<std::uint8_t>;

// One simulator process bound to 127.0.0.1 on a free port.
class SimProcess {
public:
    explicit SimProcess(std::vector<std::string> args);
    ~SimProcess();
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    int port() const { return port_; }
    const std::string& address() const { return address_; }
    const std::vector<std::string>& stdoutLines() const { return lines_; }
    // Reads stdout lines printed since start (non-blocking beyond what is there).
    void drainStdout(int waitMs = 0);
    // SIGTERM and wait; returns the exit status (or -1 when killed by a signal).
    int stop();

private:
    int pid_ = -1;
    int out_ = -1;
    int port_ = 0;
    std::string address_;
    std::string partial_;
    std::vector<std::string> lines_;
};

class Client {
public:
    explicit Client(int port);
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    void send(const Bytes& b);
    // One encapsulation frame, cut by its Length; nullopt on timeout or close.
    std::optional<Bytes> frame(int timeoutMs = 3000);
    // Whatever one recv returns after waiting up to timeoutMs for data (empty: nothing or closed).
    Bytes recvSome(int timeoutMs);
    // True when the peer closed (recv returns 0 or reset) within timeoutMs.
    bool closedWithin(int timeoutMs);
    // Registers a session and returns its handle bytes.
    Bytes registerSession();
    int fd() const { return fd_; }

private:
    int fd_ = -1;
    Bytes buffer_;
};

// Sends one datagram to the simulator and waits for one answer.
std::optional<Bytes> udpExchange(int port, const Bytes& request, int timeoutMs = 3000);

// Request frames, built here independently of the program's own builders.
Bytes listIdentity(const Bytes& context = Bytes(8, 0));
Bytes registerSessionRequest();
Bytes getRequest(const Bytes& session, unsigned cls, unsigned inst, unsigned attr);
Bytes setRequest(const Bytes& session, unsigned cls, unsigned inst, unsigned attr, const Bytes& data);
Bytes saveRequest(const Bytes& session, unsigned cls, unsigned inst);
// Any service with an 8-bit class/instance/attribute path.
Bytes serviceRequest(const Bytes& session, unsigned service, unsigned cls, unsigned inst, unsigned attr);

// Bytes from offset 40 on: the Message Router reply.
Bytes mrReply(const Bytes& frame);
std::string hex(const Bytes& b);
Bytes unhex(const std::string& s);

std::string tempPath(const std::string& name);
std::vector<std::string> readLines(const std::string& path);

}  // namespace simtest
