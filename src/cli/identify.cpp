// identify: the identification the window shows on connect.

#include "cli/commands.hpp"
#include "cli/common.hpp"
#include "cli/output.hpp"
#include "rules/format.hpp"
#include "rules/identity.hpp"

namespace cli {

namespace {

// Both availability answers and the serial text are worked out once, before the output form is
// chosen, so the JSON and the text can't disagree. Nothing about the device is printed until
// open() has succeeded; after a failure failed(d) supplies the exit code.
int identify(const Invocation& inv) {
    const std::string addr = onlyAddress(inv);
    Device d(addr);
    if (!d.open()) return failed(d);
    const rules::Identity& id = d.identity();
    // The encoder panels depend on the product code alone, Device setup on the code's two bytes
    // and the revision together, so two units of one product can differ in setup.
    const bool panels = rules::isEncoder(id.productCode());
    const bool setup = rules::deviceSetupAllowed(id.productLow, id.productHigh, id.major, id.minor);
    const std::string serial = rules::serialText(id.serial);
    if (inv.has("json")) {
        JsonObject o;
        o.insert("address", addr);
        o.insert("product_name", jsonText(id.name));
        o.insert("revision", rules::revisionText(id.major, id.minor));
        o.insert("serial", serial);
        // open() also succeeds when the device never gave its MAC address. The JSON then carries
        // null, while the text form prints the "unknown" that macText() returns.
        o.insert("mac", d.macKnown() ? JsonValue(d.macText()) : JsonValue());
        o.insert("product_code", id.productCode());
        o.insert("encoder_panels", panels);
        o.insert("device_setup", setup);
        printJson(o);
    } else {
        printLine("Address:        " + addr);
        printLine("Product name:   " + printable(id.name));
        printLine("Revision:       " + rules::revisionText(id.major, id.minor));
        printLine("Serial number:  " + serial);
        printLine("MAC address:    " + d.macText());
        printLine("Product code:   " + std::to_string(id.productCode()));
        printLine(std::string("Encoder panels: ") + (panels ? "yes" : "no"));
        printLine(std::string("Device setup:   ") + (setup ? "yes" : "no"));
    }
    d.close();
    return kOk;
}

}  // namespace

// identify has internal linkage; other files reach it through the Command returned here.
Command identifyCommand() {
    return {"identify",
            "identification and what the window offers",
            "Connects to ADDR as the window does and prints the product name, revision,\n"
            "serial number, MAC address and product code, and what the window would offer:\n"
            "the encoder panels (parameters, position and velocity) and Device setup.",
            {addressArgument()},
            {jsonOption(), timeoutOption()},
            {},
            identify};
}

}  // namespace cli
