#include "ui/scanform.hpp"

#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QFont>
#include <QHeaderView>
#include <QPushButton>
#include <QApplication>
#include <QPainter>
#include <QPixmap>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QShowEvent>
#include <QTreeWidget>
#include <QTreeWidgetItem>
#include <algorithm>
#include <cmath>
#include <span>
#include <utility>

#include "discovery/scan_rules.hpp"
#include "desktop/guard.hpp"
#include "ui/text_fit.hpp"

namespace {

const QString kWindowFont = QStringLiteral("MS Sans Serif");

struct Column {
    const char* title;
    int width;
};
// Each repaint of the list (rows, scroll bar) costs far more than taking an
// answer, and answers spread over seconds would each get one. The first row
// after a quiet spell goes in at once; while answers keep coming, the rows
// that come after the list has been painted wait, and go in together at most
// every kListBatchMs. When no answer has come for kListQuietMs, what waits
// goes in at once: the last answers of a pass are not held for the batch.
constexpr int kListBatchMs = 100;
constexpr int kListQuietMs = 20;

// The list tells after it has handled a double-click, so the handler sees
// the selection that click left; and when its rows are painted.
class ScanListView : public QTreeWidget {
public:
    explicit ScanListView(QWidget* parent) : QTreeWidget(parent) {
        const auto other = [this] { sinceLayout_ = Since::Other; };
        connect(model(), &QAbstractItemModel::layoutAboutToBeChanged, this, other);
        connect(model(), &QAbstractItemModel::modelAboutToBeReset, this, other);
        connect(model(), &QAbstractItemModel::rowsAboutToBeRemoved, this, other);
        connect(model(), &QAbstractItemModel::rowsAboutToBeMoved, this, other);
    }
    // The tree's own destructor resets its model, after this part is gone.
    ~ScanListView() override { disconnect(model(), nullptr, this, nullptr); }
    std::function<void()> onDoubleClick;
    std::function<void()> onPaint;
    // The relayout rows just put in would cause, now rather than on Qt's
    // timer: the batch then costs one pass of the event loop and one paint
    // of the window (the new rows or scroll bar with the status strip), not
    // two of each.
    void layOutNow() { executeDelayedItemsLayout(); }
    int orderColumn = -1;  // -1: the rows as they came

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override {
        QTreeWidget::mouseDoubleClickEvent(event);
        if (onDoubleClick) onDoubleClick();
    }
    bool viewportEvent(QEvent* event) override {
        if (event->type() == QEvent::Paint && onPaint) onPaint();
        return QTreeWidget::viewportEvent(event);
    }
    // Rows added after the last one while that one ends at or below the
    // bottom edge change nothing the list shows but its vertical scroll
    // bar's slider, which repaints itself on its own change; Qt would still
    // repaint every visible row, the header and, once both bars are shown,
    // both bars' containers (raised anew at every relayout, with the list's
    // frame and the dialog under them). Anything else since the last layout
    // leaves Qt's repaints as they are.
    void rowsInserted(const QModelIndex& parent, int start, int end) override {
        const QAbstractItemModel* m = model();
        const bool unseen = !parent.isValid() && start > 0 && end == m->rowCount() - 1 && orderColumn < 0 &&
                            visualRect(m->index(start - 1, 0)).bottom() >= viewport()->height() - 1;
        if (!unseen) sinceLayout_ = Since::Other;
        else if (sinceLayout_ == Since::Nothing) sinceLayout_ = Since::UnseenRows;
        QTreeWidget::rowsInserted(parent, start, end);
    }
    void doItemsLayout() override {
        const bool quiet = std::exchange(sinceLayout_, Since::Nothing) == Since::UnseenRows &&
                           viewport()->updatesEnabled();
        // With the vertical bar shown already, the range only grows: both
        // bars stay where they are, and the bars' later relayout (queued on
        // the range's change) would only raise them again.
        const bool settled = quiet && verticalScrollBar()->isVisible();
        QWidget* const held[] = {viewport(), header()->viewport(), verticalScrollBar()->parentWidget(),
                                 horizontalScrollBar()->parentWidget()};
        const std::size_t count = settled ? std::size(held) : quiet ? 1 : 0;
        // Not setUpdatesEnabled: enabling again would repaint all of it.
        for (std::size_t i = 0; i < count; ++i) held[i]->setAttribute(Qt::WA_UpdatesDisabled, true);
        const bool blocked = settled && verticalScrollBar()->blockSignals(true);
        QTreeWidget::doItemsLayout();
        if (settled) verticalScrollBar()->blockSignals(blocked);
        for (std::size_t i = 0; i < count; ++i) held[i]->setAttribute(Qt::WA_UpdatesDisabled, false);
    }

private:
    enum class Since { Nothing, UnseenRows, Other };
    Since sinceLayout_ = Since::Nothing;
};

// A listed device. Addresses and revisions compare as numbers (10.0.0.9
// before 10.0.0.10, 1.9 before 1.10); with no column chosen, rows compare
// by when they came.
class ScanRow : public QTreeWidgetItem {
public:
    ScanRow(const QStringList& cells, int arrival) : QTreeWidgetItem(cells), arrival_(arrival) {}

