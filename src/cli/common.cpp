#include "cli/common.hpp"

#include <cstdio>

#include "cli/args.hpp"
#include "cli/output.hpp"
#include "rules/identity.hpp"

namespace cli {

Argument addressArgument() {
    return {QStringLiteral("ADDR"), QStringLiteral("the device's IPv4 address (the window's connect checks apply)")};
}

QCommandLineOption jsonOption() {
    return QCommandLineOption(QStringLiteral("json"), QStringLiteral("one JSON object per result line"));
}

QCommandLineOption valueOption(const char* name, const char* valueName, const char* description) {
    return QCommandLineOption(QString::fromLatin1(name), QString::fromUtf8(description), QString::fromLatin1(valueName));
}

std::string onlyAddress(const Invocation& inv, std::size_t extra) {
    const auto& p = inv.positional();
    if (p.size() != 1 + extra)
        throw UsageError(p.empty() ? "missing device address" : "unexpected argument '" + p.back() + "'");
    return deviceAddress(p[0]);
}

int failed(const Device& d) {
    error(d.failure().message);
    return d.failure().code;
}

int failedJson(const Device& d, const Invocation& inv, QJsonObject o) {
    const Failure& f = d.failure();
    error(f.message);
    if (inv.has("json")) {
        o.insert(QStringLiteral("result"), f.status ? QStringLiteral("refused") : QStringLiteral("failed"));
        o.insert(QStringLiteral("reason"), QString::fromStdString(f.message));
        o.insert(QStringLiteral("status"), f.status ? QJsonValue(statusJson(*f.status)) : QJsonValue());
        printJson(o);
    }
    return f.code;
}

QJsonObject statusJson(const enip::CipStatus& status) {
    QJsonObject o;
    o.insert(QStringLiteral("general"), status.general);
    o.insert(QStringLiteral("extended"), status.extended ? QJsonValue(*status.extended) : QJsonValue());
    o.insert(QStringLiteral("text"), QString::fromStdString(enip::statusText(status)));
    return o;
}

std::string hexBytes(std::span<const std::uint8_t> bytes, const char* separator) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i) out += separator;
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 0xF];
    }
    return out;
}

std::string hexNumber(unsigned value) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%02X", value);
    return buf;
}

int reportTaken(Device& d, const Invocation& inv, QJsonObject o) {
    if (inv.has("json")) {
        o.insert(QStringLiteral("result"), QStringLiteral("ok"));
        o.insert(QStringLiteral("message"), QString::fromLatin1(d.message().c_str()));
        printJson(o);
    } else {
        printLine(d.message());
    }
    d.close();
    return kOk;
}

bool refuseUnlessEncoder(const Device& d, const char* what) {
    if (rules::isEncoder(d.identity().productCode())) return false;
    error("the device at " + d.address() + " (product code " + std::to_string(d.identity().productCode()) +
          ") is no encoder: the window offers no " + what + " for it; nothing sent");
    return true;
}

}  // namespace cli
