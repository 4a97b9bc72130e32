/*
 * Drives the application's windows from text commands on standard input and answers with one JSON
 * object per line on standard output. readInput() cuts the input into lines and queues them;
 * schedule() posts processNext(), which takes one line and hands it to execute(), and the command
 * ends in answer() or fail(). All of it runs on the GUI thread, so ready_, busy_ and quitting_ are
 * plain flags that hold the queue back. Clicks and double clicks are posted rather than called,
 * because they may open a nested event loop that has to serve the commands after them. The end of
 * the input, once the queue is empty, closes the application just as quit does.
 */
#include "driver/driver.hpp"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QMouseEvent>
#include <QSocketNotifier>
#include <QTimer>
#include <QTreeWidget>
#include <cerrno>
#include <cstdio>
#include <unistd.h>

#include "desktop/recording_dialogs.hpp"
#include "driver/event_times.hpp"
#include "desktop/ripedit.hpp"
#include "ui/chatform.hpp"
#include "ui/scanform.hpp"
#include "ui/trendform.hpp"

namespace driver {

namespace {

// These serve both as keys in the state reply and as the optional prefix of a control's name.
const QString kChat = QStringLiteral("ChatForm");
const QString kScan = QStringLiteral("ScanForm");

// If activation never comes (a display without a window manager), serve
// commands anyway after this long.
constexpr int kActivationFallbackMs = 3000;

// Splits off the first blank-separated word; `rest` gets what follows the
// single blank after it, unchanged (a typed text may hold blanks).
QString firstWord(const QString& line, QString& rest) {
    // "type Edit1  a b" gives "type" and leaves "Edit1  a b"; a second call gives "Edit1" and
    // leaves " a b", with the extra blank kept as part of the text.
    const qsizetype blank = line.indexOf(QLatin1Char(' '));
    if (blank < 0) {
        rest.clear();
        return line;
    }
    rest = line.mid(blank + 1);
    return line.left(blank);
}

}  // namespace

// Only stores its arguments; nothing is read before start(). The dialogs are kept by reference and
// must outlive the driver.
Driver::Driver(TChatForm& chat, TScanForm& scan, platform::RecordingDialogs& dialogs, QObject* parent)
    : QObject(parent), chat_(&chat), scan_(&scan), dialogs_(dialogs) {}

void Driver::start() {
    // Input is read and queued from here on, even while the window is still inactive. Only running
    // the commands waits for setReady().
    notifier_ = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { readInput(); });
    if (chat_->isActiveWindow()) {
        setReady();
    } else {
        chat_->installEventFilter(this);
        // Both the filter and the timer may fire; setReady() ignores the second call.
        QTimer::singleShot(kActivationFallbackMs, this, [this] { setReady(); });
    }
}

bool Driver::eventFilter(QObject* watched, QEvent* event) {
    // The window's own activation handler runs after this filter; serve the
    // first command only once it has returned.
    if (watched == chat_ && event->type() == QEvent::WindowActivate && !ready_)
        QMetaObject::invokeMethod(this, [this] { setReady(); }, Qt::QueuedConnection);
    // The filter only watches, so the window still gets its event.
    return false;
}

// ready_ is never taken back. Commands may have been queued while processNext() was still turning
// back at this flag, so the queue has to be started again here.
void Driver::setReady() {
    if (ready_) return;
    ready_ = true;
    if (chat_) chat_->removeEventFilter(this);
    schedule();
}

void Driver::readInput() {
    char buf[4096];
    // One read for each notification, so the call does not block the GUI thread. Input beyond the
    // buffer's size makes the notifier fire again.
    const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n < 0 && errno == EINTR) return;
    if (n <= 0) {
        // At the end of input the descriptor stays readable, and the notifier would fire without
        // pause. A read error is treated as the end too.
        notifier_->setEnabled(false);
        // A last line without a newline still counts as a command.
        if (!pending_.isEmpty()) queue_.push_back(QString::fromUtf8(pending_));
        pending_.clear();
        eof_ = true;
    } else {
        // A read may end in the middle of a line or of a UTF-8 character, so the bytes are kept
        // raw and decoded only once the line is complete. "sta" followed by "te\nqu" queues
        // "state" and leaves "qu" pending.
        pending_.append(buf, n);
        qsizetype nl;
        while ((nl = pending_.indexOf('\n')) >= 0) {
            QByteArray line = pending_.left(nl);
            pending_.remove(0, nl + 1);
            if (line.endsWith('\r')) line.chop(1);
            queue_.push_back(QString::fromUtf8(line));
        }
    }
    // Needed after the end of input too: it is processNext() that sees eof_ with an empty queue
    // and shuts down.
    schedule();
}