    // A long name is cut in its column; the tooltip shows it whole. Made
    // when asked for: few rows are ever hovered.
    QVariant data(int column, int role) const override {
        if (role == Qt::ToolTipRole && column == 1) {
            const QString name = text(1);
            return name.isEmpty() ? QVariant() : QVariant(ui::plainTip(name));
        }
        return QTreeWidgetItem::data(column, role);
    }

    bool operator<(const QTreeWidgetItem& other) const override {
        const auto* o = dynamic_cast<const ScanRow*>(&other);
        if (!o) return QTreeWidgetItem::operator<(other);
        const auto* list = static_cast<const ScanListView*>(treeWidget());
        const int column = list ? list->orderColumn : -1;
        if (column < 0) return arrival_ < o->arrival_;
        const Key a = key(text(column), column), b = key(o->text(column), column);
        if (a.numbers != b.numbers) return a.numbers < b.numbers;
        if (const int c = a.text.compare(b.text); c != 0) return c < 0;
        return arrival_ < o->arrival_;  // equal keys keep the order they came in
    }

private:
    static std::vector<qint64> numbers(const QString& text) {
        std::vector<qint64> out;
        for (const QString& part : text.split(QLatin1Char('.'))) out.push_back(part.toLongLong());
        return out;
    }
    struct Key {
        std::vector<qint64> numbers;
        QString text;
    };
    static Key key(const QString& text, int column) {
        if (column == 0 || column == 2) return {numbers(text), {}};
        return {{}, text.toCaseFolded()};
    }
    int arrival_;
};

// Every relayout of the list (each batch of rows) raises the scroll bars'
// containers, and Qt paints both bars again whether they changed or not,
// with fills large enough for Qt to hand them to its thread pool. While the
// mouse is nowhere near a bar, the bar as last drawn is shown again as long
// as nothing it is drawn from has changed. (Property "drawDirectly": always
// Qt's own drawing, for checks that compare the two.)
class ScanScrollBar : public QScrollBar {
public:
    using QScrollBar::QScrollBar;
    std::function<void()> onPaint;

protected:
    void paintEvent(QPaintEvent* event) override {
        if (onPaint) onPaint();
        if (!restful()) {
            QScrollBar::paintEvent(event);
            return;
        }
        const Look now = look();
        if (cache_.isNull() || now != cached_) {
            // As QScrollBar draws itself when nothing of it is hovered or pressed.
            const qreal ratio = devicePixelRatioF();
            QPixmap drawn(size() * ratio);
            drawn.setDevicePixelRatio(ratio);
            drawn.fill(Qt::transparent);
            QStyleOptionSlider option;
            initStyleOption(&option);
            option.subControls = QStyle::SC_All;
            option.activeSubControls = QStyle::SC_None;
            QPainter painter(&drawn);
            style()->drawComplexControl(QStyle::CC_ScrollBar, &option, &painter, this);
            painter.end();
            cache_ = drawn;
            cached_ = now;
        }
        QPainter(this).drawPixmap(0, 0, cache_);
    }

private:
    // Hovered or pressed parts are drawn from state Qt keeps to itself.
    bool restful() const {
        return !underMouse() && !isSliderDown() && QApplication::mouseButtons() == Qt::NoButton &&
               !property("drawDirectly").toBool();
    }
    // What the bar is drawn from: the slider's place rather than the range,
    // which grows with every batch while the slider no longer changes.
    struct Look {
        QSize size;
        qreal ratio = 1;
        QRect slider;
        bool empty = true, atMinimum = true, atMaximum = true;
        bool enabled = false, active = false, inverted = false;
        Qt::LayoutDirection direction = Qt::LeftToRight;
        qint64 palette = 0;
        const QStyle* style = nullptr;
        bool operator==(const Look&) const = default;
    };
    Look look() const {
        QStyleOptionSlider option;
        initStyleOption(&option);
        return {size(),
                devicePixelRatioF(),
                style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this),
                minimum() == maximum(),
                sliderPosition() == minimum(),
                sliderPosition() == maximum(),
                isEnabled(),
                isActiveWindow(),
                invertedAppearance(),
                layoutDirection(),
                palette().cacheKey(),
                style()};
    }
    QPixmap cache_;
    Look cached_;
};

