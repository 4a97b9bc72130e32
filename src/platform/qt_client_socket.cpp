#include "platform/qt_client_socket.hpp"

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include "platform/tcp_os.hpp"

namespace platform {

QtClientSocket::QtClientSocket(int connectTimeoutMs)
    : OsClientSocket(connectTimeoutMs),
      context_(std::make_unique<QObject>()),
      readNotifier_(new QSocketNotifier(QSocketNotifier::Read, context_.get())),
      writeNotifier_(new QSocketNotifier(QSocketNotifier::Write, context_.get())) {
    // Delivered straight from the loop, so a reply handler that holds a modal
    // box open still gets the replies read meanwhile (a nested call).
    QObject::connect(readNotifier_, &QSocketNotifier::activated, context_.get(), [this] { readable(); });
    QObject::connect(writeNotifier_, &QSocketNotifier::activated, context_.get(), [this] { writable(); });
}

QtClientSocket::~QtClientSocket() { shutDown(); }

std::optional<std::uint32_t> QtClientSocket::parseDotted(const std::string& text) {
    return client_socket::parseDotted(text);
}

int QtClientSocket::errorCode(SocketError error) { return client_socket::errorCode(error); }

QtClientSocket::SocketError QtClientSocket::errorOf(int errnoValue) { return client_socket::errorOf(errnoValue); }

void QtClientSocket::watch(std::intptr_t fd, bool read, bool write) {
    if (fd != watched_) {
        readNotifier_->setEnabled(false);
        writeNotifier_->setEnabled(false);
        if (fd != os::kNoSocket) {
            readNotifier_->setSocket(fd);
            writeNotifier_->setSocket(fd);
        }
        watched_ = fd;
    }
    if (fd == os::kNoSocket) return;
    readNotifier_->setEnabled(read);
    writeNotifier_->setEnabled(write);
}

void QtClientSocket::later(int ms, std::function<void()> fn) {
    QTimer::singleShot(ms, context_.get(), std::move(fn));
}

}  // namespace platform
