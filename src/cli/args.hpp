// The command line's words: addresses, parameters and their JSON, a profile.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>

#include "rules/ipconfig.hpp"
#include "rules/json.hpp"
#include "rules/parameters.hpp"

namespace cli {

// A usage error or bad input: exit 2 with the message.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Four dot-separated decimal numbers as typed (not reduced, as the window's
// fields: a check names 256 as out of range). `what` names the field.
rules::Octets parseOctets(const std::string& text, const std::string& what);
// A device address: parseOctets, then the window's connect checks.
std::string deviceAddress(const std::string& text);
std::string dotted(const rules::Octets& o);

// --ip A with --mask M, or --ip A/N: the mask from the prefix length (a
// --mask beside it must be the same mask).
struct IpWithMask {
    rules::Octets ip{}, mask{};
};
IpWithMask ipWithMask(const std::string& ip, const std::optional<std::string>& mask);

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

// The parameters as JSON, the one form for params get, params set and the
// profile: {"direction":"cw","scaling":"full","units":4096,"velocity":"rpm"}.
rules::json::Object parametersJson(const rules::Parameters& p);
// Those four keys read back with the form's checks (numbers or text).
ParameterChoice parametersFromJson(const rules::json::Object& o);

// A profile is parametersJson in a file.
ParameterChoice readProfile(const std::string& path);
void writeProfile(const std::string& path, const rules::Parameters& p);

}  // namespace cli