// Neither button is a default button: Enter presses the focused button and
// nothing else. Qt would make an auto-default button of a dialog the default
// one (Enter in the list would then rescan), and without auto-default a
// focused push button ignores Enter.
class EnterPressesFocusedButton : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) return false;
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) return false;
        if (key->modifiers() & ~Qt::KeypadModifier) return false;
        auto* button = qobject_cast<QPushButton*>(watched);
        if (button && button->isEnabled()) button->click();
        return true;
    }
};

void noDefaultButton(QPushButton* button, QObject* enterFilter) {
    button->setAutoDefault(false);
    button->setDefault(false);
    button->installEventFilter(enterFilter);
}

constexpr Column kColumns[] = {{"IP Address", 80}, {"Product Name", 120}, {"Revision", 60}, {"Serial Number", 90}};

}  // namespace

TScanForm::TScanForm(platform::Platform& platform, QWidget* parent) : QDialog(parent), platform_(platform) {
    setObjectName(QStringLiteral("ScanForm"));
    retryTimer_ = platform_.createTimer(true);  // every 2500 ms, not up to 5% later
    retryTimer_->setEnabled(false);
    udpServer_ = platform_.createUdpServer();
    listBatch_ = platform_.createTimer(true);
    listBatch_->setEnabled(false);

    buildLayout();

    connect(scanButton_, &QPushButton::clicked, this, [this] { run([this] { Button1Click(); }); });
    connect(exitButton_, &QPushButton::clicked, this, [this] { run([this] { Button2Click(); }); });
    retryTimer_->onTimer = [this] { run([this] { Timer1Timer(); }); };
    udpServer_->onRead = [this](const std::uint8_t* bytes, std::size_t size, const std::string& peer) {
        run([&] { IdUDPServer1UDPRead(bytes, size, peer); });
    };
    // Answers close together come as one batch, with one wake-up of this
    // thread; their rows go in together.
    udpServer_->setGathering(true);
    udpServer_->onBatchEnd = [this] { run([this] { answersRead(); }); };
    listBatch_->onTimer = [this] { run([this] { ListBatchTimer(); }); };
    // However the list is cleared (a pass, the Scan command), what waits for
    // it goes too, and its addresses count as new again.
    listCleared_ = connect(deviceList_->model(), &QAbstractItemModel::modelReset, this, [this] { forgetRows(); });
}

