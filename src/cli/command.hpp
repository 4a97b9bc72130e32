// A subcommand declared once: its parser, its --help, its line in
// odrim --help and the man page's check all come from this declaration.
#pragma once

#include <QCommandLineOption>
#include <QList>
#include <QString>
#include <QStringList>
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
    QString name;  // "ADDR"
    QString description;
};

// One way of calling a command, for its usage line: the options it needs
// and those it may take (long names).
struct Form {
    QStringList required;
    QStringList optional;
};

struct Command {
    QString name;         // "scan", "params get"
    QString summary;      // its line in odrim --help
    QString description;  // its --help, below the usage lines
    QList<Argument> arguments;
    QList<QCommandLineOption> options;  // --help comes with every command
    QList<Form> forms;                  // none: one form, every option optional
    std::function<int(const Invocation&)> run;
};

// The command's own arguments (after its name) through QCommandLineParser;
// a UsageError in the old parser's words when they do not parse.
Invocation parse(const Command& command, const std::vector<std::string>& args);

// Every command, in the order odrim --help lists them.
const std::vector<Command>& commands();

std::string helpText(const Command& command);
std::string mainHelpText();

// odrim's arguments without the program's name; the exit code.
int dispatch(const std::vector<std::string>& args);

}  // namespace cli
