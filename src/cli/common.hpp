// What the subcommands for one device share: the ADDR argument, --json,
// the failure exit and the checks made before anything is asked.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cli/command.hpp"
#include "cli/device.hpp"
#include "cli/output.hpp"

namespace cli {

Argument addressArgument();
Option jsonOption();
// A value option: --NAME VALUE.
Option valueOption(const char* name, const char* valueName, const char* description);

// The device address, the only positional argument besides `extra` more.
std::string onlyAddress(const Invocation& inv, std::size_t extra = 0);

// The device's failure on stderr; its exit code.
int failed(const Device& d);
// A failure on stderr and, with --json, as a JSON line: {"address", "result",
// "reason", "status"} (status: the device's refusal, else null); `code` back.
int failure(const std::optional<std::string>& address, const std::string& reason, int code,
            const char* result = "failed", const std::optional<enip::CipStatus>& status = std::nullopt);

// --timeout MS: how long the connect and each step may take.
Option timeoutOption();
// Its value, checked; nothing when not given.
std::optional<int> timeoutOf(const Invocation& inv);
// The same, and with --json its JSON line on stdout: what `o` holds, then
// "result" ("refused" when the device refused, else "failed"), "reason" and
// "status".
int failedJson(const Device& d, const Invocation& inv, JsonObject o);

// A CIP status as JSON: {"general": N, "extended": N or null, "text": "0x14 ..."}.
JsonObject statusJson(const enip::CipStatus& status);
// Bytes as upper-case hex pairs, joined by `separator`.
std::string hexBytes(std::span<const std::uint8_t> bytes, const char* separator = " ");
// "0xF5": a class or other CIP number as the command line takes it.
std::string hexNumber(unsigned value);

// A setting the device took: what it said, as JSON (beside what was asked,
// in `o`) or as its message; then the connection is closed.
int reportTaken(Device& d, const Invocation& inv, JsonObject o);

// A device whose parameters the window shows is the encoder; any other is
// refused with `what` it lacks, and true returned.
bool refuseUnlessEncoder(const Device& d, const char* what);

// info's reading of an opened device: every attribute into `o` (with
// not_supported and malformed) and its lines into `text`; false when the
// device stopped answering (d.failure() says why).
bool readInfo(Device& d, JsonObject& o, std::vector<std::string>& text);

}  // namespace cli
