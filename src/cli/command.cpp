/*
 * Turns the argument list into one run of one command and an exit status. dispatch reads the
 * program's own options up to the first word, looks that word up in commands(), and passes the
 * rest to runCommand, which parses it against the command's declared options into an Invocation
 * and calls its run function. Bad input is thrown as UsageError and becomes exit status 2 in
 * dispatch, while DeclarationError, a mismatch between a command's code and its declaration,
 * passes through. Parsing and help texts draw on the same declarations, so a new option reaches
 * both from one place.
 */
#include "cli/command.hpp"

#include <algorithm>
#include <cstdio>

#include "cli/args.hpp"
#include "cli/commands.hpp"
#include "cli/common.hpp"
#include "cli/device.hpp"
#include "cli/output.hpp"
#include "rules/json.hpp"

namespace cli {

namespace {

const Option& helpOption() {
    static const Option o(std::vector<std::string>{"h", "help"}, "show this help and exit");
    return o;
}

const Option& versionOption() {
    static const Option o("version", "print the version and exit");
    return o;
}

// Characters, not bytes: a name of one character is a short option.
std::size_t characters(const std::string& s) {
    // UTF-8 continuation bytes (10xxxxxx) are skipped: "é" is two bytes and counts as one.
    return static_cast<std::size_t>(
        std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

bool startsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

std::string join(const std::vector<std::string>& parts, const std::string& separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? separator : "") + parts[i];
    return out;
}

// The name under which an Invocation files an option: {"h", "help"} gives "help", a lone "h" gives
// itself. names must not be empty.
const std::string& longName(const Option& o) {
    for (const std::string& n : o.names)
        if (characters(n) > 1) return n;
    return o.names.front();
}

std::string dashed(const std::string& name) { return (characters(name) > 1 ? "--" : "-") + name; }

// "-h, --help" or "--wait MS"
std::string optionSyntax(const Option& o) {
    std::vector<std::string> names;
    for (const std::string& n : o.names) names.push_back(dashed(n));
    std::string s = join(names, ", ");
    if (!o.valueName.empty()) s += ' ' + o.valueName;
    return s;
}

bool names(const Option& o, const std::string& name) {
    return std::find(o.names.begin(), o.names.end(), name) != o.names.end();
}

// A form naming an option the command lacks is an error in the program, not in the input, and
// surfaces when the help is built.
const Option& declared(const Command& c, const std::string& name) {
    for (const Option& o : c.options)
        if (names(o, name)) return o;
    throw DeclarationError("odrim " + c.name + ": the form names an undeclared option --" + name);
}

// For bootp the line begins "odrim bootp --interface IF --plan FILE [--duration S] [--static]":
// arguments in declared order, then what the form requires, then the rest in brackets.
std::string formLine(const Command& c, const Form& f) {
    std::string s = "odrim " + c.name;
    for (const Argument& a : c.arguments) s += ' ' + a.name;
    for (const std::string& n : f.required) {
        const Option& o = declared(c, n);
        s += ' ' + dashed(n) + (o.valueName.empty() ? std::string() : ' ' + o.valueName);
    }
    for (const std::string& n : f.optional) {
        const Option& o = declared(c, n);
        s += " [" + dashed(n) + (o.valueName.empty() ? std::string() : ' ' + o.valueName) + ']';
    }
    return s;
}

std::vector<Form> formsOf(const Command& c) {
    if (!c.forms.empty()) return c.forms;
    Form every;
    for (const Option& o : c.options) every.optional.push_back(longName(o));
    return {every};
}

// Two columns, the second aligned; a first column too wide for that puts
// its description on a line of its own.
std::string table(const std::vector<std::pair<std::string, std::string>>& rows) {
    constexpr std::size_t kMaxColumn = 28;
    std::size_t width = 0;
    // The width is that of the longest first column within 28 characters. For columns of 10, 20
    // and 35 it is 20: the first two are padded to it, and the third breaks the line and starts
    // its description under theirs.
    for (const auto& r : rows)
        if (characters(r.first) <= kMaxColumn) width = std::max(width, characters(r.first));
    std::string s;
    for (const auto& r : rows) {
        s += "  " + r.first;
        if (characters(r.first) > width) s += '\n' + std::string(width + 2, ' ');
        else s += std::string(width - characters(r.first), ' ');
        s += "  " + r.second + '\n';
    }
    return s;
}

std::vector<std::string> split(const std::string& s, char separator) {
    std::vector<std::string> out;
    std::size_t from = 0;
    for (;;) {
        const std::size_t at = s.find(separator, from);
        out.push_back(s.substr(from, at == std::string::npos ? std::string::npos : at - from));
        if (at == std::string::npos) return out;
        from = at + 1;
    }
}

// A usage line broken before an option where it passes 79 columns, the
// rest indented under the command's first argument.
std::string wrapped(const std::string& head, const std::string& line, std::size_t indent) {
    std::string out = head;
    std::size_t column = characters(head);
    const std::vector<std::string> words = split(line, ' ');
    for (std::size_t i = 0; i < words.size(); ++i) {
        std::string word = words[i];
        // An option keeps its value on its line.
        while (i + 1 < words.size() && !startsWith(words[i + 1], "-") && !startsWith(words[i + 1], "[") &&
               startsWith(word, "--"))
            word += ' ' + words[++i];
        // The 1 is the space before the word: at column 70 a word of 8 ends at 79 and stays, one
        // of 9 moves down. Asking for column > indent keeps a word too long for a line from
        // producing empty lines.
        if (column > indent && column + 1 + characters(word) > 79) {
            out += '\n' + std::string(indent, ' ');
            column = indent;
        } else if (column > characters(head)) {
            out += ' ';
            ++column;
        }
        out += word;
        column += characters(word);
    }
    return out;
}

const Option* knownOption(const std::vector<Option>& options, const std::string& name) {
    for (const Option& o : options)
        if (names(o, name)) return &o;
    return nullptr;
}

// The value of `name` met in `arg`, from it ("--name=value") or from the
// next argument; false when the option takes none and got one, or needs
// one and the arguments have ended.
bool takeValue(const std::vector<Option>& options, const std::string& name, const std::string& arg,
               const std::vector<std::string>& args, std::size_t& i, Parsed& p) {
    const Option* o = knownOption(options, name);
    if (!o) return true;
    const std::size_t assign = arg.find('=');
    if (!o->valueName.empty()) {
        if (assign == std::string::npos) {
            // i is the caller's index: moving it here keeps the value from being read again as an
            // argument. The next word is taken whatever it looks like, a leading dash included.
            if (++i == args.size()) {
                p.error = "Missing value after '" + arg + "'.";
                return false;
            }
            p.values[o->names.front()].push_back(args[i]);
        } else {
            // Split at the first '=': "--plan=a=b" gives "a=b", and "--plan=" an empty value
            // rather than a missing one.
            p.values[o->names.front()].push_back(arg.substr(assign + 1));
        }
    } else if (assign != std::string::npos) {
        p.error = "Unexpected value after '" + arg.substr(0, assign) + "'.";
        return false;
    }
    return true;
}

bool isSet(const Parsed& p, const Option& o) {
    // found holds names as typed, so the test is against each of the option's names: -h counts as
    // help.
    for (const std::string& n : p.found)
        if (names(o, n)) return true;
    return false;
}

// A parse error in the words the hand-written parser used before, which
// scripts and the tests read.
[[noreturn]] void parseError(const Parsed& parsed, const std::vector<std::string>& argv, const Command& c) {
    if (!parsed.unknown.empty()) throw UsageError("unknown option " + dashed(parsed.unknown.front()));
    std::vector<Option> all = c.options;
    all.push_back(helpOption());
    // The arguments are walked again to find the option at fault and name it; an error this walk
    // does not place keeps the parser's own words.
    for (std::size_t i = 0; i < argv.size(); ++i) {
        const std::string& a = argv[i];
        if (a == "--") break;
        if (!startsWith(a, "--")) continue;
        const std::size_t eq = a.find('=');
        const std::string name = a.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
        for (const Option& o : all) {
            if (!names(o, name)) continue;
            if (o.valueName.empty() && eq != std::string::npos) throw UsageError("option --" + name + " takes no value");
            // A value can be missing only after the last argument, since any word that follows is
            // taken as the value.
            if (!o.valueName.empty() && eq == std::string::npos && i + 1 == argv.size())
                throw UsageError("option --" + name + " needs a value");
        }
    }
    throw UsageError(parsed.error);
}

const Command* find(const std::string& name) {
    for (const Command& c : commands())
        if (c.name == name) return &c;
    return nullptr;
}

// The commands named "WORD VERB", e.g. the two of params.
std::vector<const Command*> group(const std::string& word) {
    // The space in the prefix keeps a longer word from matching: "params" finds "params get" but
    // not a command that merely begins with those letters.
    std::vector<const Command*> out;
    for (const Command& c : commands())
        if (startsWith(c.name, word + ' ')) out.push_back(&c);
    return out;
}

std::string verbs(const std::vector<const Command*>& g) {
    std::vector<std::string> v;
    for (const Command* c : g) v.push_back(c->name.substr(c->name.find(' ') + 1));
    return join(v, " or ");
}

void print(std::FILE* to, const std::string& text) {
    std::fputs(text.c_str(), to);
    std::fflush(to);
}

// Output the command could not write is a failure, whatever it did.
int checkedOutput(int rc) {
    if (!outputFailed()) return rc;
    error(outputError());
    // A command that succeeded but lost its output must not exit with 0. Failures of the device
    // and interruptions keep their own status.
    return rc == kOk || rc == kUsage ? kDeviceFailed : rc;
}

int runCommand(const Command& c, const std::vector<std::string>& args) {
    const Invocation inv = parse(c, args);
    // Help is looked at after the parse, so a bad option beside --help is still an error.
    if (inv.has("help")) {
        print(stdout, helpText(c));
        return kOk;
    }
    // declares comes first because has throws for a name the command did not declare.
    setJsonResults(inv.declares("json") && inv.has("json"));
    // Set before run, since the limit belongs to Device as a whole and not to one connection.
    if (inv.declares("timeout"))
        if (const auto ms = timeoutOf(inv)) Device::setWaitLimit(*ms);
    return c.run(inv);
}

}  // namespace

// Collects without stopping: unknown names, values and positionals pile up in one Parsed, and the
// caller decides what is an error. With optionsFirst, the first positional turns off option
// parsing, which is how dispatch leaves a command's options to the command.
Parsed parseArguments(const std::vector<Option>& options, const std::vector<std::string>& rawArgs, bool optionsFirst) {
    // The arguments as text: a byte that is no UTF-8 reads as U+FFFD.
    std::vector<std::string> args;
    for (const std::string& a : rawArgs) args.push_back(rules::json::validUtf8(a));
    Parsed p;
    bool positionalOnly = false;
    const auto known = [&](const std::string& name) {
        if (knownOption(options, name)) {
            p.found.push_back(name);
            return true;
        }
        p.unknown.push_back(name);
        return false;
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (positionalOnly) {
            p.positional.push_back(a);
        } else if (startsWith(a, "--")) {
            if (a.size() == 2) {
                positionalOnly = true;
                continue;
            }
            // For "--plan=x" the '=' is at 6, less the 2 dashes gives a length of 4: "plan".
            const std::string name = a.substr(2, a.find('=') == std::string::npos ? std::string::npos : a.find('=') - 2);
            if (known(name)) takeValue(options, name, a, args, i, p);
        } else if (startsWith(a, "-")) {
            if (a.size() == 1) {  // a lone dash: standard input, an argument
                p.positional.push_back(a);
                continue;
            }
            // Single letters run together: -h; a letter that takes a value
            // takes the rest ("-wVALUE", "-w=VALUE").
            std::string name;
            bool valueFound = false;
            // pos steps by whole characters, so a multi-byte letter stays together. A letter that
            // takes a value ends the run.
            for (std::size_t pos = 1; pos < a.size();) {
                std::size_t len = 1;
                while (pos + len < a.size() && (static_cast<unsigned char>(a[pos + len]) & 0xC0) == 0x80) ++len;
                name = a.substr(pos, len);
                const std::size_t next = pos + len;
                if (known(name)) {
                    const Option* o = knownOption(options, name);
                    if (!o->valueName.empty()) {
                        if (next < a.size()) {
                            p.values[o->names.front()].push_back(a.substr(a[next] == '=' ? next + 1 : next));
                            valueFound = true;
                        }
                        // With nothing left in the word the value is still owed; takeValue below
                        // gets it from the next argument.
                        break;
                    }
                    // A flag followed by '=' stops here, so that takeValue sees the '=' and
                    // reports the unexpected value.
                    if (next < a.size() && a[next] == '=') break;
                }
                pos = next;
            }
            if (!valueFound) takeValue(options, name, a, args, i, p);
        } else {
            p.positional.push_back(a);
            if (optionsFirst) positionalOnly = true;
        }
        if (i >= args.size()) break;
    }
    return p;
}

// Asking for an undeclared option is a slip in the command's code. Throwing here makes it show on
// the first run instead of reading as an option not given.
void Invocation::check(const std::string& name) const {
    if (std::find(declared_.begin(), declared_.end(), name) == declared_.end())
        throw DeclarationError("option --" + name + " is not declared");
}

bool Invocation::declares(const std::string& name) const {
    return std::find(declared_.begin(), declared_.end(), name) != declared_.end();
}

bool Invocation::has(const std::string& name) const {
    check(name);
    return set_.count(name) != 0;
}

std::optional<std::string> Invocation::value(const std::string& name) const {
    check(name);
    auto it = set_.find(name);
    if (it == set_.end()) return std::nullopt;
    // For a flag that was given this is empty too, as it has no value; has tells that from an
    // absent option.
    return it->second;
}

Invocation parse(const Command& c, const std::vector<std::string>& args) {
    std::vector<Option> options = c.options;
    options.push_back(helpOption());
    const Parsed parsed = parseArguments(options, args, false);
    if (parsed.failed()) parseError(parsed, args, c);
    Invocation inv;
    for (const Option& o : options) {
        const std::string name = longName(o);
        inv.declared_.push_back(name);
        if (!isSet(parsed, o)) continue;
        if (o.valueName.empty()) {
            inv.set_[name] = std::nullopt;
        } else {
            // Values are stored under the first name, while set_ uses the long one; both spellings
            // of an option therefore meet here. Given twice, as --duration 10 --duration 20, the
            // second counts: 20.
            const auto it = parsed.values.find(o.names.front());
            inv.set_[name] = it == parsed.values.end() ? std::string() : it->second.back();  // the last one given
        }
    }
    inv.positional_ = parsed.positional;
    return inv;
}

std::string helpText(const Command& c) {
    std::string s;
    const std::vector<Form> forms = formsOf(c);
    // The column of the first argument: 13 characters for "Usage: odrim ", the name and a space,
    // which is 19 for bootp.
    const std::size_t indent = characters("Usage: odrim ") + characters(c.name) + 1;
    for (std::size_t i = 0; i < forms.size(); ++i)
        s += wrapped(i == 0 ? "Usage: " : "       ", formLine(c, forms[i]), indent) + '\n';
    s += '\n' + c.description + '\n';
    if (!c.arguments.empty()) {
        std::vector<std::pair<std::string, std::string>> rows;
        for (const Argument& a : c.arguments) rows.emplace_back(a.name, a.description);
        s += "\nArguments:\n" + table(rows);
    }
    std::vector<std::pair<std::string, std::string>> rows;
    for (const Option& o : c.options) rows.emplace_back(optionSyntax(o), o.description);
    rows.emplace_back(optionSyntax(helpOption()), helpOption().description);
    s += "\nOptions:\n" + table(rows);
    return s;
}

std::string mainHelpText() {
    std::vector<std::pair<std::string, std::string>> commandRows;
    for (const Command& c : commands()) commandRows.emplace_back(c.name, c.summary);
    std::string s =
        "Usage: odrim COMMAND [OPTIONS]\n"
        "\n"
        "Commissioning of EtherNet/IP devices such as the KT40 encoder from the command line.\n"
        "\n"
        "Commands:\n";
    s += table(commandRows);
    s += "\nOptions:\n" +
         table({{optionSyntax(helpOption()), "show this help (after a command: that command's)"},
                {optionSyntax(versionOption()), versionOption().description}});
    s +=
        "\nExit status: 0 success, 1 the device refused, timed out or could not be reached,\n"
        "2 usage errors and bad input, 130 interrupted.\n"
        "odrim COMMAND --help shows the command's options; see odrim(1).\n";
    return s;
}

int dispatch(const std::vector<std::string>& args) {
    try {
        if (args.empty()) {
            // Help nobody asked for goes to stderr with a usage status, so a script does not take
            // it for output; help asked for goes to stdout with 0.
            print(stderr, mainHelpText());
            return kUsage;
        }
        // odrim's own options come before the command; what follows the
        // command is the command's.
        const Parsed parsed = parseArguments({helpOption(), versionOption()}, args, true);
        if (parsed.failed()) {
            if (!parsed.unknown.empty()) throw UsageError("unknown option " + dashed(parsed.unknown.front()));
            throw UsageError(parsed.error);
        }
        const std::vector<std::string>& rest = parsed.positional;
        if (isSet(parsed, helpOption()) || (!rest.empty() && rest.front() == "help")) {
            print(stdout, mainHelpText());
            return kOk;
        }
        if (isSet(parsed, versionOption())) {
            print(stdout, "odrim " ODRIM_VERSION "\n");
            return kOk;
        }
        if (rest.empty()) {
            print(stderr, mainHelpText());
            return kUsage;
        }
        const std::string& word = rest.front();
        // rest is the converted text, so the command's words are taken from the end of args by
        // count: "get A 1 1 1" makes rest five long and tail the last four.
        std::vector<std::string> tail(args.end() - static_cast<std::ptrdiff_t>(rest.size() - 1), args.end());
        // "inventory diff" before "inventory": a command may have verbs beside it.
        if (!tail.empty())
            if (const Command* c = find(word + ' ' + rules::json::validUtf8(tail.front())))
                return checkedOutput(runCommand(*c, std::vector<std::string>(tail.begin() + 1, tail.end())));
        // Reached when the next word is no verb, so plain "inventory" still runs with its own
        // arguments.
        if (const Command* c = find(word)) return checkedOutput(runCommand(*c, tail));
        // word is now no command by itself: either the first half of two-word ones, like params,
        // or unknown.
        const auto verbsOf = group(word);
        if (verbsOf.empty()) throw UsageError("unknown command '" + word + "' (see odrim --help)");
        if (tail.empty()) throw UsageError(word + ": missing action (" + verbs(verbsOf) + ")");
        if (tail.front() == "--help" || tail.front() == "-h") {
            std::string text;
            for (const Command* c : verbsOf) text += (text.empty() ? "" : "\n") + helpText(*c);
            print(stdout, text);
            return kOk;
        }
        const Command* c = find(word + ' ' + rules::json::validUtf8(tail.front()));
        if (!c) throw UsageError(word + ": unknown action '" + tail.front() + "' (" + verbs(verbsOf) + ")");
        return checkedOutput(runCommand(*c, std::vector<std::string>(tail.begin() + 1, tail.end())));
    } catch (const UsageError& e) {
        return failure(std::nullopt, e.what(), kUsage, "invalid");
    } catch (const DeclarationError&) {
        throw;  // ends the program loudly
    } catch (const std::exception& e) {
        error(e.what());
        return kDeviceFailed;
    }
}

const std::vector<Command>& commands() {
    // Built on the first call and kept, so the pointers handed out by find and group stay valid.
    // The order here is the order in the main help; lookup does not depend on it.
    static const std::vector<Command> all{scanCommand(),     identifyCommand(), infoCommand(),
                                          paramsGetCommand(), paramsSetCommand(), pollCommand(),
                                          setIpCommand(),     switchCommand(),    getCommand(),
                                          setCommand(),       resetCommand(),     commissionCommand(),
                                          bootpCommand(),     inventoryCommand(), inventoryDiffCommand()};
    return all;
}

}  // namespace cli
