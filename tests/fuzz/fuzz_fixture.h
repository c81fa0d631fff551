// What the fuzz targets share: a small published tree at a fixed place (so that the dictionary and the
// seeds can name its paths), the password, and logs kept quiet.
#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/config.h"
#include "log/log.h"

constexpr char D_CHARS_FUZZ_PASSWORD[] = "tarimuso";
constexpr char D_CHARS_FUZZ_DOCS[] = "/tmp/sorvane-fuzz/docs";

// A target finds a broken rule: the engine counts the abort as a crash.
#define FUZZ_ASSERT(condition)                                                         \
    do {                                                                               \
        if (!(condition)) {                                                            \
            fprintf(stderr, "%s:%d: broken: %s\n", __FILE__, __LINE__, #condition);    \
            abort();                                                                   \
        }                                                                              \
    } while (0)

inline void Fuzz_WriteFile(const char *pcharPath, const char *pcharText) {
    FILE *pfileOut = fopen(pcharPath, "wb");
    if (pfileOut == nullptr) return;
    fputs(pcharText, pfileOut);
    fclose(pfileOut);
}

inline void Fuzz_SetSettings(void) {
    Config_SharedFolder *pstructList = nullptr;
    Config_AppendSharedFolder(&pstructList, D_CHARS_FUZZ_DOCS);
    Config_ReplaceSharedFolderList(pstructList);
    Config_SetCryptPassword(D_CHARS_FUZZ_PASSWORD);
    Log_SetAccessLogEnabled(0);
    longForceTraceFlag = 0;
}

// Once per process: the tree (a file, a subfolder, a CP932 name whose second byte is 0x5C, names with
// blanks inside the share and beside it), the shared folder and the password in the settings, no access
// log.
inline void Fuzz_Setup(void) {
    static bool boolDone = false;
    if (boolDone) return;
    boolDone = true;
    // Made once; every execution after that only finds it.
    struct stat structStat;
    if (stat("/tmp/sorvane-fuzz/se cret.txt", &structStat) == 0) {
        Fuzz_SetSettings();
        return;
    }
    mkdir("/tmp/sorvane-fuzz", 0755);
    mkdir(D_CHARS_FUZZ_DOCS, 0755);
    mkdir("/tmp/sorvane-fuzz/docs/sub", 0755);
    mkdir("/tmp/sorvane-fuzz/docs/\xE3\x82\xBD\xE3\x83\x95\xE3\x83\x88", 0755);  // ソフト in UTF-8
    Fuzz_WriteFile("/tmp/sorvane-fuzz/docs/a.txt", "published\n");
    Fuzz_WriteFile("/tmp/sorvane-fuzz/docs/sub/b.bin", "0123456789abcdef");
    mkdir("/tmp/sorvane-fuzz/docs/sub dir", 0755);
    Fuzz_WriteFile("/tmp/sorvane-fuzz/docs/sub dir/c d.txt", "blanks\n");
    Fuzz_WriteFile("/tmp/sorvane-fuzz/secret.txt", "not published\n");
    // The last one made: its presence says that the tree is whole.
    Fuzz_WriteFile("/tmp/sorvane-fuzz/se cret.txt", "not published\n");
    Fuzz_SetSettings();
}
