#include "ui/chatform.hpp"

#include <QAction>
#include <QEvent>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>
#include <QStatusBar>

#include "rules/identity.hpp"
#include "desktop/guard.hpp"
#include "desktop/ripedit.hpp"

TChatForm::TChatForm(platform::Platform& platform, QWidget* parent) : QMainWindow(parent), platform_(platform) {
    ClientSocket = platform_.createClientSocket();
    ClientSocket->setPort(enip::kPort);
    link_.socket = ClientSocket.get();
    // Precise: a coarse timer may fire 5 % early and turn a 960 ms answer into a timeout.
    Timer1 = platform_.createTimer(true);
    Timer1->setInterval(1000);
    RegSessTimer = platform_.createTimer(true);
    RegSessTimer->setInterval(2000);
    Timer2 = platform_.createTimer(true);
    Timer2->setInterval(10);

    buildLayout();

    connect(Odrimhelp1, &QAction::triggered, this, [this] { run([this] { Odrimhelp1Click(); }); });
    connect(Button7, &QPushButton::clicked, this, [this] { run([this] { Button7Click(); }); });
    wireConnection();
    wireParameters();
    wirePolling();
    wireIpConfiguration();
    wireTrend();
}

TChatForm::~TChatForm() {
    // Destroying the client closes its connection without any notification.
    ClientSocket->onConnecting = nullptr;
    ClientSocket->onConnect = nullptr;
    ClientSocket->onDisconnect = nullptr;
    ClientSocket->onRead = nullptr;
    ClientSocket->onError = nullptr;
    Timer1->onTimer = nullptr;
    RegSessTimer->onTimer = nullptr;
    Timer2->onTimer = nullptr;
    PaintTimer->onTimer = nullptr;
}

void TChatForm::run(const std::function<void()>& handler) {
    platform::guarded(platform_.dialogs(), handler);
    // Whatever the handler asked of the session may have moved a deadline.
    armTimers();
}

QString TChatForm::statusText() const { return StatusPanel0->text(); }
void TChatForm::setStatusText(const QString& text) { StatusPanel0->setText(text); }

void TChatForm::setOuterWidth(int w) {
    outerWidth_ = w;
    applyOuterSize();
}

void TChatForm::setOuterHeight(int h) {
    outerHeight_ = h;
    applyOuterSize();
}

void TChatForm::applyOuterSize() {
    // The outer size includes the window manager's frame; where there is
    // none yet (or offscreen) the frame adds nothing.
    const QSize frame = frameGeometry().size() - geometry().size();
    resize(std::max(1, outerWidth_ - frame.width()), std::max(1, outerHeight_ - frame.height()));
}

void TChatForm::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (!activated_) {
        activated_ = true;
        run([this] { FormActivate(); });
    }
}

bool TChatForm::event(QEvent* event) {
    if (event->type() == QEvent::WindowActivate && !activated_) {
        activated_ = true;
        run([this] { FormActivate(); });
    }
    return QMainWindow::event(event);
}

void TChatForm::FormActivate() {
    RIPEdit4->SetFIP1(192);
    RIPEdit4->SetFIP2(168);
    RIPEdit4->SetFIP3(0);
    RIPEdit4->SetFIP4(50);
    RIPEdit2->SetFIP1(255);
    RIPEdit2->SetFIP2(255);
    RIPEdit2->SetFIP3(255);
    const auto size = rules::mainWindowSize(GroupBox7->width(), false);
    setOuterHeight(size.height);
    setOuterWidth(size.width);
}

void TChatForm::Odrimhelp1Click() { platform_.dialogs().shellOpen(QStringLiteral("help.chm")); }
