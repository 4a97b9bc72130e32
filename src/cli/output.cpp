#include "cli/output.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/terminal.hpp"

namespace cli {

std::string printable(const std::string& latin1) {
    std::string out;
    for (const char ch : latin1) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0)) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        } else if (c == '\\') {
            out += "\\\\";
        } else if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::string jsonText(const std::string& latin1) { return rules::json::fromLatin1(latin1); }

namespace {
int g_outputErrno = 0;
bool g_outputFailed = false;

void written() {
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        if (!g_outputFailed) g_outputErrno = errno;
        g_outputFailed = true;
    }
}
}  // namespace

bool outputFailed() { return g_outputFailed; }

std::string outputError() {
    return std::string("cannot write to standard output: ") +
           (g_outputErrno ? std::strerror(g_outputErrno) : "write error");
}

namespace {
bool g_json = false;
}  // namespace

void setJsonResults(bool on) { g_json = on; }
bool jsonResults() { return g_json; }

void printJson(const JsonObject& o) {
    const std::string b = rules::json::compact(o);
    std::fwrite(b.data(), 1, b.size(), stdout);
    std::fputc('\n', stdout);
    written();
}

void printLine(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    written();
}

void error(const std::string& message) {
    std::fprintf(stderr, "odrim: %s\n", message.c_str());
    std::fflush(stderr);
}

void notice(const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

bool progressShown() { return platform::stderrIsTerminal(); }

void progress(const std::string& line) {
    if (!progressShown()) return;
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

}  // namespace cli
