// The command line of both entries, read the one way: the tray program's options, which the console host
// shares, and the console host's own --help and --version.
#pragma once

#include <cstddef>

// What the command line asks for.
constexpr long D_LONG_WINMAIN_ACTION_RUN = 0;      // a normal start
constexpr long D_LONG_WINMAIN_ACTION_QUIT = 1;     // "QuitApplication": end the running instance
constexpr long D_LONG_WINMAIN_ACTION_DELETE = 2;   // "DeleteSettingFiles": delete config.ini
constexpr long D_LONG_WINMAIN_ACTION_HELP = 3;     // "--help" or "-h" (console host)
constexpr long D_LONG_WINMAIN_ACTION_VERSION = 4;  // "--version" (console host)
constexpr long D_LONG_WINMAIN_ACTION_UNKNOWN = 5;  // another word that begins with '-' (console host)

constexpr const char *D_PCHAR_WINMAIN_OPTION_DEBUG = "DEBUG";
constexpr const char *D_PCHAR_WINMAIN_OPTION_QUIT = "QuitApplication";
constexpr const char *D_PCHAR_WINMAIN_OPTION_DELETE = "DeleteSettingFiles";

// The longest unknown option that is kept to be shown, terminating NUL included.
constexpr size_t D_SIZE_WINMAIN_UNKNOWN_OPTION = 64;

struct WinMain_Options {
    long longAction;
    long longDebug;                                     // 1: "DEBUG" turns the trace log on
    char charUnknown[D_SIZE_WINMAIN_UNKNOWN_OPTION];    // the unknown option, cut at a whole character
};

// Reads the command line (the console host joins its arguments with blanks). "DEBUG" anywhere in it turns
// the trace on; a line that begins with "QuitApplication" or "DeleteSettingFiles" (compared in this order,
// as prefixes) asks for that; any other line is a normal start. With longConsoleOptions 1 the words that
// begin with '-' come first: the first of them is --help, -h or --version, or else an unknown option.
void WinMain_ReadOptions(const char *pcharCommandLine, long longConsoleOptions, WinMain_Options *pstructOptions);
