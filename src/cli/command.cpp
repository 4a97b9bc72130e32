#include "cli/command.hpp"

#include <QCommandLineParser>
#include <algorithm>
#include <cstdio>

#include "cli/args.hpp"
#include "cli/commands.hpp"
#include "cli/common.hpp"
#include "cli/device.hpp"
#include "cli/output.hpp"

namespace cli {

namespace {

const QCommandLineOption& helpOption() {
    static const QCommandLineOption o({QStringLiteral("h"), QStringLiteral("help")},
                                      QStringLiteral("show this help and exit"));
    return o;
}

const QCommandLineOption& versionOption() {
    static const QCommandLineOption o(QStringLiteral("version"), QStringLiteral("print the version and exit"));
    return o;
}

QString longName(const QCommandLineOption& o) {
    for (const QString& n : o.names())
        if (n.size() > 1) return n;
    return o.names().constFirst();
}

QString dashed(const QString& name) { return (name.size() > 1 ? QStringLiteral("--") : QStringLiteral("-")) + name; }

// "-h, --help" or "--wait MS"
QString optionSyntax(const QCommandLineOption& o) {
    QStringList names;
    for (const QString& n : o.names()) names << dashed(n);
    QString s = names.join(QStringLiteral(", "));
    if (!o.valueName().isEmpty()) s += u' ' + o.valueName();
    return s;
}

const QCommandLineOption& declared(const Command& c, const QString& name) {
    for (const QCommandLineOption& o : c.options)
        if (o.names().contains(name)) return o;
    throw DeclarationError("odrim " + c.name.toStdString() + ": the form names an undeclared option --" +
                           name.toStdString());
}

QString formLine(const Command& c, const Form& f) {
    QString s = QStringLiteral("odrim ") + c.name;
    for (const Argument& a : c.arguments) s += u' ' + a.name;
    for (const QString& n : f.required) {
        const QCommandLineOption& o = declared(c, n);
        s += u' ' + dashed(n) + (o.valueName().isEmpty() ? QString() : u' ' + o.valueName());
    }
    for (const QString& n : f.optional) {
        const QCommandLineOption& o = declared(c, n);
        s += QStringLiteral(" [") + dashed(n) + (o.valueName().isEmpty() ? QString() : u' ' + o.valueName()) + u']';
    }
    return s;
}

QList<Form> formsOf(const Command& c) {
    if (!c.forms.isEmpty()) return c.forms;
    Form every;
    for (const QCommandLineOption& o : c.options) every.optional << longName(o);
    return {every};
}

// Two columns, the second aligned; a first column too wide for that puts
// its description on a line of its own.
QString table(const QList<std::pair<QString, QString>>& rows) {
    constexpr qsizetype kMaxColumn = 28;
    qsizetype width = 0;
    for (const auto& r : rows)
        if (r.first.size() <= kMaxColumn) width = std::max(width, r.first.size());
    QString s;
    for (const auto& r : rows) {
        s += QStringLiteral("  ") + r.first;
        if (r.first.size() > width) s += u'\n' + QString(width + 2, u' ');
        else s += QString(width - r.first.size(), u' ');
        s += QStringLiteral("  ") + r.second + u'\n';
    }
    return s;
}

// A usage line broken before an option where it passes 79 columns, the
// rest indented under the command's first argument.
QString wrapped(const QString& head, const QString& line, qsizetype indent) {
    QString out = head;
    qsizetype column = head.size();
    const QStringList words = line.split(u' ');
    for (qsizetype i = 0; i < words.size(); ++i) {
        QString word = words[i];
        // An option keeps its value on its line.
        while (i + 1 < words.size() && !words[i + 1].startsWith(u'-') && !words[i + 1].startsWith(u'[') &&
               word.startsWith(QStringLiteral("--")))
            word += u' ' + words[++i];
        if (column > indent && column + 1 + word.size() > 79) {
            out += u'\n' + QString(indent, u' ');
            column = indent;
        } else if (column > head.size()) {
            out += u' ';
            ++column;
        }
        out += word;
        column += word.size();
    }
    return out;
}

// A parse error in the words the hand-written parser used before, which
// scripts and the tests read.
[[noreturn]] void parseError(const QCommandLineParser& parser, const QStringList& argv, const Command& c) {
    if (!parser.unknownOptionNames().isEmpty())
        throw UsageError("unknown option " + dashed(parser.unknownOptionNames().constFirst()).toStdString());
    for (qsizetype i = 1; i < argv.size(); ++i) {
        const QString& a = argv[i];
        if (a == QStringLiteral("--")) break;
        if (!a.startsWith(QStringLiteral("--"))) continue;
        const qsizetype eq = a.indexOf(u'=');
        const QString name = a.mid(2, eq < 0 ? -1 : eq - 2);
        for (const QCommandLineOption& o : c.options + QList<QCommandLineOption>{helpOption()}) {
            if (!o.names().contains(name)) continue;
            if (o.valueName().isEmpty() && eq >= 0) throw UsageError("option --" + name.toStdString() + " takes no value");
            if (!o.valueName().isEmpty() && eq < 0 && i + 1 == argv.size())
                throw UsageError("option --" + name.toStdString() + " needs a value");
        }
    }
    throw UsageError(parser.errorText().toStdString());
}

const Command* find(const QString& name) {
    for (const Command& c : commands())
        if (c.name == name) return &c;
    return nullptr;
}

// The commands named "WORD VERB", e.g. the two of params.
std::vector<const Command*> group(const QString& word) {
    std::vector<const Command*> out;
    for (const Command& c : commands())
        if (c.name.startsWith(word + u' ')) out.push_back(&c);
    return out;
}

QString verbs(const std::vector<const Command*>& g) {
    QStringList v;
    for (const Command* c : g) v << c->name.section(u' ', 1);
    return v.join(QStringLiteral(" or "));
}

void print(std::FILE* to, const std::string& text) {
    std::fputs(text.c_str(), to);
    std::fflush(to);
}

// Output the command could not write is a failure, whatever it did.
int checkedOutput(int rc) {
    if (!outputFailed()) return rc;
    error(outputError());
    return rc == kOk || rc == kUsage ? kDeviceFailed : rc;
}

int runCommand(const Command& c, const std::vector<std::string>& args) {
    const Invocation inv = parse(c, args);
    if (inv.has("help")) {
        print(stdout, helpText(c));
        return kOk;
    }
    setJsonResults(inv.declares("json") && inv.has("json"));
    if (inv.declares("timeout"))
        if (const auto ms = timeoutOf(inv)) Device::setWaitLimit(*ms);
    return c.run(inv);
}

}  // namespace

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
    return it->second;
}

