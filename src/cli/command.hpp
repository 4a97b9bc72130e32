// A subcommand declared once: its parser, its --help, its line in
// odrim --help and the man page's check all come from this declaration.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace cli {

struct Command;

// A command that uses or names an option it does not declare: a mistake in
// odrim itself, never reported as a device's failure or as bad input.
class DeclarationError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

// The options as parsed, by long name (without "--").
class Invocation {
public:
    bool has(const std::string& name) const;
    bool declares(const std::string& name) const;
    std::optional<std::string> value(const std::string& name) const;
    const std::vector<std::string>& positional() const { return positional_; }

private:
    friend Invocation parse(const Command& command, const std::vector<std::string>& args);
    void check(const std::string& name) const;
    std::map<std::string, std::optional<std::string>> set_;  // a flag holds no value
    std::vector<std::string> declared_;
    std::vector<std::string> positional_;
};

struct Argument {
    std::string name;  // "ADDR"
    std::string description;
};

// An option: its names ("h", "help"; one letter is -h, more are --help),
// its line in --help, and the name of its value (none: a flag).
struct Option {
    Option(std::string name, std::string what, std::string value = {})
        : names{std::move(name)}, description(std::move(what)), valueName(std::move(value)) {}
    Option(std::vector<std::string> all, std::string what) : names(std::move(all)), description(std::move(what)) {}
    std::vector<std::string> names;
    std::string description;
    std::string valueName;
};

// One way of calling a command, for its usage line: the options it needs
// and those it may take (long names).
struct Form {
    std::vector<std::string> required;
    std::vector<std::string> optional;
};

struct Command {
    std::string name;         // "scan", "params get"
    std::string summary;      // its line in odrim --help
    std::string description;  // its --help, below the usage lines
    std::vector<Argument> arguments;
    std::vector<Option> options;  // --help comes with every command
    std::vector<Form> forms;      // none: one form, every option optional
    std::function<int(const Invocation&)> run;
};

// What the arguments say, read as the program always has: "--name value",
// "--name=value", single letters run together ("-h"), "--" ending the
// options; with `optionsFirst`, the first argument that is no option ends
// them too. Unknown options, a value missing after the last argument or
// given to a flag are collected in the order met.
struct Parsed {
    std::vector<std::string> found;  // option names as given, in order
    std::map<std::string, std::vector<std::string>> values;  // by the option's first name
    std::vector<std::string> positional;
    std::vector<std::string> unknown;
    std::string error;  // a value missing or unexpected, in the old parser's words
    bool failed() const { return !unknown.empty() || !error.empty(); }
};
Parsed parseArguments(const std::vector<Option>& options, const std::vector<std::string>& args, bool optionsFirst);

// The command's own arguments (after its name); a UsageError in the old
// parser's words when they do not parse.
Invocation parse(const Command& command, const std::vector<std::string>& args);

// Every command, in the order odrim --help lists them.
const std::vector<Command>& commands();

std::string helpText(const Command& command);
std::string mainHelpText();

// odrim's arguments without the program's name; the exit code.
int dispatch(const std::vector<std::string>& args);

}  // namespace cli
