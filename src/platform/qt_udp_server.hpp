// The scan's UDP socket, read by a thread of its own that does nothing but
// wait in the system's receive call.
//
// Answers are taken off the socket as they arrive, whatever the window is
// doing, and handed to the UI thread in arrival order; so a burst of answers
// is not left to the kernel's receive buffer (on a stock system about 400 KB,
// which a few hundred answers can fill). In a scan most of what a row costs
// is waking threads: gathering, the reader wakes for each datagram as before
// (with a deadline: the batch's hand-over), but the UI thread once a batch.
//
// What waits for the UI thread is bounded in bytes, not in datagrams: each
// datagram is charged its payload plus kQueuedOverhead, and one that would
// take the charge past kMaxQueuedBytes is dropped and counted; those already
// queued stay (the earliest answers are the ones the scan lists), and
// datagrams are taken again as soon as the UI thread has made room.
#pragma once

#include <QObject>
#include <atomic>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/tcp_os.hpp"
#include "platform/udp_server.hpp"

class QThread;

namespace platform {

class QtUdpServer : public UdpServer {
public:
    // Asked of the kernel as well, for what the reader has not yet taken.
    static constexpr int kReceiveBuffer = 1 << 20;
    // Bytes waiting for the UI thread (a flood past them is dropped): about
    // 27,000 answers of a typical 90 bytes, or 508 of the largest read.
    static constexpr std::size_t kMaxQueuedBytes = std::size_t(4) << 20;
    // Charged on top of each datagram's payload, so that empty ones are
    // bounded too (at most 65,536 of them).
    static constexpr std::size_t kQueuedOverhead = 64;
    // The largest datagram read; the rest of a longer one is cut off.
    static constexpr std::size_t kDatagramSize = 8192;

    QtUdpServer();
    ~QtUdpServer() override;

    void setActive(bool on) override;
    bool active() const override { return socket_ != os::kNoSocket; }
    void setGathering(bool on) override { gathering_ = on; }
    bool gathering() const override { return gathering_; }
    void send(const std::string& host, std::uint16_t port, const std::uint8_t* data, std::size_t size) override;
    std::size_t sendEach(std::span<const std::uint32_t> addresses, std::uint16_t port, const std::uint8_t* data,
                         std::size_t size, std::string& why) override;

    // The bound port (0 while inactive) and the receive buffer the system
    // granted, for checks.
    std::uint16_t localPort() const { return port_; }
    int receiveBufferSize() const { return receiveBuffer_; }
    // Datagrams waiting for the UI thread, and those dropped since the
    // socket was bound because the queue was full.
    std::size_t queuedDatagrams();
    std::size_t droppedDatagrams();

private:
    struct Datagram {
        std::vector<std::uint8_t> data;
        std::string peer;
    };

    void bindSocket();
    void closeSocket();
    // On the reader's thread.
    void readLoop();
    // Queues one datagram read into readBuffer_; `handOver` posts the queue
    // to the UI thread.
    void take(std::ptrdiff_t size, std::uint32_t from, bool handOver);
    void handOver();  // with mutex_ held
    void deliver();   // on the UI thread

    std::unique_ptr<QThread> thread_;
    os::Socket socket_ = os::kNoSocket;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> gathering_{false};
    std::uint16_t port_ = 0;
    int receiveBuffer_ = 0;
    std::mutex mutex_;
    std::deque<Datagram> queue_;
    std::size_t queuedBytes_ = 0;
    std::size_t dropped_ = 0;
    bool deliveryPosted_ = false;
    std::vector<std::uint8_t> readBuffer_ = std::vector<std::uint8_t>(kDatagramSize);  // the reader's
    // Lives on the UI thread: the reader posts deliveries to it.
    QObject context_;
};

}  // namespace platform
