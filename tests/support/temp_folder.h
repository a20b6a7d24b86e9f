/*
 * Gives each test its own folder, made by mkdtemp under gtest's temp directory and deleted with
 * its contents when the TempFolder goes out of scope. write puts bytes at a relative name and
 * returns the full path. read_file and names_in then read back what the code under test left
 * there.
 */
#pragma once
// A folder under the test temp directory, removed with everything in it at the end of the test.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

class TempFolder {
public:
    TempFolder() {
        // mkdtemp replaces the trailing X's in place, so on success pattern holds the new folder's
        // path.
        std::string pattern = ::testing::TempDir() + "karvex_test_XXXXXX";
        if (::mkdtemp(pattern.data()) != nullptr)
            path_ = pattern;
        // On failure path_ stays empty; the test is marked failed but keeps running.
        EXPECT_FALSE(path_.empty()) << "cannot create a folder under " << ::testing::TempDir();
    }
    ~TempFolder() {
        // Errors are dropped, so removal never throws from the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

    // Creates the folders on the way.
    std::string write(const std::string& name, const std::string& text) const {
        return write(name, std::vector<uint8_t>(text.begin(), text.end()));
    }
    std::string write(const std::string& name, const std::vector<uint8_t>& bytes) const {
        const std::filesystem::path file = path_ + "/" + name;
        std::error_code ignored;
        // Any folders between path_ and the file are made first; their errors are ignored and
        // surface as a failed write.
        std::filesystem::create_directories(file.parent_path(), ignored);
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return file.string();
    }

private:
    std::string path_;
};

// Reads the whole file as bytes; a file that cannot be opened gives an empty vector.
inline std::vector<uint8_t> read_file(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The names in a folder, sorted.
inline std::vector<std::string> names_in(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}
