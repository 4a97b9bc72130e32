// Runs a fuzz target over seed files without libFuzzer: the g++ and
// sanitizer builds replay the committed corpus as an ordinary test.
// Arguments: files or directories; a file ending in .hex holds hex digits
// (blanks, new lines and '#' comment lines ignored), any other file raw bytes.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "check.hpp"

namespace {

std::vector<std::uint8_t> load(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::vector<std::uint8_t> raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (p.extension() != ".hex") return raw;
    std::vector<std::uint8_t> out;
    int nibble = -1;
    bool comment = false;
    for (std::uint8_t c : raw) {
        if (c == '\n') comment = false;
        if (comment) continue;
        if (c == '#') comment = true;
        if (comment || !std::isxdigit(c)) continue;
        const int v = std::isdigit(c) ? c - '0' : std::tolower(c) - 'a' + 10;
        if (nibble < 0) {
            nibble = v;
        } else {
            out.push_back(static_cast<std::uint8_t>(nibble << 4 | v));
            nibble = -1;
        }
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 0;
    for (int i = 1; i < argc; ++i) {
        std::vector<std::filesystem::path> files;
        if (std::filesystem::is_directory(argv[i])) {
            for (const auto& e : std::filesystem::directory_iterator(argv[i]))
                if (e.is_regular_file()) files.push_back(e.path());
        } else {
            files.emplace_back(argv[i]);
        }
        for (const auto& f : files) {
            const auto bytes = load(f);
            LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
            ++runs;
        }
    }
    std::printf("%d inputs replayed\n", runs);
    return runs > 0 ? 0 : 1;
}
