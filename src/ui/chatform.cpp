#include "ui/chatform.hpp"

#include <QAction>
#include <QDir>
#include <QEvent>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>
#include <QStatusBar>
#include <QTimer>
#include <QWindow>

#include "rules/identity.hpp"
#include "desktop/guard.hpp"
#include "desktop/ripedit.hpp"
#include "desktop/window_frame.hpp"
#include "ui/chatform_layout.hpp"

TChatForm::TChatForm(platform::Platform& platform, QWidget* parent) : QMainWindow(parent), platform_(platform) {
    // Precise timers: a coarse one may fire 5 % early and turn a 960 ms answer into a timeout.
    host::Conversation::Parts parts;
    parts.socket = platform_.createClientSocket();
    parts.commandTimer = platform_.createTimer(true);
    parts.registerTimer = platform_.createTimer(true);
    parts.pollTimer = platform_.createTimer(true);
    parts.clock = [this] { return platform_.nowMs(); };
    conversation_ = std::make_unique<host::Conversation>(std::move(parts));
    conversation_->guard = [this](const std::function<void()>& handler) { run(handler); };
    conversation_->onEvent = [this](const session::Event& e) { run([&] { handleEvent(e); }); };

    buildLayout();

    connect(helpAction_, &QAction::triggered, this, [this] { run([this] { Odrimhelp1Click(); }); });
    connect(aboutAction_, &QAction::triggered, this, [this] { run([this] { AboutItemClick(); }); });
    connect(deviceAddressEdit_, &TRIPEdit::returnPressed, this, [this] { run([this] { RIPEdit4Enter(); }); });
    connect(scanButton_, &QPushButton::clicked, this, [this] { run([this] { Button7Click(); }); });
    wireConnection();
    wireParameters();
    wirePolling();
    wireIpConfiguration();
    wireTrend();
}

TChatForm::~TChatForm() {
    // The conversation goes first and says nothing more to the window.
    conversation_.reset();
}

void TChatForm::run(const std::function<void()>& handler) { platform::guarded(platform_.dialogs(), handler); }

QString TChatForm::statusText() const { return statusLabel_->text(); }
void TChatForm::setStatusText(const QString& text) { statusLabel_->setText(text); }

void TChatForm::setOuterWidth(int w) {
    outerWidth_ = ui::layout::windowExtent(w, platform_.layoutScale());
    applyOuterSize();
}

void TChatForm::setOuterHeight(int h) {
    outerHeight_ = ui::layout::windowExtent(h, platform_.layoutScale());
    applyOuterSize();
}

namespace {

// The window manager's frame around the client area, once it is known.
// While the frame is being put on, a parent smaller than the window may be
// reported: such margins are no frame.
QMargins knownFrame(const QWidget& window) {
    const QWindow* handle = window.windowHandle();
    if (!handle || !window.isVisible()) return {};
    const std::optional<QMargins> m = platform::windowFrame(*handle);
    if (!m || m->left() < 0 || m->top() < 0 || m->right() < 0 || m->bottom() < 0) return {};
    return *m;
}

}  // namespace

void TChatForm::applyOuterSize() {
    // The outer size includes the window manager's frame; where there is
    // none yet (or offscreen) the frame adds nothing, and the size is set
    // again once the frame is known.
    frameUsed_ = knownFrame(*this);
    const QSize wanted(std::max(1, outerWidth_ - frameUsed_.left() - frameUsed_.right()),
                       std::max(1, outerHeight_ - frameUsed_.top() - frameUsed_.bottom()));
    // The window stays at its stored place and ends where the screen's
    // room does (large fonts on a small screen); the panel scrolls instead.
    QSize room = wanted;
    if (const QScreen* s = screen()) {
        const QRect avail = s->availableGeometry();
        room = QSize(avail.right() + 1 - std::max(ui::layout::kWindowLeft, avail.left()) - frameUsed_.left() -
                         frameUsed_.right(),
                     avail.bottom() + 1 - std::max(ui::layout::kWindowTop, avail.top()) - frameUsed_.top() -
                         frameUsed_.bottom())
                   .expandedTo(QSize(200, 150));
    }
    const QSize inner = wanted.boundedTo(room);
    resize(inner);
    QSize needed;
    if (inner != wanted) {
        const int bars = (menuBar() ? menuBar()->sizeHint().height() : 0) + (statusBar() ? statusBar()->height() : 0);
        needed = QSize(wanted.width(), wanted.height() - bars);
    }
    ui::layout::setNeededClientSize(*this, needed);
}