TScanForm::~TScanForm() {
    retryTimer_->onTimer = nullptr;
    udpServer_->onRead = nullptr;
    udpServer_->onBatchEnd = nullptr;
    listBatch_->onTimer = nullptr;
    // The list goes after these members, clearing itself on the way.
    disconnect(listCleared_);
    for (QTreeWidgetItem* item : waiting_) delete item;
    for (QTreeWidgetItem* item : arriving_) delete item;
}

void TScanForm::buildLayout() {
    const double s = platform_.layoutScale();
    auto px = [s](int v) { return static_cast<int>(std::lround(v * s)); };

    setWindowTitle(QStringLiteral("Scan ODRIM Ethernet Configurator"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    QFont font(kWindowFont);
    font.setPixelSize(px(11));
    setFont(font);

    auto* list = new ScanListView(this);
    list->onDoubleClick = [this] { run([this] { ListViewDblClick(); }); };
    // Rows out of sight repaint only the scroll bars: a paint of either
    // counts as the list painted with its rows.
    list->onPaint = [this] { paintedInBatch_ = true; };
    deviceList_ = list;
    for (const Qt::Orientation o : {Qt::Vertical, Qt::Horizontal}) {
        auto* bar = new ScanScrollBar(o, list);
        bar->onPaint = list->onPaint;
        if (o == Qt::Vertical) list->setVerticalScrollBar(bar);
        else list->setHorizontalScrollBar(bar);
    }
    deviceList_->setObjectName(QStringLiteral("ListView"));
    deviceList_->setRootIsDecorated(false);
    deviceList_->setItemsExpandable(false);
    deviceList_->setSelectionMode(QAbstractItemView::SingleSelection);
    deviceList_->setSelectionBehavior(QAbstractItemView::SelectRows);
    deviceList_->setAllColumnsShowFocus(true);
    deviceList_->setUniformRowHeights(true);
    deviceList_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    deviceList_->header()->setStretchLastSection(false);
    deviceList_->header()->setSectionsMovable(false);
    // A click on a header orders by that column, a second reverses it, a
    // third goes back to the order the answers came in (the default).
    deviceList_->header()->setSectionsClickable(true);
    deviceList_->header()->setSortIndicatorShown(true);
    deviceList_->header()->setSortIndicatorClearable(true);
    deviceList_->header()->setSortIndicator(-1, Qt::AscendingOrder);
    connect(deviceList_->header(), &QHeaderView::sortIndicatorChanged, this, [this] { orderRows(); });
    QStringList titles;
    for (const auto& c : kColumns) titles << QString::fromLatin1(c.title);
    deviceList_->setHeaderLabels(titles);
    for (int i = 0; i < static_cast<int>(std::size(kColumns)); ++i)
        deviceList_->setColumnWidth(i, px(kColumns[i].width));
    deviceList_->setGeometry(px(5), px(0), px(354), px(150));

    scanButton_ = new QPushButton(QStringLiteral("Scan"), this);
    scanButton_->setObjectName(QStringLiteral("Button1"));
    scanButton_->setGeometry(px(128), px(160), px(75), px(25));

    exitButton_ = new QPushButton(QStringLiteral("Exit"), this);
    exitButton_->setObjectName(QStringLiteral("Button2"));
    exitButton_->setGeometry(px(216), px(160), px(75), px(25));

    searchStatusLabel_ = new QLabel(this);
    searchStatusLabel_->setObjectName(QStringLiteral("SearchStatus"));
    searchStatusLabel_->setTextFormat(Qt::PlainText);
    searchStatusLabel_->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    searchStatusLabel_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    searchStatusLabel_->setFixedHeight(px(17));
    // Its own ground, the window's colour: a new count repaints the strip
    // alone, not the window under it as well.
    searchStatusLabel_->setAutoFillBackground(true);
    searchStatusLabel_->setAccessibleDescription(QStringLiteral("Search status"));
    deviceList_->setAccessibleName(QStringLiteral("Devices found"));
    deviceList_->setAccessibleDescription(QStringLiteral("Double-click a device to connect to it"));

    auto* enterFilter = new EnterPressesFocusedButton(this);
    noDefaultButton(scanButton_, enterFilter);
    noDefaultButton(exitButton_, enterFilter);

    outerSize_.setSize(QSize(px(372), px(230)));
}

void TScanForm::run(const std::function<void()>& handler) { platform::guarded(platform_.dialogs(), handler); }

void TScanForm::setOuterWidth(int w) { outerSize_.setWidth(w); }

void TScanForm::setOuterHeight(int h) { outerSize_.setHeight(h); }

void TScanForm::setOuterSize(int w, int h) {
    setOuterWidth(w);
    setOuterHeight(h);
}

void TScanForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Keep the outer size the program set, with the frame as far as it is known.
    outerSize_.apply();
    outerSize_.watchForFrame(250);
    // Every showing starts a pass; a restore from the taskbar is no showing.
    if (!event->spontaneous()) run([this] { Button1Click(); });
}

bool TScanForm::event(QEvent* event) {
    const bool handled = QDialog::event(event);
    // The frame arrives after the window is mapped (a move, an activation).
    if (event->type() == QEvent::Move || event->type() == QEvent::WindowActivate) outerSize_.fitFrame();
    return handled;
}

void TScanForm::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    const int h = searchStatusLabel_->height();
    searchStatusLabel_->setGeometry(0, height() - h, width(), h);
}

