// The operator's messages about a device's answers, shared by the window and
// the command line so both say the same thing.
#pragma once

namespace rules::msg {

inline constexpr const char* kCommandTimeout = "Ehernet IP command timeout.";
inline constexpr const char* kRegisterSessionFailed = "Register Session command fail";
inline constexpr const char* kRegisterSessionTimeout = "Register Session command timeout";
inline constexpr const char* kUnableToConnect = "Unable to connect to: ";  // followed by the address

inline constexpr const char* kSelectParameters = "Select parameters.";
inline constexpr const char* kSetConfigurationFailed = "Commanad Set configuration failed.";
inline constexpr const char* kParametersWritten = "Parameter configuration written successfully.";
inline constexpr const char* kSaveConfigurationFailed = "Commanad Save configuration failed.";

inline constexpr const char* kIpConfigured =
    "IP configuration written successfully. You must cycle the power to the device in order for the changes "
    "to take effect.";
inline constexpr const char* kIpConfigurationFailed =
    "Commanad Set IP configuration failed. Possible reason: Firmware revision doesn't support this operation. ";

inline constexpr const char* kModbusSwitched = "The module configured  successfully as Modbus/TCP device.";
inline constexpr const char* kEtherNetIpSwitched = "The module configured  successfully as EtherNet/IP device.";
inline constexpr const char* kModbusSwitchFailed = "Fail to configure the module as Modbus/TCP device.";
inline constexpr const char* kEtherNetIpSwitchFailed = "Fail to configure the module as EtherNet/IP device.";

// Device setup → Restart device (the Identity object's Reset).
inline constexpr const char* kRestartQuestion =
    "Restart the device? The connection ends, and the device comes back with the IP configuration it was "
    "given.";
inline constexpr const char* kRestartAccepted = "The device restarts.";
inline constexpr const char* kRestartRefused =
    "The device refused the restart. You must cycle the power to the device instead.";

}  // namespace rules::msg

namespace rules::msg {

// The adapter list could not be read.
inline constexpr const char* kNoAdapters = "E104: GetAdaptersInfo().";
inline constexpr const char* kAdapterAllocationFailed = "E105: GlobalAlloc().";
inline constexpr const char* kAdapterQueryFailed = "E106: GetAdaptersInfo().";

}  // namespace rules::msg