Invocation parse(const Command& c, const std::vector<std::string>& args) {
    QCommandLineParser parser;
    QList<QCommandLineOption> options = c.options;
    options << helpOption();
    parser.addOptions(options);
    QStringList argv{QStringLiteral("odrim")};
    for (const std::string& a : args) argv << QString::fromLocal8Bit(a.c_str());
    if (!parser.parse(argv)) parseError(parser, argv, c);
    Invocation inv;
    for (const QCommandLineOption& o : options) {
        const std::string name = longName(o).toStdString();
        inv.declared_.push_back(name);
        if (!parser.isSet(o)) continue;
        if (o.valueName().isEmpty()) inv.set_[name] = std::nullopt;
        else inv.set_[name] = parser.value(o).toLocal8Bit().toStdString();  // the last one given
    }
    for (const QString& p : parser.positionalArguments()) inv.positional_.push_back(p.toLocal8Bit().toStdString());
    return inv;
}

std::string helpText(const Command& c) {
    QString s;
    const QList<Form> forms = formsOf(c);
    const qsizetype indent = QStringLiteral("Usage: odrim ").size() + c.name.size() + 1;
    for (qsizetype i = 0; i < forms.size(); ++i)
        s += wrapped(i == 0 ? QStringLiteral("Usage: ") : QStringLiteral("       "), formLine(c, forms[i]), indent) +
             u'\n';
    s += u'\n' + c.description + u'\n';
    if (!c.arguments.isEmpty()) {
        QList<std::pair<QString, QString>> rows;
        for (const Argument& a : c.arguments) rows.append({a.name, a.description});
        s += QStringLiteral("\nArguments:\n") + table(rows);
    }
    QList<std::pair<QString, QString>> rows;
    for (const QCommandLineOption& o : c.options + QList<QCommandLineOption>{helpOption()})
        rows.append({optionSyntax(o), o.description()});
    s += QStringLiteral("\nOptions:\n") + table(rows);
    return s.toStdString();
}

