/*
 * Opens one UDP socket for the object's life, passes its datagrams to onRead when Qt's loop
 * reports it readable, and sends directly from the caller.
 */
#include "platform/qt_interface_udp.hpp"

#include <QSocketNotifier>
#include <stdexcept>
#include <vector>

#include "platform/udp_os.hpp"

namespace platform {

QtInterfaceUdp::QtInterfaceUdp(const std::string& interfaceName, std::uint32_t interfaceAddress, std::uint16_t port)
    : socket_(os::openInterfaceUdpOrThrow(interfaceName, interfaceAddress, port)) {
    notifier_ = std::make_unique<QSocketNotifier>(socket_, QSocketNotifier::Read);
    // The lambda holds a bare `this`; destroying the notifier, its sender, ends the connection.
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { readable(); });
}

QtInterfaceUdp::~QtInterfaceUdp() {
    // Before the close, so Qt never watches a closed or reused descriptor.
    notifier_.reset();
    os::closeSocket(socket_);
}

void QtInterfaceUdp::readable() { os::receiveEach(socket_, onRead); }

bool QtInterfaceUdp::sendTo(std::uint32_t address, std::uint16_t port, const std::uint8_t* data, std::size_t size,
                            std::string& why) {
    return os::sendDatagram(socket_, address, port, data, size, why);
}

}  // namespace platform
