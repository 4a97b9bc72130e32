// A main window on the fake platform, with the steps of a connection.
#pragma once

#include <QAction>
#include <QCoreApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QMenu>
#include <QPushButton>
#include <memory>

#include "desktop/ripedit.hpp"
#include "support/fake_platform.hpp"
#include "support/replies.hpp"
#include "ui/chatform.hpp"

namespace fake {

// A window's control by its object name; a missing one stops the test.
template <class T>
T* control(const QObject& window, const char* name) {
    T* c = window.findChild<T*>(QString::fromLatin1(name));
    if (!c) qFatal("no control %s", name);
    return c;
}

struct SessionRig {
    FakePlatform platform;
    std::unique_ptr<TChatForm> form;

    explicit SessionRig(double scale = 1.0) {
        platform.scale = scale;
        form = std::make_unique<TChatForm>(platform);
        form->show();
        QCoreApplication::processEvents();
    }
    FakeClientSocket& socket() { return *platform.socket; }
    // The 10 ms poll tick, the one timer of that interval.
    FakeTimer& pollTimer() {
        for (FakeTimer* t : platform.createdTimers)
            if (t->interval() == 10) return *t;
        qFatal("no poll timer");
    }
    template <class T>
    T* ui(const char* name) {
        return control<T>(*form, name);
    }
    void advance(std::int64_t ms) { platform.clock.advance(ms); }
    std::vector<platform::RecordedBox> boxes() { return platform.recorder.take(); }

    // Connect with the preset address and answer identity and session.
    void connect(std::uint16_t productCode = 20, std::uint8_t major = 1, std::uint8_t minor = 7) {
        ui<QPushButton>("SpeedButton12")->click();
        socket().reportConnecting();
        socket().accept();
        socket().deliver(testreplies::identityReply(productCode, major, minor, "KT40 Encoder"));
    }
    void registerSession(enip::SessionHandle h = {0xDE, 0xAD, 0xBE, 0xEF}) {
        socket().deliver(testreplies::registerReply(h));
    }
    void answerMac() {
        socket().deliver(testreplies::sendRRDataReply(0x8E, 0, 0, {0x00, 0x0A, 0x3B, 0x1F, 0x02, 0xC4}));
    }
    void ready(std::uint16_t productCode = 20) {
        connect(productCode);
        registerSession();
        answerMac();
        socket().sent.clear();
    }
    const enip::Bytes& lastSent() { return socket().sent.back(); }
};

// `reply` as a device that echoes sender contexts sends it to `request`.
inline enip::Bytes echoing(const enip::Bytes& request, enip::Bytes reply) {
    std::copy(request.begin() + 12, request.begin() + 20, reply.begin() + 12);
    return reply;
}

// Class, instance, attribute of a Get or Set frame (Save: attribute -1).
struct Path {
    int service, cls, instance, attribute;
    bool operator==(const Path&) const = default;
};

inline Path pathOf(const enip::Bytes& f) {
    if (f.size() < 46) return {-1, -1, -1, -1};
    return {f[40], f[43], f[45], f[41] == 2 ? -1 : f[47]};
}

inline enip::Bytes valueReply(std::int32_t v) {
    const auto u = static_cast<std::uint32_t>(v);
    return testreplies::sendRRDataReply(0x8E, 0, 0,
                                        {static_cast<std::uint8_t>(u), static_cast<std::uint8_t>(u >> 8),
                                         static_cast<std::uint8_t>(u >> 16), static_cast<std::uint8_t>(u >> 24)});
}

}  // namespace fake
