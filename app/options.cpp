/*
 * Turns one command line into a WinMain_Options record in a fixed order: the DEBUG flag first,
 * then, for the console host only, the first dash word, then the QuitApplication and
 * DeleteSettingFiles prefixes. The record is cleared first, so a line that matches nothing is left
 * with action RUN (0) and an empty unknown-option text.
 */
#include "app/options.h"

#include <cstring>

#include "text/text.h"

namespace {

// The console host's first word that begins with '-', as an action; RUN when there is none.
long WinMain_ReadDashWord(const char *pcharCommandLine, WinMain_Options *pstructOptions) {
    const char *pcharAt = pcharCommandLine;
    while (*pcharAt != '\0') {
        // Words are split on single blanks. Two blanks in a row give an empty word, which is
        // passed over one blank at a time. In "DEBUG --x", "DEBUG" is skipped and "--x" (3 bytes)
        // is read.
        size_t sizeWord = strcspn(pcharAt, " ");
        if (pcharAt[0] == '-' && sizeWord > 0) {
            auto Is = [&](const char *pcharOption) {
                return strlen(pcharOption) == sizeWord && strncmp(pcharAt, pcharOption, sizeWord) == 0;
            };
            if (Is("--help") || Is("-h")) return D_LONG_WINMAIN_ACTION_HELP;
            if (Is("--version")) return D_LONG_WINMAIN_ACTION_VERSION;
            // A word of 100 bytes is cut to at most 63, then back to a whole character, which
            // leaves room for the NUL at index sizeKept.
            size_t sizeKept = Text_WholeCharacters(pcharAt, sizeWord < sizeof(pstructOptions->charUnknown)
                                                                ? sizeWord
                                                                : sizeof(pstructOptions->charUnknown) - 1);
            memcpy(pstructOptions->charUnknown, pcharAt, sizeKept);
            pstructOptions->charUnknown[sizeKept] = '\0';
            return D_LONG_WINMAIN_ACTION_UNKNOWN;
        }
        pcharAt += sizeWord;
        if (*pcharAt == ' ') ++pcharAt;
    }
    return D_LONG_WINMAIN_ACTION_RUN;
}

bool WinMain_BeginsWith(const char *pcharText, const char *pcharPrefix) {
    return strncmp(pcharText, pcharPrefix, strlen(pcharPrefix)) == 0;
}

}  // namespace

void WinMain_ReadOptions(const char *pcharCommandLine, long longConsoleOptions, WinMain_Options *pstructOptions) {
    memset(pstructOptions, 0, sizeof(*pstructOptions));
    const char *pcharLine = pcharCommandLine != nullptr ? pcharCommandLine : "";
    // This is a plain substring search, so "DEBUG" turns the trace on wherever it appears, even
    // inside a longer word.
    pstructOptions->longDebug = strstr(pcharLine, D_PCHAR_WINMAIN_OPTION_DEBUG) != nullptr ? 1 : 0;
    if (longConsoleOptions != 0) {
        pstructOptions->longAction = WinMain_ReadDashWord(pcharLine, pstructOptions);
        // Help, version and unknown options end the reading here, so QuitApplication is never also
        // looked for on such a line.
        if (pstructOptions->longAction != D_LONG_WINMAIN_ACTION_RUN) return;
    }
    if (WinMain_BeginsWith(pcharLine, D_PCHAR_WINMAIN_OPTION_QUIT)) {
        pstructOptions->longAction = D_LONG_WINMAIN_ACTION_QUIT;
    } else if (WinMain_BeginsWith(pcharLine, D_PCHAR_WINMAIN_OPTION_DELETE)) {
        pstructOptions->longAction = D_LONG_WINMAIN_ACTION_DELETE;
    }
}
