#include "platform/qt_interface_udp.hpp"

#include <QSocketNotifier>
#include <stdexcept>
#include <vector>

#include "platform/udp_os.hpp"

namespace platform {

QtInterfaceUdp::QtInterfaceUdp(const std::string& interfaceName, std::uint32_t interfaceAddress, std::uint16_t port) {
    int error = 0;
    const char* step = "";
    socket_ = os::openInterfaceUdp(interfaceName, interfaceAddress, port, error, step);
    if (socket_ == os::kNoSocket)
        throw std::runtime_error("cannot listen on UDP port " + std::to_string(port) + " of " + interfaceName + " (" +
                                 step + "): " + os::errorText(error));
    notifier_ = std::make_unique<QSocketNotifier>(socket_, QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { readable(); });
}

QtInterfaceUdp::~QtInterfaceUdp() {
    notifier_.reset();
    os::closeSocket(socket_);
}

void QtInterfaceUdp::readable() {
    // Everything waiting, a bounded number per wake so a flood cannot hold
    // the loop; the notifier wakes again for the rest.
    std::vector<std::uint8_t> buffer(2048);
    for (int i = 0; i < 64; ++i) {
        std::uint32_t peer = 0;
        int error = 0;
        const std::ptrdiff_t n = os::receiveFrom(socket_, buffer.data(), buffer.size(), peer, error);
        if (n < 0) return;
        if (onRead) onRead(buffer.data(), static_cast<std::size_t>(n), peer);
    }
}

bool QtInterfaceUdp::sendTo(std::uint32_t address, std::uint16_t port, const std::uint8_t* data, std::size_t size,
                            std::string& why) {
    int error = 0;
    if (os::sendTo(socket_, address, port, data, size, error) == static_cast<std::ptrdiff_t>(size)) return true;
    why = os::errorText(error);
    return false;
}

}  // namespace platform
