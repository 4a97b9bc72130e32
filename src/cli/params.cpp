// params get, params set: the encoder's parameter record.

#include "cli/args.hpp"
#include "cli/commands.hpp"
#include "cli/common.hpp"
#include "cli/output.hpp"
#include "rules/parameters.hpp"

namespace cli {

namespace {

std::string parametersText(const rules::Parameters& p) {
    return std::string("direction ") + directionWord(p.counterClockwise) + ", scaling " + scalingWord(p.scale) +
           ", units per span " + std::to_string(p.unitsPerSpan) + ", velocity " + velocityWord(p.velocity);
}

int get(const Invocation& inv) {
    const std::string addr = onlyAddress(inv);
    Device d(addr);
    if (!d.open()) return failed(d);
    if (refuseUnlessEncoder(d, "parameters")) return kDeviceFailed;
    const auto params = d.readParameters();
    if (!params) return failed(d);
    if (auto file = inv.value("save")) writeProfile(*file, *params);
    if (inv.has("json")) {
        JsonObject o = parametersJson(*params);
        o.insert("address", addr);
        printJson(o);
    } else {
        printLine("Direction:      " + std::string(directionWord(params->counterClockwise)));
        printLine("Scaling:        " + std::string(scalingWord(params->scale)));
        printLine("Units per span: " + std::to_string(params->unitsPerSpan));
        printLine("Velocity:       " + std::string(velocityWord(params->velocity)));
    }
    d.close();
    return kOk;
}

int set(const Invocation& inv) {
    const std::string addr = onlyAddress(inv);
    const bool fields = inv.has("direction") || inv.has("scaling") || inv.has("units") || inv.has("velocity");
    if (fields && inv.has("profile")) throw UsageError("--profile and the four parameters exclude each other");
    // Every check before anything is sent.
    const ParameterChoice c = inv.has("profile")
                                  ? readProfile(*inv.value("profile"))
                                  : parameterChoice(inv.value("direction"), inv.value("scaling"), inv.value("units"),
                                                    inv.value("velocity"));
    Device d(addr);
    if (!d.open()) return failed(d);
    if (refuseUnlessEncoder(d, "parameters")) return kDeviceFailed;
    if (!d.writeParameters(rules::encodeParameters(c.ccw, c.scale, c.units, c.velocity))) return failed(d);
    const std::string written = d.message();
    const auto back = d.readParameters();
    if (!back) return failed(d);
    const bool same = *back == c.parameters();
    if (inv.has("json")) {
        JsonObject o;
        o.insert("address", addr);
        o.insert("written", parametersJson(c.parameters()));
        o.insert("read_back", parametersJson(*back));
        o.insert("result", same ? "ok" : "mismatch");
        printJson(o);
    } else {
        printLine(written);
        printLine("Read back: " + parametersText(*back) + (same ? " (matches)" : " (DIFFERS)"));
    }
    d.close();
    if (!same) {
        error("the parameters read back from " + addr + " differ from those written");
        return kDeviceFailed;
    }
    return kOk;
}

}  // namespace

Command paramsGetCommand() {
    return {"params get",
            "read the encoder's parameters",
            "Reads the encoder's parameter record: direction, scaling, measuring units per\n"
            "span and velocity format.",
            {addressArgument()},
            {valueOption("save", "FILE", "also write the record to FILE as a profile"), jsonOption(), timeoutOption()},
            {},
            get};
}

Command paramsSetCommand() {
    return {"params set",
            "write, save and read back the parameters",
            "Checks the four choices as the window's form does (nothing is sent when a\n"
            "check fails), writes the record, saves it and reads it back; a read-back that\n"
            "differs ends with exit status 1. Give the four choices or --profile, not both.\n"
            "A profile is JSON: {\"direction\":\"cw\",\"scaling\":\"full\",\"units\":4096,"
            "\"velocity\":\"rpm\"}.",
            {addressArgument()},
            {valueOption("direction", "cw|ccw", "code sequence: clockwise or counter-clockwise"),
             valueOption("scaling", "full|scale", "full resolution or scaled to the units per span"),
             valueOption("units", "N", "measuring units per span, 0 to 16777215 (0x or $ for hexadecimal)"),
             valueOption("velocity", "pulses/s|pulses/ms|pulses/min|rpm", "velocity format"),
             valueOption("profile", "FILE", "the four choices from a profile"), jsonOption(), timeoutOption()},
            {{{"direction", "scaling", "units",
               "velocity"},
              {"json", "timeout"}},
             {{"profile"}, {"json", "timeout"}}},
            set};
}

}  // namespace cli