// Commands run from posted events, one at a time, so that whatever a
// command posts (a click) runs before the next command is looked at, and a
// modal window's nested loop goes on serving them.
void Driver::schedule() {
    // At most one call is on its way, however many places ask for it.
    if (scheduled_) return;
    scheduled_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before the call, so that processNext(), or a handler in a nested loop, can
            // post the next one.
            scheduled_ = false;
            processNext();
        },
        Qt::QueuedConnection);
}

void Driver::processNext() {
    // Whatever lifts one of these holds has to call schedule() afterwards, as setReady() and the
    // timer in cmdWait() do; otherwise the queue stands still. quitting_ is never lifted.
    if (!ready_ || busy_ || quitting_) return;
    if (queue_.empty()) {
        // Commands already queued when the input ended are run first.
        if (eof_) shutdown();
        return;
    }
    const QString line = queue_.front();
    queue_.pop_front();
    // Blank lines are dropped without a reply.
    if (!line.trimmed().isEmpty()) execute(line);
    // Posted after anything the command itself posted, so a click runs first. If that click opens
    // a modal window, its nested loop picks up this call and the commands go on. A wait holds
    // busy_ and schedules by itself when it is over.
    if (!busy_ && !quitting_) schedule();
}

// Compact JSON escapes newlines inside strings, so a reply is exactly one line. The flush matters
// because stdout is buffered when it is a pipe, and whoever waits for the reply would not see it.
void Driver::answer(QJsonObject reply) {
    reply.insert(QStringLiteral("ok"), true);
    const QByteArray out = QJsonDocument(reply).toJson(QJsonDocument::Compact) + '\n';
    std::fwrite(out.constData(), 1, static_cast<std::size_t>(out.size()), stdout);
    std::fflush(stdout);
}

void Driver::fail(const QString& error) {
    QJsonObject reply{{QStringLiteral("ok"), false}, {QStringLiteral("error"), error}};
    const QByteArray out = QJsonDocument(reply).toJson(QJsonDocument::Compact) + '\n';
    std::fwrite(out.constData(), 1, static_cast<std::size_t>(out.size()), stdout);
    std::fflush(stdout);
}

void Driver::execute(const QString& line) {
    QString rest;
    const QString command = firstWord(line, rest);
    // The commands below use both windows without checking them again.
    if (!chat_ || !scan_) return fail(QStringLiteral("the windows are gone"));
    if (command == QLatin1String("state")) return cmdState();
    if (command == QLatin1String("messages")) return cmdMessages();
    if (command == QLatin1String("shell")) return cmdShell();
    if (command == QLatin1String("quit")) {
        answer({});
        // The reply goes out first, since shutdown() ends the event loop.
        return shutdown();
    }
    QString tail;
    const QString name = firstWord(rest, tail);
    if (command == QLatin1String("wait")) return cmdWait(rest.trimmed());
    if (command == QLatin1String("boxes")) return cmdBoxes(name, tail.trimmed());
    if (command == QLatin1String("trend")) return cmdTrend();
    // Passed on untrimmed, as the path may hold blanks; the text of type is handed over unchanged
    // in the same way, while numbers are trimmed.
    if (command == QLatin1String("record")) return cmdRecord(rest);
    if (command == QLatin1String("trend-fill")) return cmdTrendFill(rest.trimmed());
    if (command == QLatin1String("trend-span")) return cmdTrendSpan(rest.trimmed());
    if (command == QLatin1String("trend-close")) return cmdTrendClose();
    if (command == QLatin1String("events")) return cmdEvents();
    if (name.isEmpty() && (command == QLatin1String("click") || command == QLatin1String("type") ||
                           command == QLatin1String("select") || command == QLatin1String("dblclick")))
        return fail(QStringLiteral("%1 needs a control name").arg(command));
    if (command == QLatin1String("click")) return cmdClick(name);
    if (command == QLatin1String("type")) return cmdType(name, tail);
    if (command == QLatin1String("select")) return cmdSelect(name, tail.trimmed());
    if (command == QLatin1String("dblclick")) return cmdDblclick(name);
    fail(QStringLiteral("unknown command %1").arg(command));
}

