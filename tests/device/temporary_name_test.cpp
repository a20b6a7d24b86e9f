/*
 * Checks that temporary_name_beside places the temporary name in the target's own folder, for
 * POSIX, Windows, drive-relative and UNC paths. It also checks that two calls with the same
 * arguments give different names.
 */
#include "device/temporary_name.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(TemporaryName, StaysInTheFolderOfTheTarget) {
    const struct {
        const char* path;
        const char* folder;
    } cases[] = {
        {"/home/user/dumps/game.bin", "/home/user/dumps/"},
        {"game.bin", ""},
        {"C:\\Users\\user\\game.bin", "C:\\Users\\user\\"},
        {"C:/Users/user/game.bin", "C:/Users/user/"},
        {"G:game.bin", "G:"},  // the current folder of drive G
        {"\\\\server\\share\\game.bin", "\\\\server\\share\\"},
    };
    for (const auto& c : cases) {
        const std::string name = platform::temporary_name_beside(c.path, 1234);
        // The folder is everything up to and including the last slash, backslash or colon.
        EXPECT_EQ(name.substr(0, name.find_last_of("/\\:") + 1), c.folder) << c.path;
        EXPECT_NE(name, c.path);
    }
}

TEST(TemporaryName, NeverTheSameTwice) {
    EXPECT_NE(platform::temporary_name_beside("/tmp/game.bin", 1),
              platform::temporary_name_beside("/tmp/game.bin", 1));
}

}  // namespace
