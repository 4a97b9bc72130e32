// The senders: build a frame, record it, arm its timer, hand it over whole.
#include <QPushButton>

#include "desktop/guard.hpp"
#include "ui/chatform.hpp"

using namespace enip;

// Takes the entire frame in one call; the senders below come here last, after their bookkeeping.
void TChatForm::sendFrame(const Bytes& frame) { ClientSocket->send(frame.data(), frame.size()); }

void TChatForm::SendListIdentity() {
    const Bytes frame = buildListIdentity();
    PendingRequest.tag = kTagListIdentity;  // the path fields keep their values
    // Recorded before the frame goes out, so the request and its start time are in place when a
    // reply arrives.
    Tracker.sent(PendingRequest, RequestPayload[7], platform_.nowMs());
    sendFrame(frame);
}

// Registration has its own timer and leaves PendingRequest and Tracker as they were.
void TChatForm::RegSessBtnClick() {
    const Bytes frame = buildRegisterSession();
    RegSessTimer->setEnabled(true);
    sendFrame(frame);
}

void TChatForm::SendGetAttributeSingle(std::uint8_t cls, std::uint8_t instance, std::uint8_t attribute) {
    const Bytes frame = buildGetAttributeSingle(SessionHandle, cls, instance, attribute);
    // Overwrites the previous request, so only the latest is described; the path must match the
    // one built into the frame.
    PendingRequest = {kTagGet, cls, instance, attribute};
    Timer1->setEnabled(true);
    Tracker.sent(PendingRequest, RequestPayload[7], platform_.nowMs());
    sendFrame(frame);
}

// data must stay readable for n bytes until the frame is built; it is not used afterwards.
void TChatForm::SendSetAttributeSingle(std::uint8_t cls, std::uint8_t instance, const std::uint8_t* data,
                                       std::size_t n, std::uint8_t attribute) {
    const Bytes frame = buildSetAttributeSingle(SessionHandle, cls, instance, attribute, {data, n});
    PendingRequest = {kTagSet, cls, instance, attribute};
    Timer1->setEnabled(true);
    Tracker.sent(PendingRequest, RequestPayload[7], platform_.nowMs());
    sendFrame(frame);
}

void TChatForm::SendSave(std::uint8_t cls, std::uint8_t instance) {
    const Bytes frame = buildSave(SessionHandle, cls, instance);
    // A save frame is built without an attribute, so 0 fills that place.
    PendingRequest = {kTagSave, cls, instance, 0};
    Tracker.sent(PendingRequest, RequestPayload[7], platform_.nowMs());
    sendFrame(frame);
}

// Stops both timers and resets the poll's state before the message goes up, so neither timer runs
// on behind it.
void TChatForm::Timer1Timer() {
    Timer1->setEnabled(false);
    Timer2->setEnabled(false);
    pollTickHeld_ = false;
    Button5->setText(QStringLiteral("Start Poll"));
    trendStopped();
    platform_.dialogs().message(QStringLiteral("Ehernet IP command timeout."));
}
