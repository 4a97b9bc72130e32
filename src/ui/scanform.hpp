// The scan window: broadcasts ListIdentity on every local subnet and lists
// the devices that answer.
#pragma once

#include <QDialog>
#include <QStringList>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "desktop/outer_size.hpp"
#include "desktop/platform.hpp"
#include "discovery/scan.hpp"
#include "enip/frames.hpp"

class QLabel;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

class TScanForm : public QDialog {
    Q_OBJECT
public:
    TScanForm(platform::Platform& platform, QWidget* parent = nullptr);
    ~TScanForm() override;

    // The outer size as the program last set it (frame and caption included).
    int outerWidth() const { return outerSize_.width(); }
    int outerHeight() const { return outerSize_.height(); }
    void setOuterWidth(int w);
    void setOuterHeight(int h);
    // Width first, then height.
    void setOuterSize(int w, int h);

    // The adapter list its passes broadcast on, stored by the Scan command.
    // Forgotten, no pass sends anything.
    void storeAdapters(std::vector<platform::Adapter> adapters);
    void forgetAdapters();
    bool adapterListStored() const { return adaptersStored_; }
    // Empties the list before the window is shown.
    void clearList();
    // What the window hands back when it closes: the addresses of the rows
    // selected in it, as listed.
    QStringList selectedAddresses() const;
    // Whether the retry timer runs, and whether an answer came since the last pass.
    bool retrying() const;
    bool replySeen() const { return replySeen_; }
    // "Searching..." while a pass waits, then how many devices answered.
    QString searchStatus() const;

protected:
    void showEvent(QShowEvent* event) override;
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    // Esc and the close box end up here; both are "Exit".
    void reject() override;

private:
    // ---- Controls (stored layout) ----
    // Named for what they are; the comment names the control (its object name).
    QTreeWidget* deviceList_ = nullptr;  // ListView
    QPushButton* scanButton_ = nullptr;  // Button1, "Scan"
    QPushButton* exitButton_ = nullptr;  // Button2, "Exit"
    // Along the bottom edge, below the stored controls.
    QLabel* searchStatusLabel_ = nullptr;  // SearchStatus

    // ---- Non-visual members ----
    std::unique_ptr<platform::Timer> retryTimer_;  // Timer1, retry, 2500 ms, disabled at start
    std::unique_ptr<platform::UdpServer> udpServer_;  // IdUDPServer1, bound on first pass, active from then on
    bool replySeen_ = false;  // ReplySeen
    std::vector<platform::Adapter> adapters_;  // AdapterList
    bool adaptersStored_ = false;  // AdapterListStored

    // ---- Handlers ----
    void Button1Click();
    void Timer1Timer();
    void IdUDPServer1UDPRead(const std::uint8_t* bytes, std::size_t size, const std::string& peer);
    // After the answers handed over together: their rows go to the list.
    void answersRead();
    void Button2Click();
    void ListViewDblClick();

    void buildLayout();
    void run(const std::function<void()>& handler);
    // Rows go into the list in batches: at most one repaint per batch while
    // answers keep coming, and what waits goes in once they pause.
    void addRow(QTreeWidgetItem* item);
    void armListBatch(std::int64_t ms);
    void ListBatchTimer();
    void forgetRows();
    // Puts the rows in the order the header asks for: a column, or as they came.
    void orderRows();
    void showAnswered();

    platform::Platform& platform_;
    discovery::Scan scan_{{}};  // this pass's request, targets and answers
    platform::OuterSize outerSize_{*this, QSize()};  // no place of its own: Qt centres it on the main window

    // Captions in the list or waiting for it: the first reply per address wins.
    std::unordered_set<std::string> listed_;
    // Rows of the answers being handed over, for answersRead.
    std::vector<QTreeWidgetItem*> arriving_;
    // Rows that came after the list was last painted, for the next batch.
    std::vector<QTreeWidgetItem*> waiting_;
    // Runs while rows wait: due at the batch's end or after a pause in the
    // answers, whichever comes first.
    std::unique_ptr<platform::Timer> listBatch_;
    static constexpr std::int64_t kNoBatch = std::numeric_limits<std::int64_t>::min() / 2;
    // When the batch began: a row after a quiet spell, or the rows that waited.
    std::int64_t batchStartMs_ = kNoBatch;
    std::int64_t lastRowMs_ = 0;  // when the last new row came
    bool paintedInBatch_ = false;
    int arrivals_ = 0;  // rows made since the list was cleared
    QMetaObject::Connection listCleared_;
};