// The outer size comes from the caller because outerWidth() and outerHeight() belong to the forms,
// not to QWidget. When a name occurs twice the first control is kept, the one findControl() would
// return.
QJsonObject Driver::windowState(QWidget& window, QSize outer) {
    QJsonObject controls;
    for (const auto& [name, control] : namedControls(window))
        if (!controls.contains(name)) controls.insert(name, describe(control, window, chat_));
    return {{QStringLiteral("visible"), window.isVisible()},
            {QStringLiteral("caption"), window.windowTitle()},
            {QStringLiteral("width"), outer.width()},
            {QStringLiteral("height"), outer.height()},
            {QStringLiteral("controls"), controls}};
}

void Driver::cmdState() {
    QJsonObject windows;
    windows.insert(kChat, windowState(*chat_, QSize(chat_->outerWidth(), chat_->outerHeight())));
    windows.insert(kScan, windowState(*scan_, QSize(scan_->outerWidth(), scan_->outerHeight())));
    answer({{QStringLiteral("windows"), windows}});
}

// Resolves a name and checks that the operator could use the control now. "ScanForm.ListView"
// looks for "ListView" in the scan window; a name without a prefix is looked up in the main
// window. The control may be used only when error is empty.
Driver::Target Driver::reachable(const QString& name) {
    Target t;
    QString control = name;
    t.window = chat_;
    if (name.startsWith(kScan + QLatin1Char('.'))) {
        t.window = scan_;
        control = name.mid(kScan.size() + 1);
    } else if (name.startsWith(kChat + QLatin1Char('.'))) {
        control = name.mid(kChat.size() + 1);
    }
    t.control = findControl(*t.window, control);
    // Has to come before unreachable(), which dereferences the control.
    if (!t.control.found()) {
        t.error = QStringLiteral("no control named %1").arg(name);
        return t;
    }
    t.error = unreachable(t.control, *t.window);
    if (!t.error.isEmpty()) return t;
    // The scan window is shown modally: while it is up the main window
    // takes no input.
    QWidget* modal = QApplication::activeModalWidget();
    // The scan window blocks the main one whenever it is visible, without asking Qt. The second
    // test covers any other modal window, such as a message box.
    if (t.window == chat_ && scan_->isVisible())
        t.error = QStringLiteral("window ChatForm is blocked by the modal window ScanForm");
    else if (modal && modal != t.window)
        t.error = QStringLiteral("window %1 is blocked by a modal window").arg(t.window->objectName());
    return t;
}

void Driver::cmdClick(const QString& name) {
    Target t = reachable(name);
    if (!t.error.isEmpty()) return fail(t.error);
    if (t.control.action) {
        if (t.control.menu) return fail(QStringLiteral("%1 is a menu, not a menu item").arg(name));
        // The action could be destroyed before the posted call runs, hence the guarded pointer.
        // The reply says that the click was accepted, not that it has taken effect; the next
        // command runs after it.
        QPointer<QAction> action = t.control.action;
        QMetaObject::invokeMethod(
            this, [action] { if (action) action->trigger(); }, Qt::QueuedConnection);
        return answer({});
    }
    // reachable() found no action, so the widget is set here.
    auto* button = qobject_cast<QAbstractButton*>(t.control.widget);
    if (!button) return fail(QStringLiteral("%1 is not a button").arg(name));
    // Posted: the click may show the scan window, whose nested loop then
    // serves the following commands.
    QPointer<QAbstractButton> guard = button;
    QMetaObject::invokeMethod(
        this, [guard] { if (guard) guard->click(); }, Qt::QueuedConnection);
    answer({});
}

