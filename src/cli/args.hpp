// The command line's words: options, addresses, parameters, and a profile.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "rules/ipconfig.hpp"
#include "rules/parameters.hpp"

namespace cli {

// A usage error or bad input: exit 2 with the message.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Parsed {
    std::vector<std::string> positional;
    std::map<std::string, std::string> values;  // --name VALUE
    std::set<std::string> flags;                // --name
    bool has(const std::string& name) const { return values.count(name) || flags.count(name); }
    std::optional<std::string> value(const std::string& name) const {
        auto it = values.find(name);
        if (it == values.end()) return std::nullopt;
        return it->second;
    }
};

// `withValue` and `flags` name the options (without "--"); --help is a flag
// of every subcommand. "--name=value" is read as "--name value".
Parsed parseOptions(const std::vector<std::string>& args, const std::set<std::string>& withValue,
                    const std::set<std::string>& flags);

// Four dot-separated decimal numbers as typed (not reduced, as the window's
// fields: a check names 256 as out of range). `what` names the field.
rules::Octets parseOctets(const std::string& text, const std::string& what);
// A device address: parseOctets, then the window's connect checks.
std::string deviceAddress(const std::string& text);
std::string dotted(const rules::Octets& o);

struct ParameterChoice {
    bool ccw = false;
    bool scale = false;
    std::int32_t units = 0;
    rules::Velocity velocity = rules::Velocity::Rpm;
    rules::Parameters parameters() const {
        return {ccw, scale, static_cast<std::uint32_t>(units), velocity};
    }
};

// The window's checks on the form: each choice made, the units a number the
// platform reads, within the record's range.
ParameterChoice parameterChoice(const std::optional<std::string>& direction, const std::optional<std::string>& scaling,
                                const std::optional<std::string>& units, const std::optional<std::string>& velocity);

const char* directionWord(bool ccw);
const char* scalingWord(bool scale);
const char* velocityWord(rules::Velocity v);

// A profile: {"direction":"cw","scaling":"full","units":4096,"velocity":"rpm"}.
ParameterChoice readProfile(const std::string& path);
void writeProfile(const std::string& path, const rules::Parameters& p);

}  // namespace cli