QString TScanForm::searchStatus() const { return searchStatusLabel_->text(); }

// Says how many rows the list shows, so it changes with the list, once per
// batch: a new text for every answer would repaint the strip for each.
void TScanForm::showAnswered() {
    const auto n = listed_.size() - waiting_.size() - arriving_.size();
    searchStatusLabel_->setText(n == 1 ? QStringLiteral("1 device answered.")
                                       : QStringLiteral("%1 devices answered.").arg(n));
}

void TScanForm::orderRows() {
    auto* list = static_cast<ScanListView*>(deviceList_);
    list->orderColumn = deviceList_->header()->sortIndicatorSection();
    const Qt::SortOrder order =
        list->orderColumn < 0 ? Qt::AscendingOrder : deviceList_->header()->sortIndicatorOrder();
    // The model's sort keeps the selection; the rows compare as ScanRow says.
    deviceList_->model()->sort(0, order);
}

void TScanForm::reject() {
    run([this] { Button2Click(); });
}

void TScanForm::Button1Click() {
    deviceList_->clear();
    udpServer_->setActive(true);
    // Same interval again and enabling a running timer keep its schedule.
    retryTimer_->setInterval(discovery::kRetryMs);
    retryTimer_->setEnabled(true);
    replySeen_ = false;
    searchStatusLabel_->setText(QStringLiteral("Searching..."));
    if (!adaptersStored_) return;
    // Taken before sending: a send that fails ends the pass, and nothing
    // during the sends may change the list under the walk.
    scan_ = discovery::Scan(discovery::broadcastTargets(adapters_));
    const enip::Bytes& request = scan_.request();
    for (const std::string& target : scan_.targets())
        udpServer_->send(target, enip::kPort, request.data(), request.size());
}

void TScanForm::Timer1Timer() {
    if (replySeen_) {
        retryTimer_->setEnabled(false);
        return;
    }
    Button1Click();
}

void TScanForm::IdUDPServer1UDPRead(const std::uint8_t* bytes, std::size_t size, const std::string& peer) {
    if (!retryTimer_->enabled()) return;
    const auto answer = scan_.take(std::span<const std::uint8_t>(bytes, size), peer);
    if (!answer) return;
    const discovery::ReplyRow* row = &answer->row;
    replySeen_ = true;
    if (!listed_.insert(peer).second) return;  // the first reply from an address wins
    // Item texts are drawn as plain text: a device's name is never markup.
    const QString name = QString::fromLatin1(row->name.data(), static_cast<qsizetype>(row->name.size()));
    arriving_.push_back(new ScanRow(QStringList{QString::fromStdString(peer), name,
                                                QString::fromStdString(row->revision),
                                                QString::fromStdString(row->serial)},
                                    arrivals_++));
}

