#include "ui/chatform.hpp"

#include <QAction>
#include <QDir>
#include <QEvent>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>
#include <QStatusBar>
#include <QWindow>

#include "rules/identity.hpp"
#include "desktop/guard.hpp"
#include "desktop/ripedit.hpp"
#include "ui/chatform_layout.hpp"

TChatForm::TChatForm(platform::Platform& platform, QWidget* parent)
    : QMainWindow(parent),
      platform_(platform),
      outerSize_(*this, QSize(718, 678), QPoint(ui::layout::kWindowLeft, ui::layout::kWindowTop)) {
    // Where the screen leaves less room than the layout needs, the panel scrolls.
    outerSize_.onApplied = [this](QSize wanted, QSize given) {
        QSize needed;
        if (given != wanted) {
            const int bars =
                (menuBar() ? menuBar()->sizeHint().height() : 0) + (statusBar() ? statusBar()->height() : 0);
            needed = QSize(wanted.width(), wanted.height() - bars);
        }
        ui::layout::setNeededClientSize(*this, needed);
    };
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

void TChatForm::setOuterWidth(int w) { outerSize_.setWidth(ui::layout::windowExtent(w, platform_.layoutScale())); }

void TChatForm::setOuterHeight(int h) {
    outerSize_.setHeight(ui::layout::windowExtent(h, platform_.layoutScale()));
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
        outerSize_.watchForFrame(250);  // ten seconds, for a loaded machine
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
    if ((event->type() == QEvent::Move || event->type() == QEvent::WindowActivate) && activated_)
        outerSize_.fitFrame();
    return handled;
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
