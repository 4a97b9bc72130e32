// reset: the Identity object's Reset, instead of a walk to the power switch.
#include <cstdio>

#include "cli/args.hpp"
#include "cli/commands.hpp"
#include "cli/common.hpp"
#include "cli/output.hpp"
#include "enip/objects.hpp"
#include "platform/terminal.hpp"

namespace cli {

namespace {

// How long --wait waits for the device to answer again.
constexpr int kRestartWaitMs = 60000;

// y or yes, read from the terminal; anything else (or the end of input) is no.
bool confirmed(const std::string& question) {
    std::fprintf(stderr, "%s [y/N] ", question.c_str());
    std::fflush(stderr);
    char line[64] = {};
    if (!std::fgets(line, sizeof line, stdin)) return false;
    std::string answer(line);
    while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r' || answer.back() == ' '))
        answer.pop_back();
    return answer == "y" || answer == "Y" || answer == "yes" || answer == "YES" || answer == "Yes";
}

int reset(const Invocation& inv) {
    const std::string addr = onlyAddress(inv);
    const bool factory = inv.has("factory");
    const std::uint8_t type = factory ? enip::identity::kResetFactory : enip::identity::kResetRestart;
    // Asked before anything is sent; a script without a terminal never waits on a question.
    if (factory && !inv.has("yes") && !platform::stdinIsTerminal())
        throw UsageError("--factory restores the device's factory settings: give --yes to confirm when no terminal "
                         "can ask; nothing sent");
    JsonObject o;
    o.insert("address", addr);
    o.insert("type", type);
    Device d(addr);
    if (!d.open()) return failedJson(d, inv, o);
    if (factory && !inv.has("yes") &&
        !confirmed("Restore the factory settings of " + printable(d.identity().name) + " at " + addr +
                   " (its IP configuration and parameters included) and restart it?")) {
        d.close();
        error("not confirmed; nothing sent");
        return kUsage;
    }
    bool back = false;
    if (inv.has("wait") && !factory) {
        const Restart r = restartAndFind(d, addr, kRestartWaitMs);
        if (r == Restart::Refused || r == Restart::Lost) return failedJson(d, inv, o);
        back = r == Restart::Back;
    } else {
        if (!d.reset(type)) return failedJson(d, inv, o);
        d.close();
        if (inv.has("wait")) back = waitForRestart(addr, kRestartWaitMs);
    }
    if (inv.has("wait")) {
        if (interrupted()) return kInterrupted;
        if (!back) {
            const std::string why = "the device accepted the reset but did not answer at " + addr + " again within " +
                                    std::to_string(kRestartWaitMs / 1000) + " s";
            error(why);
            if (inv.has("json")) {
                o.insert("result", "failed");
                o.insert("reason", why);
                o.insert("status", JsonValue());
                printJson(o);
            }
            return kDeviceFailed;
        }
    }
    if (inv.has("json")) {
        o.insert("result", "ok");
        if (inv.has("wait")) o.insert("answered_again", back);
        printJson(o);
    } else {
        printLine(std::string(factory ? "The device accepted the factory reset and restarts."
                                      : "The device accepted the reset and restarts.") +
                  (back ? " It answers at " + addr + " again." : ""));
    }
    return kOk;
}

}  // namespace

Command resetCommand() {
    return {"reset",
            "restart the device (Identity Reset)",
            "Asks the device to restart, as a power cycle does (Identity Reset, type 0), so\n"
            "a new IP configuration takes effect. With --factory it restores the factory\n"
            "settings first (type 1), after a question on the terminal unless --yes;\n"
            "without a terminal --factory needs --yes. A device that refuses the reset\n"
            "needs its power cycled. With --wait it waits until the device answers at\n"
            "ADDR again.",
            {addressArgument()},
            {Option("factory", "restore the factory settings, then restart"),
             Option("yes", "do not ask before a factory reset"),
             Option("wait", "wait until the device answers at ADDR again"),
             jsonOption(), timeoutOption()},
            {},
            reset};
}

}  // namespace cli