std::string mainHelpText() {
    QList<std::pair<QString, QString>> commandRows;
    for (const Command& c : commands()) commandRows.append({c.name, c.summary});
    QString s = QStringLiteral(
        "Usage: odrim COMMAND [OPTIONS]\n"
        "\n"
        "Commissioning of EtherNet/IP devices such as the KT40 encoder from the command line.\n"
        "\n"
        "Commands:\n");
    s += table(commandRows);
    s += QStringLiteral("\nOptions:\n") +
         table({{optionSyntax(helpOption()), QStringLiteral("show this help (after a command: that command's)")},
                {optionSyntax(versionOption()), versionOption().description()}});
    s += QStringLiteral(
        "\nExit status: 0 success, 1 the device refused, timed out or could not be reached,\n"
        "2 usage errors and bad input, 130 interrupted.\n"
        "odrim COMMAND --help shows the command's options; see odrim(1).\n");
    return s.toStdString();
}

int dispatch(const std::vector<std::string>& args) {
    try {
        if (args.empty()) {
            print(stderr, mainHelpText());
            return kUsage;
        }
        // odrim's own options come before the command; what follows the
        // command is the command's.
        QCommandLineParser parser;
        parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);
        parser.addOptions({helpOption(), versionOption()});
        QStringList argv{QStringLiteral("odrim")};
        for (const std::string& a : args) argv << QString::fromLocal8Bit(a.c_str());
        if (!parser.parse(argv)) {
            if (!parser.unknownOptionNames().isEmpty())
                throw UsageError("unknown option " + dashed(parser.unknownOptionNames().constFirst()).toStdString());
            throw UsageError(parser.errorText().toStdString());
        }
        const QStringList rest = parser.positionalArguments();
        if (parser.isSet(helpOption()) || (!rest.isEmpty() && rest.constFirst() == QStringLiteral("help"))) {
            print(stdout, mainHelpText());
            return kOk;
        }
        if (parser.isSet(versionOption())) {
            print(stdout, "odrim " ODRIM_VERSION "\n");
            return kOk;
        }
        if (rest.isEmpty()) {
            print(stderr, mainHelpText());
            return kUsage;
        }
        const QString word = rest.constFirst();
        std::vector<std::string> tail(args.end() - (rest.size() - 1), args.end());
        // "inventory diff" before "inventory": a command may have verbs beside it.
        if (!tail.empty())
            if (const Command* c = find(word + u' ' + QString::fromLocal8Bit(tail.front().c_str())))
                return checkedOutput(runCommand(*c, std::vector<std::string>(tail.begin() + 1, tail.end())));
        if (const Command* c = find(word)) return checkedOutput(runCommand(*c, tail));
        const auto verbsOf = group(word);
        if (verbsOf.empty()) throw UsageError("unknown command '" + word.toStdString() + "' (see odrim --help)");
        const std::string w = word.toStdString();
        if (tail.empty()) throw UsageError(w + ": missing action (" + verbs(verbsOf).toStdString() + ")");
        if (tail.front() == "--help" || tail.front() == "-h") {
            std::string text;
            for (const Command* c : verbsOf) text += (text.empty() ? "" : "\n") + helpText(*c);
            print(stdout, text);
            return kOk;
        }
        const QString verb = QString::fromLocal8Bit(tail.front().c_str());
        const Command* c = find(word + u' ' + verb);
        if (!c)
            throw UsageError(w + ": unknown action '" + tail.front() + "' (" + verbs(verbsOf).toStdString() + ")");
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
    static const std::vector<Command> all{scanCommand(),     identifyCommand(), infoCommand(),
                                          paramsGetCommand(), paramsSetCommand(), pollCommand(),
                                          setIpCommand(),     switchCommand(),    getCommand(),
                                          setCommand(),       resetCommand(),     commissionCommand(),
                                          bootpCommand(),     inventoryCommand(), inventoryDiffCommand()};
    return all;
}

}  // namespace cli
