// Whole files as the command line writes them: replaced whole or not at
// all, the old file's permissions kept, nothing left beside it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/files.hpp"

namespace {

namespace fs = std::filesystem;

class Folder {
public:
    Folder() : path_(fs::temp_directory_path() / ("odrim-files-" + std::to_string(::getpid()))) {
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ~Folder() { fs::remove_all(path_); }
    std::string file(const char* name) const { return (path_ / name).string(); }
    // What the folder holds besides the files named.
    std::size_t entries() const { return static_cast<std::size_t>(std::distance(fs::directory_iterator(path_), {})); }

private:
    fs::path path_;
};

std::string contents(const std::string& path) {
    std::string error;
    return platform::readFile(path, error).value_or("<" + error + ">");
}

TEST(SaveFile, ReplacesWholeKeepingPermissionsOrLeavesTheOldFile) {
    Folder dir;
    const std::string path = dir.file("profile.json");
    std::string error;
    ASSERT_TRUE(platform::saveFile(path, "first\n", error)) << error;
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    ASSERT_TRUE(platform::saveFile(path, "second\n", error)) << error;
    EXPECT_EQ(contents(path), "second\n");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(dir.entries(), 1u);

    // Made, then never committed (an interrupted run): the old file stays.
    {
        auto f = platform::SaveFile::open(path, error);
        ASSERT_TRUE(f) << error;
        EXPECT_EQ(dir.entries(), 2u);
    }
    EXPECT_EQ(contents(path), "second\n");
    EXPECT_EQ(dir.entries(), 1u);

    EXPECT_FALSE(platform::SaveFile::open(dir.file("no-such-dir/x"), error));
    EXPECT_EQ(error, "No such file or directory");
    EXPECT_FALSE(platform::readFile(dir.file("missing"), error));
    EXPECT_EQ(error, "No such file or directory");
    EXPECT_FALSE(platform::readFile(dir.file(""), error));  // the folder itself
    EXPECT_EQ(error, "file to open is a directory");
    EXPECT_EQ(platform::readFile(path, error, 3).value_or(""), "sec");
}

}  // namespace