void Driver::cmdType(const QString& name, const QString& text) {
    Target t = reachable(name);
    if (!t.error.isEmpty()) return fail(t.error);
    // Null for a menu or a menu item; both casts then give null and the command ends in the error
    // at the bottom.
    QWidget* w = t.control.widget;
    if (auto* ip = qobject_cast<TRIPEdit*>(w)) {
        QStringList octets = text.split(QLatin1Char('.'));
        // Splitting an empty text gives one piece, not four, so clearing the field needs this
        // case. "1.2.3" gives three pieces and is refused, but an empty piece between two dots
        // passes as an empty octet.
        if (text.isEmpty()) octets = QStringList(4, QString());
        if (octets.size() != 4) return fail(QStringLiteral("an address needs four octets separated by dots"));
        for (int i = 0; i < 4; ++i) ip->setOctetText(i, octets[i]);
        return answer({{QStringLiteral("text"), ip->ReadIPString()}});
    }
    if (auto* edit = qobject_cast<QLineEdit*>(w)) {
        if (edit->isReadOnly()) return fail(QStringLiteral("%1 is read-only").arg(name));
        // Replaces the whole text as typing over a selection does (the
        // field's validator and length limit apply; textEdited is sent).
        edit->selectAll();
        edit->insert(text);
        // Read back from the field, because the validator or the length limit may have kept it
        // from becoming what was asked for.
        return answer({{QStringLiteral("text"), edit->text()}});
    }
    fail(QStringLiteral("%1 is not an edit field").arg(name));
}

void Driver::cmdSelect(const QString& name, const QString& row) {
    Target t = reachable(name);
    if (!t.error.isEmpty()) return fail(t.error);
    auto* tree = qobject_cast<QTreeWidget*>(t.control.widget);
    if (!tree) return fail(QStringLiteral("%1 is not a list").arg(name));
    bool ok = false;
    const int index = row.toInt(&ok);
    // -1 stands for no row. With three rows, -1, 0, 1 and 2 are accepted; a missing number fails
    // in toInt().
    if (!ok || index < -1 || index >= tree->topLevelItemCount())
        return fail(QStringLiteral("no row %1 in %2 (%3 rows)").arg(row, name).arg(tree->topLevelItemCount()));
    if (index < 0)
        tree->selectionModel()->clear();
    else
        tree->setCurrentItem(tree->topLevelItem(index));
    answer({});
}

void Driver::cmdDblclick(const QString& name) {
    Target t = reachable(name);
    if (!t.error.isEmpty()) return fail(t.error);
    auto* tree = qobject_cast<QTreeWidget*>(t.control.widget);
    if (!tree) return fail(QStringLiteral("%1 is not a list").arg(name));
    // Where the operator's double click lands: on the selected row, or with
    // none selected on empty space below the rows (so that the click's
    // press selects nothing).
    QPoint at;
    const auto selected = tree->selectedItems();
    if (!selected.isEmpty()) {
        // visualItemRect() is in viewport coordinates, so a row scrolled out of sight has to be
        // brought into view before its centre is a point that can be clicked.
        tree->scrollToItem(selected.front());
        at = tree->visualItemRect(selected.front()).center();
    } else {
        const QRect area = tree->viewport()->rect();
        // Two pixels above the bottom edge, halfway across: (100, 98) in an area of 200 by 100.
        // When rows reach down that far there is no empty space, and the command fails instead of
        // hitting a row.
        at = QPoint(area.width() / 2, area.height() - 2);
        if (tree->itemAt(at)) return fail(QStringLiteral("%1 has no empty space to double-click on").arg(name));
    }
    // Posted: the double click may close the modal window, whose caller
    // then goes on.
    QPointer<QWidget> viewport = tree->viewport();
    QMetaObject::invokeMethod(
        this,
        [viewport, at] {
            const QPoint global = viewport ? viewport->mapToGlobal(at) : at;
            // The order in which Qt delivers a real double click: the second press arrives as the
            // double-click event, and each press has its release.
            for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease,
                                      QEvent::MouseButtonDblClick, QEvent::MouseButtonRelease}) {
                // Checked before each event, since the handler of the one before may have
                // destroyed the list.
                if (!viewport) return;
                const bool down = type != QEvent::MouseButtonRelease;
                // The last button argument is the state after the event, so a release reports no
                // button held. sendEvent() delivers at once and does not take ownership, so the
                // event can live on the stack.
                QMouseEvent event(type, QPointF(at), QPointF(global), Qt::LeftButton,
                                  down ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
                QCoreApplication::sendEvent(viewport, &event);
            }
        },
        Qt::QueuedConnection);
    answer({});
}

