// The Qt-free shims' Windows branch, run under Wine with its output in a
// file: not a console, and a file flushed to the disk.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/terminal.hpp"

TEST(Terminal, RedirectedStreamsAreNoConsole) {
    EXPECT_FALSE(platform::stdoutIsTerminal());
    EXPECT_FALSE(platform::stderrIsTerminal());
}

TEST(Terminal, FlushToDiskLeavesTheLineInTheFile) {
    const auto path = std::filesystem::temp_directory_path() / "odrim-flush-test.csv";
    std::FILE* f = std::fopen(path.string().c_str(), "wb");
    ASSERT_TRUE(f);
    std::fputs("a,b\n", f);
    EXPECT_TRUE(platform::flushToDisk(f));
    std::ifstream in(path, std::ios::binary);
    std::stringstream got;
    got << in.rdbuf();
    EXPECT_EQ(got.str(), "a,b\n");  // in the file while still open
    in.close();
    std::fclose(f);
    std::filesystem::remove(path);
}