void TChatForm::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (!activated_) {
        activated_ = true;
        // The stored position is the frame's. Sizing a window that is about
        // to be mapped makes Qt take its position as the client area's, and
        // the frame would then sit above and left of it.
        run([this] { FormActivate(); });
        if (QWindow* handle = windowHandle())
            handle->setFramePosition(QPoint(ui::layout::kWindowLeft, ui::layout::kWindowTop));
        watchForFrame(250);  // ten seconds, for a loaded machine
    }
}

bool TChatForm::event(QEvent* event) {
    if (event->type() == QEvent::WindowActivate && !activated_) {
        activated_ = true;
        run([this] { FormActivate(); });
    }
    const bool handled = QMainWindow::event(event);
    // The frame arrives after the window is mapped (a move, then the
    // activation); the outer size the program set must hold with it.
    if ((event->type() == QEvent::Move || event->type() == QEvent::WindowActivate) && activated_) fitFrame();
    return handled;
}

void TChatForm::fitFrame() {
    const QMargins frame = knownFrame(*this);
    if (!frame.isNull() && !framePlaced_) {
        // The first time the frame is known, however early or late the
        // window manager put it on: the frame goes to the stored place at
        // the outer size. (Qt learns of the frame from the move into it,
        // which it takes for a move of the window to the frame's corner.)
        framePlaced_ = true;
        frameUsed_ = frame;
        setGeometry(ui::layout::kWindowLeft + frame.left(), ui::layout::kWindowTop + frame.top(),
                    std::max(1, outerWidth_ - frame.left() - frame.right()),
                    std::max(1, outerHeight_ - frame.top() - frame.bottom()));
    } else if (frame != frameUsed_) {
        applyOuterSize();
    }
}

// A window manager that frames the window around the place Qt asked for, and
// does not activate it, sends Qt nothing that tells of the frame: look for it
// for a while after the window is shown.
void TChatForm::watchForFrame(int triesLeft) {
    if (framePlaced_ || triesLeft <= 0) return;
    QTimer::singleShot(40, this, [this, triesLeft] {
        fitFrame();
        watchForFrame(triesLeft - 1);
    });
}

void TChatForm::FormActivate() {
    deviceAddressEdit_->SetFIP1(192);
    deviceAddressEdit_->SetFIP2(168);
    deviceAddressEdit_->SetFIP3(0);
    deviceAddressEdit_->SetFIP4(50);
    subnetMaskEdit_->SetFIP1(255);
    subnetMaskEdit_->SetFIP2(255);
    subnetMaskEdit_->SetFIP3(255);
    const auto size = rules::mainWindowSize(identificationBox_->width(), false);
    setOuterHeight(size.height);
    setOuterWidth(size.width);
}

void TChatForm::Odrimhelp1Click() {
    const QString file = QStringLiteral("help.chm");
    if (platform_.dialogs().shellOpenTaken(file)) return;
    // Without a word the operator would wait for a viewer that never comes.
    platform_.dialogs().message(QStringLiteral("The help file could not be opened. It was looked for at:\n%1")
                                    .arg(QDir::toNativeSeparators(QDir::current().absoluteFilePath(file))));
}

void TChatForm::AboutItemClick() {
    platform_.dialogs().message(QStringLiteral("ODRIM Ethernet Configurator\n"
                                               "Version " ODRIM_VERSION "\n\n"
                                               "Licence: GNU General Public License, version 3 or later "
                                               "(GPL-3.0-or-later)\n"
                                               "Sources: " ODRIM_SOURCES_URL));
}

void TChatForm::RIPEdit4Enter() {
    // While connected the button reads "Disconnect": Enter must not end the
    // connection by surprise.
    if (connectButton_->text() == QLatin1String("Connect")) SpeedButton12Click();
}
