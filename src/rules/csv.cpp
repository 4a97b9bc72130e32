/*
 * Writes and reads single CSV cells so that csvCells gives back the text csvCell was given,
 * apostrophes and quotes included.
 */
#include "rules/csv.hpp"

namespace rules {

namespace {

bool quotedStart(char c) { return c == '=' || c == '+' || c == '-' || c == '@' || c == '\t' || c == '\r' || c == '\''; }

}  // namespace

std::string csvCell(std::string_view text) {
    // The apostrophe goes on before the quoting, so it lands inside the quotes: -5,3 is written as
    // "'-5,3".
    std::string s = !text.empty() && quotedStart(text[0]) ? "'" + std::string(text) : std::string(text);
    if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
    std::string out = "\"";
    for (char c : s) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + '"';
}

std::vector<std::string> csvCells(std::string_view line) {
    std::vector<std::string> out(1);
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') out.back() += '"', ++i;
            else if (c == '"') quoted = false;
            else out.back() += c;
        } else if (c == '"') quoted = true;
        else if (c == ',') out.emplace_back();
        else out.back() += c;
    }
    // Only an apostrophe before a character csvCell guards is dropped: '=1 becomes =1, while 'abc
    // keeps its own.
    for (std::string& cell : out)
        if (cell.size() >= 2 && cell[0] == '\'' && quotedStart(cell[1])) cell.erase(0, 1);
    return out;
}

}  // namespace rules
