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

#include "desktop/outer_size.hpp"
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
namespace ui {
class ValueReadout;
}
class TRIPEdit;
class TScanForm;
class TTrendForm;

class TChatForm : public QMainWindow {
    Q_OBJECT
public:
    explicit TChatForm(platform::Platform& platform, QWidget* parent = nullptr);
    ~TChatForm() override;

    void setScanForm(TScanForm* scan) { scanForm_ = scan; }
    // Or the scan window made when Scan first needs it.
    void setScanFormMaker(std::function<TScanForm*()> make) { makeScanForm_ = std::move(make); }
    platform::Platform& platformServices() { return platform_; }

    // The outer size as the program last set it (frame, caption, menu bar).
    int outerWidth() const { return outerSize_.width(); }
    int outerHeight() const { return outerSize_.height(); }
    void setOuterWidth(int w);
    void setOuterHeight(int h);

    QString statusText() const;
    void setStatusText(const QString& text);

    // The conversation with the device, for tests that look at its records.
    const session::Session& conversation() const { return conversation_->session(); }
    // The address of the last Connect, as its messages name it.
    const QString& deviceAddress() const { return deviceAddress_; }
    // Shows or hides the encoder panels and sizes the window for them.
    void ShowEncoderPanels();
    void HideEncoderPanels();

signals:
    // Every value that came, with the time it came (ms), for whoever listens.
    void positionRead(std::int64_t ms, std::int32_t value);
    void velocityRead(std::int64_t ms, std::int32_t value);
    // Polling stopped, or the connection it ran on ended.
    void pollingStopped(std::int64_t ms);
    void pollingStarted();
    void connectionStarted();


protected:
    void showEvent(QShowEvent* event) override;
    bool event(QEvent* event) override;
    // Who listens to the values: with nobody, a value costs no emission.
    void connectNotify(const QMetaMethod& signal) override;
    void disconnectNotify(const QMetaMethod& signal) override;

private:
    // ---- Controls (stored layout) ----
    // Named for what they are; the comment names the control (its object name).
    QFrame* topBevel_ = nullptr;  // Bevel1
    QFrame* panel_ = nullptr;  // Panel2
    QStatusBar* statusBar_ = nullptr;  // StatusBar1
    QLabel* statusLabel_ = nullptr;  // StatusPanel0
    QLabel* deviceAddressCaption_ = nullptr;  // Label7
    TRIPEdit* deviceAddressEdit_ = nullptr;  // RIPEdit4
    QPushButton* connectButton_ = nullptr;  // SpeedButton12
    QPushButton* scanButton_ = nullptr;  // Button7
    QGroupBox* identificationBox_ = nullptr;  // GroupBox7
    QGroupBox* ipConfigurationBox_ = nullptr;  // GroupBox4
    QLabel* ethernetIpLogo_ = nullptr;  // Image3
    QLabel* modbusLogo_ = nullptr;  // Image4
    QGroupBox* encoderDataBox_ = nullptr;  // GroupBox6
    QGroupBox* encoderParametersBox_ = nullptr;  // GroupBox5
    QLabel* encoderModelLabel_ = nullptr;  // Label10
    QLabel* encoderKindLabel_ = nullptr;  // Label11
    QLabel* encoderPicture_ = nullptr;  // Image1
    // Identification
    QLabel* companyLogo_ = nullptr;  // Image2
    QLabel* productNameCaption_ = nullptr;  // Label13
    QLabel* productNameLabel_ = nullptr;  // Label14
    QLabel* revisionCaption_ = nullptr;  // Label16
    QLabel* revisionLabel_ = nullptr;  // Label18
    QLabel* macCaption_ = nullptr;  // Label20
    QLabel* macLabel_ = nullptr;  // Label21
    // IP Configuration
    QLabel* newIpCaption_ = nullptr;  // Label1
    TRIPEdit* newIpEdit_ = nullptr;  // RIPEdit1
    QLabel* subnetMaskCaption_ = nullptr;  // Label4
    TRIPEdit* subnetMaskEdit_ = nullptr;  // RIPEdit2
    QLabel* gatewayCaption_ = nullptr;  // Label5
    TRIPEdit* gatewayEdit_ = nullptr;  // RIPEdit3
    QPushButton* setIpButton_ = nullptr;  // Button6
    // Encoder Parameters Configuration
    QGroupBox* directionBox_ = nullptr;  // GroupBox1
    QRadioButton* cwIncreasingRadio_ = nullptr;  // RBDirectionCountCW
    QRadioButton* ccwIncreasingRadio_ = nullptr;  // RBDirectionCountCCW
    QGroupBox* scalingBox_ = nullptr;  // GroupBox2
    QRadioButton* fullResolutionRadio_ = nullptr;  // RBScalingFullRes
    QRadioButton* scaleRadio_ = nullptr;  // RBScalingScale
    QLabel* unitsPerSpanCaption_ = nullptr;  // Label6
    QLineEdit* unitsPerSpanEdit_ = nullptr;  // UnitPerSpanTB
    QGroupBox* velocityFormatBox_ = nullptr;  // GroupBox3
    QRadioButton* perSecondRadio_ = nullptr;  // RBVelocitySec
    QRadioButton* perMillisecondRadio_ = nullptr;  // RBVelocityMSec
    QRadioButton* perMinuteRadio_ = nullptr;  // RBVelocityMin
    QRadioButton* rpmRadio_ = nullptr;  // RBVelocityRPM
    QPushButton* readParametersButton_ = nullptr;  // Button1
    QPushButton* writeParametersButton_ = nullptr;  // Button2
    // Encoder Data
    QLabel* positionCaption_ = nullptr;  // Label3
    ui::ValueReadout* positionLabel_ = nullptr;  // Label8
    QLabel* velocityCaption_ = nullptr;  // Label2
    ui::ValueReadout* velocityLabel_ = nullptr;  // Label9
    QPushButton* pollButton_ = nullptr;  // Button5
    // Menus
    QMenuBar* menuBar_ = nullptr;  // MainMenu1
    QMenu* fileMenu_ = nullptr;  // File1
    QAction* connectAction_ = nullptr;  // FileConnectItem
    QAction* disconnectAction_ = nullptr;  // Disconnect1
    QAction* fileSeparator_ = nullptr;  // N1
    QAction* exitAction_ = nullptr;  // Exit1
    QMenu* deviceSetupMenu_ = nullptr;  // Modulsetup1
    QAction* switchToModbusAction_ = nullptr;  // SwitchtoModbusTCP1
    QAction* switchToEtherNetIpAction_ = nullptr;  // SwitchtoEtherNetIP1
    QAction* restartAction_ = nullptr;  // RestartDevice1
    QMenu* viewMenu_ = nullptr;  // View1
    QAction* trendAction_ = nullptr;  // Trend1
    QMenu* helpMenu_ = nullptr;  // About1
    QAction* helpAction_ = nullptr;  // Odrimhelp1
    QAction* aboutAction_ = nullptr;  // AboutItem (Help → About: version, licence, sources)

    // ---- Non-visual members ----
    // The client socket ClientSocket and the timers Timer1, RegSessTimer and
    // Timer2 with it: the window is a view of this conversation.
    std::unique_ptr<host::Conversation> conversation_;
    TScanForm* scanForm_ = nullptr;  // ScanForm
    std::function<TScanForm*()> makeScanForm_;
    TTrendForm* trendForm_ = nullptr;  // TrendForm, made when first opened

    // ---- State that lives as long as the window ----
    QString deviceAddress_;  // DeviceAddress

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
    void RestartDevice1Click();
    void RestartReply();
    void RestartRefused();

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
    // Turns one of the session's events into what the window shows.
    void handleEvent(const session::Event& e);
    std::int64_t now() { return platform_.nowMs(); }
    int valueListeners_ = 0;


    platform::Platform& platform_;
    bool activated_ = false;
    // The caret's flash time from before the poll began, while it runs.
    std::optional<int> flashTimeWhilePolling_;
    // Connect was chosen and the connection has not gone back to idle since.
    bool connectionOpen_ = false;
    platform::OuterSize outerSize_;  // the frame goes to the stored place
};
