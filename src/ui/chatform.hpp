// The main window.
#pragma once

#include <QMainWindow>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "desktop/platform.hpp"
#include "host/conversation.hpp"
#include "session/session.hpp"

class QAction;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QMenuBar;
class QPushButton;
class QRadioButton;
class QStatusBar;
class TRIPEdit;
class TScanForm;
class TTrendForm;

class TChatForm : public QMainWindow {
    Q_OBJECT
public:
    explicit TChatForm(platform::Platform& platform, QWidget* parent = nullptr);
    ~TChatForm() override;

    void setScanForm(TScanForm* scan) { ScanForm = scan; }
    platform::Platform& platformServices() { return platform_; }

    // The outer size as the program last set it (frame, caption, menu bar).
    int outerWidth() const { return outerWidth_; }
    int outerHeight() const { return outerHeight_; }
    void setOuterWidth(int w);
    void setOuterHeight(int h);

    QString statusText() const;
    void setStatusText(const QString& text);

    // The conversation with the device, for tests that look at its records.
    const session::Session& conversation() const { return conversation_->session(); }
    // The address of the last Connect, as its messages name it.
    const QString& deviceAddress() const { return DeviceAddress; }
    // Shows or hides the encoder panels and sizes the window for them.
    void ShowEncoderPanels();
    void HideEncoderPanels();

signals:
    // Every value that came, with the time it came (ms), for whoever listens.
    void positionRead(std::int64_t ms, std::int32_t value);
    void velocityRead(std::int64_t ms, std::int32_t value);
    // Polling stopped, or the connection it ran on ended.
    void pollingStopped(std::int64_t ms);
    void connectionStarted();


protected:
    void showEvent(QShowEvent* event) override;
    bool event(QEvent* event) override;

private:
    // ---- Controls (stored layout) ----
    QFrame* Bevel1 = nullptr;
    QFrame* Panel2 = nullptr;
    QStatusBar* StatusBar1 = nullptr;
    QLabel* StatusPanel0 = nullptr;
    QLabel* Label7 = nullptr;
    TRIPEdit* RIPEdit4 = nullptr;
    QPushButton* SpeedButton12 = nullptr;
    QPushButton* Button7 = nullptr;
    QGroupBox* GroupBox7 = nullptr;
    QGroupBox* GroupBox4 = nullptr;
    QLabel* Image3 = nullptr;
    QLabel* Image4 = nullptr;
    QGroupBox* GroupBox6 = nullptr;
    QGroupBox* GroupBox5 = nullptr;
    QLabel* Label10 = nullptr;
    QLabel* Label11 = nullptr;
    QLabel* Image1 = nullptr;
    // Identification
    QLabel* Image2 = nullptr;
    QLabel* Label13 = nullptr;
    QLabel* Label14 = nullptr;
    QLabel* Label16 = nullptr;
    QLabel* Label18 = nullptr;
    QLabel* Label20 = nullptr;
    QLabel* Label21 = nullptr;
    // IP Configuration
    QLabel* Label1 = nullptr;
    TRIPEdit* RIPEdit1 = nullptr;
    QLabel* Label4 = nullptr;
    TRIPEdit* RIPEdit2 = nullptr;
    QLabel* Label5 = nullptr;
    TRIPEdit* RIPEdit3 = nullptr;
    QPushButton* Button6 = nullptr;
    // Encoder Parameters Configuration
    QGroupBox* GroupBox1 = nullptr;
    QRadioButton* RBDirectionCountCW = nullptr;
    QRadioButton* RBDirectionCountCCW = nullptr;
    QGroupBox* GroupBox2 = nullptr;
    QRadioButton* RBScalingFullRes = nullptr;
    QRadioButton* RBScalingScale = nullptr;
    QLabel* Label6 = nullptr;
    QLineEdit* UnitPerSpanTB = nullptr;
    QGroupBox* GroupBox3 = nullptr;
    QRadioButton* RBVelocitySec = nullptr;
    QRadioButton* RBVelocityMSec = nullptr;
    QRadioButton* RBVelocityMin = nullptr;
    QRadioButton* RBVelocityRPM = nullptr;
    QPushButton* Button1 = nullptr;
    QPushButton* Button2 = nullptr;
    // Encoder Data
    QLabel* Label3 = nullptr;
    QLabel* Label8 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label9 = nullptr;
    QPushButton* Button5 = nullptr;
    // Menus
    QMenuBar* MainMenu1 = nullptr;
    QMenu* File1 = nullptr;
    QAction* FileConnectItem = nullptr;
    QAction* Disconnect1 = nullptr;
    QAction* N1 = nullptr;
    QAction* Exit1 = nullptr;
    QMenu* Modulsetup1 = nullptr;
    QAction* SwitchtoModbusTCP1 = nullptr;
    QAction* SwitchtoEtherNetIP1 = nullptr;
    QMenu* View1 = nullptr;
    QAction* Trend1 = nullptr;
    QMenu* About1 = nullptr;
    QAction* Odrimhelp1 = nullptr;
    QAction* AboutItem = nullptr;  // Help → About: version, licence, sources

