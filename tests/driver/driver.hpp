// The command loop of odrim-driver: one command per line on standard input,
// one JSON object per line on standard output. See README.md beside this file.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <deque>

#include "driver/controls.hpp"

class QSocketNotifier;
class TChatForm;
class TScanForm;

namespace platform {
class RecordingDialogs;
}

namespace driver {

class Driver : public QObject {
public:
    Driver(TChatForm& chat, TScanForm& scan, platform::RecordingDialogs& dialogs, QObject* parent = nullptr);

    // Starts reading standard input; commands are served once the main
    // window has been activated (its presets and size are set by then).
    void start();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Target {
        QWidget* window = nullptr;
        Control control;
        QString error;
    };

    void readInput();
    void setReady();
    void schedule();
    void processNext();
    void execute(const QString& line);
    void answer(QJsonObject reply);
    void fail(const QString& error);

    void cmdState();
    void cmdClick(const QString& name);
    void cmdType(const QString& name, const QString& text);
    void cmdSelect(const QString& name, const QString& row);
    void cmdDblclick(const QString& name);
    void cmdWait(const QString& ms);
    void cmdMessages();
    void cmdBoxes(const QString& what, const QString& ms);
    void cmdShell();
    void cmdTrend();
    void cmdRecord(const QString& path);
    void cmdTrendFill(const QString& seconds);
    void cmdTrendSpan(const QString& index);
    void cmdTrendClose();
    void cmdEvents();
    void shutdown();

    QJsonObject windowState(QWidget& window, QSize outer);
    // Looks the control up and checks that the operator could reach it.
    Target reachable(const QString& name);

    QPointer<TChatForm> chat_;
    QPointer<TScanForm> scan_;
    platform::RecordingDialogs& dialogs_;
    QSocketNotifier* notifier_ = nullptr;
    QByteArray pending_;
    std::deque<QString> queue_;
    bool ready_ = false;
    bool busy_ = false;
    bool scheduled_ = false;
    bool eof_ = false;
    bool quitting_ = false;
};

}  // namespace driver