void Driver::cmdWait(const QString& ms) {
    bool ok = false;
    const int value = ms.toInt(&ok);
    if (!ok || value < 0) return fail(QStringLiteral("wait needs a number of milliseconds"));
    // Holds back the queue while the event loop goes on running: the windows keep working and new
    // lines are still read and queued. The reply comes when the time is up, and only then is the
    // next command scheduled.
    busy_ = true;
    QTimer::singleShot(value, this, [this] {
        busy_ = false;
        answer({});
        schedule();
    });
}

// Boxes held open for a while with the loop running, as an operator leaves them.
void Driver::cmdBoxes(const QString& what, const QString& ms) {
    bool ok = false;
    const int value = ms.toInt(&ok);
    // A missing or unreadable number leaves ok false and is refused, as is a negative one; 0 is
    // accepted.
    if (what != QLatin1String("hold") || !ok || value < 0)
        return fail(QStringLiteral("boxes needs: hold MILLISECONDS"));
    dialogs_.holdMs = value;
    answer({{QStringLiteral("hold"), value}});
}

void Driver::cmdMessages() {
    QJsonArray list;
    for (const auto& box : dialogs_.take())
        list.append(QJsonObject{{QStringLiteral("kind"), box.kind},
                                {QStringLiteral("caption"), box.caption},
                                {QStringLiteral("text"), box.text}});
    answer({{QStringLiteral("messages"), list}});
}

// The list is copied, not emptied, so asking again repeats the earlier entries.
void Driver::cmdShell() { answer({{QStringLiteral("shell"), QJsonArray::fromStringList(dialogs_.shellOpens)}}); }

// The Trend window (made by View > Trend): what it holds and shows.
void Driver::cmdTrend() {
    TTrendForm* t = chat_->findChild<TTrendForm*>(QStringLiteral("TrendForm"));
    // A window that was never made is an ordinary answer here, with trend set to null; the
    // commands that act on the window fail instead.
    if (!t) return answer({{QStringLiteral("trend"), QJsonValue()}});
    int drawnPositions = 0, drawnVelocities = 0;
    // The curve comes as separate lines, each a list of points. Two lines of 30 and 12 points
    // count as 42 drawn positions, and "lines" reports 2.
    for (const auto& line : t->drawnPositions()) drawnPositions += int(line.size());
    for (const auto& line : t->drawnVelocities()) drawnVelocities += int(line.size());
    answer({{QStringLiteral("trend"),
             QJsonObject{{QStringLiteral("visible"), t->isVisible()},
                         {QStringLiteral("caption"), t->windowTitle()},
                         {QStringLiteral("positions"), int(t->positions().size())},
                         {QStringLiteral("velocities"), int(t->velocities().size())},
                         {QStringLiteral("drawnPositions"), drawnPositions},
                         {QStringLiteral("drawnVelocities"), drawnVelocities},
                         {QStringLiteral("lines"), int(t->drawnPositions().size())},
                         {QStringLiteral("redraws"), t->redraws()},
                         {QStringLiteral("velocityAxis"), t->velocityAxisTitle()},
                         {QStringLiteral("span"), t->SpanBox->currentText()},
                         {QStringLiteral("paused"), t->paused()},
                         {QStringLiteral("recording"), t->recording()},
                         {QStringLiteral("path"), t->recordingPath()}}}});
}

// Recording as "Record..." does, with the file given instead of chosen;
// without a file the recording stops.
void Driver::cmdRecord(const QString& path) {
    TTrendForm* t = chat_->findChild<TTrendForm*>(QStringLiteral("TrendForm"));
    if (!t || !t->isVisible()) return fail(QStringLiteral("the Trend window is not shown"));
    if (path.isEmpty()) {
        t->stopRecording();
        return answer({});
    }
    if (!t->startRecording(path)) return fail(QStringLiteral("cannot record to %1").arg(path));
    answer({});
}