    // ---- Non-visual members ----
    // The client socket ClientSocket and the timers Timer1, RegSessTimer and
    // Timer2 with it: the window is a view of this conversation.
    std::unique_ptr<host::Conversation> conversation_;
    TScanForm* ScanForm = nullptr;
    TTrendForm* TrendForm = nullptr;  // made when first opened

    // ---- State that lives as long as the window ----
    QString DeviceAddress;

    // ---- Start-up and main window ----
    void FormActivate();
    void Odrimhelp1Click();
    void AboutItemClick();
    // Enter in the address field: Connect, when the button offers it.
    void RIPEdit4Enter();

    // ---- Connection and session lifecycle ----
    void FileConnectItemClick();
    void SpeedButton12Click();
    void Disconnect1Click();
    void Exit1Click();
    void ClientSocketConnecting();
    void ClientSocketConnect();
    void ClientSocketDisconnect();
    void ClientSocketError(int& errorCode);
    void RegisterSessionReply(const session::SessionRegistered& e);
    void RegisterSessionFailed();
    void RegisterSessionTimeout();
    void CommandTimeout();

    // ---- Identification ----
    void IdentityReply(const session::IdentityRead& e);
    void MacAddressReply(const session::MacAddressRead& e);

    // ---- Encoder parameters ----
    void Button1Click();
    void Button2Click();
    void ParameterReadReply(const session::ParametersRead& e);
    void ParameterSetReply();
    void ParameterSetRefused();
    void ParameterSaveReply(const session::ParametersSaved& e);

    // ---- Position and velocity polling ----
    void Button5Click();
    void showPollingStopped();
    void PositionReply(const session::PositionRead& e);
    void VelocityReply(const session::VelocityRead& e);


    // ---- IP configuration and protocol switch ----
    void Button6Click();
    void IpConfigurationReply();
    void IpConfigurationRefused();
    void SwitchtoModbusTCP1Click();
    void SwitchtoEtherNetIP1Click();
    void ProtocolSwitchReply(const session::ProtocolSwitched& e);
    void ProtocolSwitchRefused(const session::ProtocolSwitchRefused& e);

    // ---- Scan ----
    void Button7Click();


    // ---- Trend window (chatform_trend.cpp) ----
    void Trend1Click();

    // Built from the stored layout, scaled by the platform's layout scale.
    void buildLayout();
    void wireConnection();
    void wirePolling();
    void wireParameters();
    void wireIpConfiguration();
    void wireScan();
    void wireTrend();
    QString velocityUnit() const;
    // Runs `handler` through the event loop's catch-all.
    void run(const std::function<void()>& handler);
    void resetAfterConnection();
    void showIdle();
    void applyOuterSize();
    // Sizes the window for the frame the window manager gave it.
    void fitFrame();
    void watchForFrame(int triesLeft);
    // Turns one of the session's events into what the window shows.
    void handleEvent(const session::Event& e);
    std::int64_t now() { return platform_.nowMs(); }


    platform::Platform& platform_;
    bool activated_ = false;
    // The caret's flash time from before the poll began, while it runs.
    std::optional<int> flashTimeWhilePolling_;
    // Connect was chosen and the connection has not gone back to idle since.
    bool connectionOpen_ = false;
    int outerWidth_ = 718;
    int outerHeight_ = 678;
    QMargins frameUsed_;  // the frame the last sizing allowed for
    bool framePlaced_ = false;  // the frame was put at the stored place once
};
