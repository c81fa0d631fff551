// The command line of both entries: the tray program's options (prefixes and "DEBUG" anywhere) and the
// console host's own words that begin with '-'.
#include "app/options.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(OptionsTest, BothEntriesReadTheLineTheSameWay) {
    const struct {
        const char *pcharLine;
        long longConsole;
        long longAction;
        long longDebug;
        const char *pcharUnknown;
    } structCases[] = {
        {"", 0, D_LONG_WINMAIN_ACTION_RUN, 0, ""},
        {"DEBUG", 0, D_LONG_WINMAIN_ACTION_RUN, 1, ""},
        {"xDEBUGx", 1, D_LONG_WINMAIN_ACTION_RUN, 1, ""},
        {"QuitApplication", 0, D_LONG_WINMAIN_ACTION_QUIT, 0, ""},
        {"QuitApplicationNow DEBUG", 1, D_LONG_WINMAIN_ACTION_QUIT, 1, ""},
        {"QuitApplication DeleteSettingFiles", 0, D_LONG_WINMAIN_ACTION_QUIT, 0, ""},
        {"DeleteSettingFiles", 1, D_LONG_WINMAIN_ACTION_DELETE, 0, ""},
        {"DEBUG DeleteSettingFiles", 0, D_LONG_WINMAIN_ACTION_RUN, 1, ""},
        {"quitapplication", 0, D_LONG_WINMAIN_ACTION_RUN, 0, ""},
        // The console host's words that begin with '-'; the tray program takes them as a normal start.
        {"--help", 0, D_LONG_WINMAIN_ACTION_RUN, 0, ""},
        {"--help", 1, D_LONG_WINMAIN_ACTION_HELP, 0, ""},
        {"DEBUG -h", 1, D_LONG_WINMAIN_ACTION_HELP, 1, ""},
        {"--version", 1, D_LONG_WINMAIN_ACTION_VERSION, 0, ""},
        {"QuitApplication --version", 1, D_LONG_WINMAIN_ACTION_VERSION, 0, ""},
        {"--port 80 --help", 1, D_LONG_WINMAIN_ACTION_UNKNOWN, 0, "--port"},
        {"--helpme", 1, D_LONG_WINMAIN_ACTION_UNKNOWN, 0, "--helpme"},
        {"-", 1, D_LONG_WINMAIN_ACTION_UNKNOWN, 0, "-"},
    };
    for (const auto &structCase : structCases) {
        WinMain_Options structOptions;
        WinMain_ReadOptions(structCase.pcharLine, structCase.longConsole, &structOptions);
        EXPECT_EQ(structCase.longAction, structOptions.longAction) << structCase.pcharLine;
        EXPECT_EQ(structCase.longDebug, structOptions.longDebug) << structCase.pcharLine;
        EXPECT_STREQ(structCase.pcharUnknown, structOptions.charUnknown) << structCase.pcharLine;
    }
    // An unknown option longer than its place is kept cut at a whole character ("表" is 95 5C).
    WinMain_Options structOptions;
    std::string stringLong = "-" + std::string(61, 'x') + "表";
    WinMain_ReadOptions(stringLong.c_str(), 1, &structOptions);
    EXPECT_EQ("-" + std::string(61, 'x'), std::string(structOptions.charUnknown));
}

}  // namespace