// Fills the Trend window's history with SECONDS of made-up samples before
// now, at the fastest poll (50 of each a second), so a benchmark need not
// wait ten minutes for a full span.
void Driver::cmdTrendFill(const QString& seconds) {
    TTrendForm* t = chat_->findChild<TTrendForm*>(QStringLiteral("TrendForm"));
    bool ok = false;
    const int s = seconds.toInt(&ok);
    if (!t) return fail(QStringLiteral("the Trend window was never opened"));
    // Checked before the history is touched, so a wrong number leaves it as it was. The window
    // only has to exist; it may be hidden.
    if (!ok || s < 0 || s > 600) return fail(QStringLiteral("trend-fill needs 0 to 600 seconds"));
    const std::int64_t now = chat_->platformServices().nowMs();
    // Times never run backwards: what was taken before is replaced.
    t->connectionStarted();
    // Steps of 20 ms up to, but not including, now: 10 seconds give 500 positions and 500
    // velocities, 600 give 30000 of each. With 0 the loop does not run and the history is only
    // restarted.
    for (std::int64_t ms = now - std::int64_t(s) * 1000; ms < now; ms += 20) {
        // A sawtooth from 0 to 4095 that climbs by 2 or 3 a sample and wraps about every 28.7
        // seconds (4096 times 7 ms).
        t->addPosition(ms, static_cast<std::int32_t>((ms / 7) % 4096));
        // Halfway between two positions, so the last one is still before now. The value changes
        // once a second and runs through 37 to 41.
        t->addVelocity(ms + 10, static_cast<std::int32_t>(37 + (ms / 1000) % 5));
    }
    answer({});
}

void Driver::cmdTrendSpan(const QString& index) {
    TTrendForm* t = chat_->findChild<TTrendForm*>(QStringLiteral("TrendForm"));
    bool ok = false;
    const int i = index.toInt(&ok);
    if (!t || !t->isVisible()) return fail(QStringLiteral("the Trend window is not shown"));
    if (!ok || i < 0 || i >= t->SpanBox->count()) return fail(QStringLiteral("no span %1").arg(index));
    // Signals the change as a choice by the operator would; choosing the current span again
    // signals nothing.
    t->SpanBox->setCurrentIndex(i);
    answer({{QStringLiteral("span"), t->SpanBox->currentText()}});
}

void Driver::cmdTrendClose() {
    TTrendForm* t = chat_->findChild<TTrendForm*>(QStringLiteral("TrendForm"));
    // A window that exists but is hidden counts as not shown, here as for record and trend-span.
    if (!t || !t->isVisible()) return fail(QStringLiteral("the Trend window is not shown"));
    t->close();
    answer({});
}

// The events the GUI thread dispatched since the last `events`, and the
// longest of them: what a redraw costs the poll's tick.
void Driver::cmdEvents() {
    // Only the timed application class counts events; under a plain QApplication the cast gives
    // null.
    auto* app = dynamic_cast<TimedApplication*>(QCoreApplication::instance());
    if (!app) return fail(QStringLiteral("events are not timed"));
    const EventTimes t = app->take();
    answer({{QStringLiteral("events"),
             QJsonObject{{QStringLiteral("count"), double(t.count)},
                         {QStringLiteral("longestUs"), double(t.longestNs) / 1000.0},
                         {QStringLiteral("over2ms"), double(t.over2ms)},
                         {QStringLiteral("longestCpuUs"), double(t.longestCpuNs) / 1000.0},
                         {QStringLiteral("cpuOver2ms"), double(t.cpuOver2ms)},
                         {QStringLiteral("longest"), t.longest}}}});
}

// File -> Exit. An open scan window is closed first with its selection
// cleared, so that closing it connects nowhere and its nested loop ends.
void Driver::shutdown() {
    // Reached from quit and from the end of input; the first call wins. From here on processNext()
    // runs nothing more, so commands still queued are dropped.
    if (quitting_) return;
    quitting_ = true;
    if (notifier_) notifier_->setEnabled(false);
    // Posted, so that the current command returns first and a click posted earlier still runs
    // before the windows close.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (scan_ && scan_->isVisible()) {
                // The selection has to go before hide(), while the scan window is still open.
                if (auto* list = scan_->findChild<QTreeWidget*>(QStringLiteral("ListView"))) list->selectionModel()->clear();
                scan_->hide();
            }
            if (chat_) {
                // File -> Exit, as the operator would.
                if (auto* exit = chat_->findChild<QAction*>(QStringLiteral("Exit1")))
                    exit->trigger();
                else
                    chat_->close();
            }
            // Ends the event loops of this thread, nested ones included, even if the main window
            // is gone or stayed open.
            QCoreApplication::exit(0);
        },
        Qt::QueuedConnection);
}

}  // namespace driver