void TScanForm::answersRead() {
    if (arriving_.empty()) return;
    std::vector<QTreeWidgetItem*> rows;
    rows.swap(arriving_);
    if (!udpServer_->gathering()) {
        // One at a time: the list batches them itself.
        for (QTreeWidgetItem* item : rows) addRow(item);
        return;
    }
    // Gathered in time already: in arrival order, in one insertion.
    deviceList_->addTopLevelItems(QList<QTreeWidgetItem*>(rows.begin(), rows.end()));
    if (deviceList_->header()->sortIndicatorSection() >= 0) orderRows();
    static_cast<ScanListView*>(deviceList_)->layOutNow();
    showAnswered();
}

void TScanForm::addRow(QTreeWidgetItem* item) {
    const std::int64_t now = platform_.nowMs();
    lastRowMs_ = now;
    if (waiting_.empty()) {
        // A quiet spell: the row starts a batch. Within one, a row that comes
        // before the list is painted again costs no repaint of its own.
        if (now - batchStartMs_ >= kListBatchMs) {
            batchStartMs_ = now;
            paintedInBatch_ = false;
        }
        if (!paintedInBatch_) {
            deviceList_->addTopLevelItem(item);
            if (deviceList_->header()->sortIndicatorSection() >= 0) orderRows();
            showAnswered();
            return;
        }
    }
    waiting_.push_back(item);
    armListBatch(std::min(batchStartMs_ + kListBatchMs, now + kListQuietMs) - now);
}

void TScanForm::armListBatch(std::int64_t ms) {
    // Re-enabling counts the interval from now.
    listBatch_->setEnabled(false);
    listBatch_->setInterval(static_cast<int>(std::max<std::int64_t>(1, ms)));
    listBatch_->setEnabled(true);
}

void TScanForm::ListBatchTimer() {
    listBatch_->setEnabled(false);
    if (waiting_.empty()) return;
    const std::int64_t now = platform_.nowMs();
    const std::int64_t due = std::min(batchStartMs_ + kListBatchMs, lastRowMs_ + kListQuietMs);
    if (now < due) {
        armListBatch(due - now);
        return;
    }
    // In arrival order, in one insertion; the next batch starts with them.
    const QList<QTreeWidgetItem*> rows(waiting_.begin(), waiting_.end());
    waiting_.clear();
    batchStartMs_ = now;
    paintedInBatch_ = false;
    deviceList_->addTopLevelItems(rows);
    if (deviceList_->header()->sortIndicatorSection() >= 0) orderRows();
    showAnswered();
}

void TScanForm::forgetRows() {
    listed_.clear();
    for (QTreeWidgetItem* item : arriving_) delete item;
    arriving_.clear();
    for (QTreeWidgetItem* item : waiting_) delete item;
    waiting_.clear();
    listBatch_->setEnabled(false);
    // The first row of the next pass goes in at once.
    batchStartMs_ = kNoBatch;
    arrivals_ = 0;
}

void TScanForm::Button2Click() { QDialog::done(QDialog::Rejected); }

void TScanForm::ListViewDblClick() {
    if (!deviceList_->selectedItems().isEmpty()) QDialog::done(QDialog::Accepted);
}

void TScanForm::storeAdapters(std::vector<platform::Adapter> adapters) {
    adapters_ = std::move(adapters);
    adaptersStored_ = true;
}

void TScanForm::forgetAdapters() {
    adapters_.clear();
    adaptersStored_ = false;
}

void TScanForm::clearList() {
    deviceList_->clear();
    searchStatusLabel_->clear();
}

QStringList TScanForm::selectedAddresses() const {
    QStringList out;
    for (int i = 0; i < deviceList_->topLevelItemCount(); ++i)
        if (deviceList_->topLevelItem(i)->isSelected()) out << deviceList_->topLevelItem(i)->text(0);
    return out;
}

bool TScanForm::retrying() const { return retryTimer_->enabled(); }
