// The main window.
#pragma once

#include <QMainWindow>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "enip/dispatch.hpp"
#include "enip/frames.hpp"
#include "enip/stream.hpp"
#include "enip/tracker.hpp"
#include "desktop/platform.hpp"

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
    QMenu* About1 = nullptr;
    QAction* Odrimhelp1 = nullptr;

    // ---- Non-visual members ----
    std::unique_ptr<platform::ClientSocket> ClientSocket;
    std::unique_ptr<platform::Timer> Timer1;        // command timeout, 1000 ms
    std::unique_ptr<platform::Timer> RegSessTimer;  // RegisterSession timeout, 2000 ms
    std::unique_ptr<platform::Timer> Timer2;        // poll tick, 10 ms
    TScanForm* ScanForm = nullptr;

    // ---- Device conversation state (lives as long as the window) ----
    enip::SessionHandle SessionHandle{};
    enip::PendingRequest PendingRequest{};
    std::array<std::uint8_t, 22> RequestPayload{};
    QString DeviceAddress;
    std::int32_t PollTickCount = 0;
    platform::AdapterQuery AdapterList;
    bool AdapterListStored = false;

    // ---- Start-up and main window ----
    void FormActivate();
    void Odrimhelp1Click();

    // ---- Senders ----
    void SendListIdentity();
    void RegSessBtnClick();
    void SendGetAttributeSingle(std::uint8_t cls, std::uint8_t instance, std::uint8_t attribute);
    void SendSetAttributeSingle(std::uint8_t cls, std::uint8_t instance, const std::uint8_t* data, std::size_t n,
                                std::uint8_t attribute);
    void SendSave(std::uint8_t cls, std::uint8_t instance);
    void Timer1Timer();

    // ---- Connection and session lifecycle ----
    void FileConnectItemClick();
    void SpeedButton12Click();
    void Disconnect1Click();
    void Exit1Click();
    void ClientSocketConnecting();
    void ClientSocketConnect();
    void ClientSocketDisconnect();
    void ClientSocketError(int& errorCode);
    void RegSessTimerTimer();

    // ---- Reply dispatch ----
    void ClientSocketRead();
    // Runs the handler for one reply, paired with the request it answers.
    void DispatchReply(const enip::ReplyView& reply, const std::optional<enip::Judged>& judged);

    // ---- Identification ----
    void IdentityReply(const enip::ReplyView& reply);
    void MacAddressReply(const enip::ReplyView& reply);
    void ShowEncoderPanels();
    void HideEncoderPanels();

    // ---- Encoder parameters ----
    void Button1Click();
    void Button2Click();
    void ParameterReadReply(const enip::ReplyView& reply);
    void ParameterSetReply(const enip::ReplyView& reply);
    void ParameterSetRefused(const enip::ReplyView& reply);
    void ParameterSaveReply(const enip::ReplyView& reply);

    // ---- Position and velocity polling ----
    void Button5Click();
    void Timer2Timer();
    void PositionReply(const enip::ReplyView& reply);
    void VelocityReply(const enip::ReplyView& reply);

    // ---- IP configuration and protocol switch ----
    void Button6Click();
    void IpConfigurationReply(const enip::ReplyView& reply);
    void IpConfigurationRefused(const enip::ReplyView& reply);
    void SwitchtoModbusTCP1Click();
    void SwitchtoEtherNetIP1Click();
    void ProtocolSwitchReply(const enip::ReplyView& reply);
    void ProtocolSwitchRefused(const enip::ReplyView& reply);

    // ---- Scan ----
    void Button7Click();

    // Ties each request to its reply (see enip/tracker.hpp).
    enip::RequestTracker Tracker;
    enip::FrameAssembler Assembler;

protected:
    void showEvent(QShowEvent* event) override;
    bool event(QEvent* event) override;

private:
    // Built from the stored layout, scaled by the platform's layout scale.
    void buildLayout();
    void wireConnection();
    void wirePolling();
    void wireParameters();
    void wireIpConfiguration();
    void wireScan();
    // Runs `handler` through the event loop's catch-all.
    void run(const std::function<void()>& handler);
    void resetAfterConnection();
    void showIdle();
    void sendFrame(const enip::Bytes& frame);
    void pollSend();
    void afterReply();
    void applyOuterSize();

    platform::Platform& platform_;
    bool activated_ = false;
    bool pollTickHeld_ = false;
    // Marker byte of the request the reply being handled answers.
    std::uint8_t judgedMarker_ = 0;
    // Changes whenever a connection ends.
    unsigned connectionGeneration_ = 0;
    int outerWidth_ = 718;
    int outerHeight_ = 678;
    QMargins frameUsed_;  // the frame the last sizing allowed for
};
