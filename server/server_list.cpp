// Shared-folder listing: the root of the published tree (one entry per shared folder) and the folders
// inside the shared folders, as the listing text of the "ls" command, and the publication test that
// every path of a command passes.
//
// The listing text's format is the protocol's (protocol/protocol.h); its lines are appended here into
// one growing text.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "config/config.h"
#include "log/log.h"
#include "platform/platform.h"
#include "protocol/protocol.h"
#include "server/server_publication.h"
#include "text/text.h"

namespace {

// The share name of a shared folder that is the root of a file system and so has no name of its own.
constexpr char D_CHARS_SERVER_ROOT_SHARE_NAME[] = "ルート";
// A shared folder written as "/" would read as the published tree's root; its listing names it thus.
constexpr char D_CHARS_SERVER_TREE_ROOT[] = "/";
constexpr char D_CHARS_SERVER_TREE_ROOT_FOLDER[] = "/.";

// Windows' reserved device names; a name is one of them when its part before the first '.', without
// trailing blanks, is, in any case.
constexpr const char *D_PCHARS_SERVER_DEVICE_NAMES[] = {
    "CON",  "PRN",  "AUX",  "NUL",  "CONIN$", "CONOUT$", "COM1", "COM2", "COM3", "COM4", "COM5",
    "COM6", "COM7", "COM8", "COM9", "LPT1",   "LPT2",    "LPT3", "LPT4", "LPT5", "LPT6", "LPT7",
    "LPT8", "LPT9",
};

// Joins up to three texts into a field of sizeField bytes. false when they do not fit; the field is then
// empty, never cut.
bool Server_JoinField(char *pcharField, size_t sizeField, const char *pcharFirst, const char *pcharSecond = "",
                      const char *pcharThird = "") {
    size_t sizeFirst = strlen(pcharFirst);
    size_t sizeSecond = strlen(pcharSecond);
    size_t sizeThird = strlen(pcharThird);
    if (sizeFirst + sizeSecond + sizeThird + 1 > sizeField) {
        pcharField[0] = '\0';
        return false;
    }
    memcpy(pcharField, pcharFirst, sizeFirst);
    memcpy(pcharField + sizeFirst, pcharSecond, sizeSecond);
    memcpy(pcharField + sizeFirst + sizeSecond, pcharThird, sizeThird);
    pcharField[sizeFirst + sizeSecond + sizeThird] = '\0';
    return true;
}

// The length of the text without the separators at its end (double-byte characters left whole).
size_t Server_LengthWithoutTrailingSeparators(const char *pcharText, char charSeparator) {
    size_t sizeEnd = 0;
    for (size_t sizeIndex = 0; pcharText[sizeIndex] != '\0';) {
        size_t sizeStep =
            Text_IsLeadByte(static_cast<unsigned char>(pcharText[sizeIndex])) && pcharText[sizeIndex + 1] != '\0' ? 2
                                                                                                              : 1;
        if (sizeStep == 2 || pcharText[sizeIndex] != charSeparator) sizeEnd = sizeIndex + sizeStep;
        sizeIndex += sizeStep;
    }
    return sizeEnd;
}

bool Server_EqualsIgnoringAsciiCase(const char *pcharText, size_t sizeLength, const char *pcharUpper) {
    if (strlen(pcharUpper) != sizeLength) return false;
    for (size_t sizeIndex = 0; sizeIndex < sizeLength; ++sizeIndex) {
        char charByte = pcharText[sizeIndex];
        if (charByte >= 'a' && charByte <= 'z') charByte = static_cast<char>(charByte - 'a' + 'A');
        if (charByte != pcharUpper[sizeIndex]) return false;
    }
    return true;
}

// Whether one component of a path (sizeLength bytes) is a plain name that stays inside its folder.
bool Server_IsPlainName(const char *pcharName, size_t sizeLength, const Server_PathRules *pstructRules) {
    if (sizeLength == 0) return false;
    if (sizeLength == 1 && pcharName[0] == '.') return false;
    if (sizeLength == 2 && pcharName[0] == '.' && pcharName[1] == '.') return false;
    if (pstructRules->longWindowsRules == 0) return true;

    // Windows drops a name's trailing dots and blanks (".. " is ".."), reads ':' as a drive or a stream,
    // '/' as a separator and "*?<>" as wildcards, and allows none of them, '"', '|' or control characters
    // in a file's name.
    if (pcharName[sizeLength - 1] == '.' || pcharName[sizeLength - 1] == ' ') return false;
    size_t sizeStem = sizeLength;
    for (size_t sizeIndex = 0; sizeIndex < sizeLength; ++sizeIndex) {
        char charByte = pcharName[sizeIndex];
        if (static_cast<unsigned char>(charByte) < 0x20 || strchr(":/*?<>\"|", charByte) != nullptr) return false;
        if (charByte == '.' && sizeStem == sizeLength) sizeStem = sizeIndex;
        if (Text_IsLeadByte(static_cast<unsigned char>(charByte)) && sizeIndex + 1 < sizeLength) ++sizeIndex;
    }
    while (sizeStem > 0 && pcharName[sizeStem - 1] == ' ') --sizeStem;
    for (const char *pcharDevice : D_PCHARS_SERVER_DEVICE_NAMES) {
        if (Server_EqualsIgnoringAsciiCase(pcharName, sizeStem, pcharDevice)) return false;
    }
    return true;
}

// Whether every separator-delimited component of the text is a plain name.
bool Server_IsPlainTail(const char *pcharTail, const Server_PathRules *pstructRules) {
    const char *pcharAt = pcharTail;
    for (;;) {
        const char *pcharSeparator = Text_FindCharacter(pcharAt, pstructRules->charSeparator);
        size_t sizeLength = pcharSeparator != nullptr ? static_cast<size_t>(pcharSeparator - pcharAt) : strlen(pcharAt);
        if (!Server_IsPlainName(pcharAt, sizeLength, pstructRules)) return false;
        if (pcharSeparator == nullptr) return true;
        pcharAt = pcharSeparator + 1;
    }
}

// A shared folder's name in the published tree (the part after its last separator, trailing separators
// left aside), and the address by which listings name it. false when they do not fit their fields.
bool Server_DescribeSharedFolder(const char *pcharFolderPath, const Server_PathRules *pstructRules,
                                 char *pcharShareName, char *pcharAddress) {
    size_t sizeBase = Server_LengthWithoutTrailingSeparators(pcharFolderPath, pstructRules->charSeparator);
    if (sizeBase + 1 > static_cast<size_t>(D_LONG_PROTOCOL_PATH_SIZE)) return false;
    const char *pcharLast = Text_FindLastCharacterIn(pcharFolderPath, sizeBase, pstructRules->charSeparator);
    const char *pcharName = pcharLast != nullptr ? pcharLast + 1 : pcharFolderPath;
    size_t sizeName = static_cast<size_t>(pcharFolderPath + sizeBase - pcharName);
    if (sizeName == 0) {
        Server_JoinField(pcharShareName, D_LONG_PROTOCOL_PATH_SIZE, D_CHARS_SERVER_ROOT_SHARE_NAME);
    } else {
        memcpy(pcharShareName, pcharName, sizeName);
        pcharShareName[sizeName] = '\0';
    }
    const char *pcharFolderAddress =
        strcmp(pcharFolderPath, D_CHARS_SERVER_TREE_ROOT) == 0 ? D_CHARS_SERVER_TREE_ROOT_FOLDER : pcharFolderPath;
    return Server_JoinField(pcharAddress, D_LONG_PROTOCOL_PATH_SIZE, pcharFolderAddress);
}

// The listing text as it grows, one line after another, with what the lines are made from.
struct Server_FileListWork {
    Server_PathRules structRules;
    const Server_PublishedPath *pstructPublished;
    char *pcharText;  // always followed by a NUL once it exists
    size_t sizeLength;
    size_t sizeCapacity;
    long longFailed;
};

constexpr size_t D_SIZE_SERVER_LIST_FIRST_CAPACITY = 16 * 1024;

// The six fields of one line.
struct Server_ListLine {
    const char *pcharFields[D_LONG_PROTOCOL_LISTING_FIELDS];
};

// Appends one line of the six fields. false when the text cannot grow or would no longer fit the wire.
bool Server_AppendLine(Server_FileListWork *pstructWork, const Server_ListLine &structLine) {
    size_t sizeLine = Protocol_ListingLineLength(structLine.pcharFields);
    if (static_cast<long long>(pstructWork->sizeLength + sizeLine) > D_LONG_SERVER_MAX_FILE_PIECE) {
        LOG_TRACE("一覧が送信可能なサイズを超えています");
        return false;
    }
    if (pstructWork->sizeLength + sizeLine + 1 > pstructWork->sizeCapacity) {
        size_t sizeCapacity = pstructWork->sizeCapacity > 0 ? pstructWork->sizeCapacity : D_SIZE_SERVER_LIST_FIRST_CAPACITY;
        while (pstructWork->sizeLength + sizeLine + 1 > sizeCapacity) sizeCapacity *= 2;
        char *pcharGrown = static_cast<char *>(realloc(pstructWork->pcharText, sizeCapacity));
        if (pcharGrown == nullptr) {
            LOG_TRACE("realloc 異常終了");
            return false;
        }
        pstructWork->pcharText = pcharGrown;
        pstructWork->sizeCapacity = sizeCapacity;
    }
    Protocol_WriteListingLine(structLine.pcharFields, pstructWork->pcharText + pstructWork->sizeLength);
    pstructWork->sizeLength += sizeLine;
    pstructWork->pcharText[pstructWork->sizeLength] = '\0';
    return true;
}

// Appends a folder line ("<DIR>", no size, no time) with the given paths. false when a field does not
// fit or the text cannot take the line.
bool Server_AppendFolderEntry(Server_FileListWork *pstructWork, const char *pcharName, const char *pcharPhysicalPath,
                              const char *pcharLogicalPath) {
    if (strlen(pcharName) + 1 > static_cast<size_t>(D_LONG_PROTOCOL_FILENAME_SIZE) ||
        strlen(pcharPhysicalPath) + 1 > static_cast<size_t>(D_LONG_PROTOCOL_PATH_SIZE) ||
        strlen(pcharLogicalPath) + 1 > static_cast<size_t>(D_LONG_PROTOCOL_PATH_SIZE)) {
        LOG_TRACEF("パスが長すぎます(%s)", pcharPhysicalPath);
        return false;
    }
    return Server_AppendLine(pstructWork, {{pcharName, D_CHARS_PROTOCOL_FOLDER_TYPE, "", "", pcharPhysicalPath,
                                            pcharLogicalPath}});
}

int Server_ClampField(int intValue, int intLowest, int intHighest) {
    return intValue < intLowest ? intLowest : (intValue > intHighest ? intHighest : intValue);
}

// Whether a name can stand in a line: TAB, CR and LF would split it into forged fields or lines.
bool Server_IsListableName(const char *pcharName) { return strpbrk(pcharName, "\t\r\n") == nullptr; }

// One enumerated entry of the folder becomes one listing line. A name that cannot stand in a line, or
// whose paths do not fit their fields, is left out (with a trace) and the rest of the folder is listed.
int Server_ListFolderEntry(const char *pcharName, const Platform_FileStatus *pstructStatus, void *pvoidWork) {
    Server_FileListWork *pstructWork = static_cast<Server_FileListWork *>(pvoidWork);
    const Server_PublishedPath *pstructPublished = pstructWork->pstructPublished;
    // "." is not listed; ".." was made by the listing itself, whether the file system has one or not.
    if (strcmp(pcharName, ".") == 0 || strcmp(pcharName, D_CHARS_PROTOCOL_PARENT_NAME) == 0) return 0;
    if (!Server_IsListableName(pcharName)) {
        LOG_TRACEF("TAB・改行を含む名前は一覧に載せません(%s)", pcharName);
        return 0;
    }

    const char charSeparator[2] = {pstructWork->structRules.charSeparator, '\0'};
    size_t sizeLogical = strlen(pstructPublished->charLogicalPath);
    bool boolLogicalEndsWithSlash = sizeLogical > 0 && pstructPublished->charLogicalPath[sizeLogical - 1] == '/';
    char charPhysicalPath[D_LONG_PROTOCOL_PATH_SIZE];
    char charLogicalPath[D_LONG_PROTOCOL_PATH_SIZE];
    if (strlen(pcharName) + 1 > static_cast<size_t>(D_LONG_PROTOCOL_FILENAME_SIZE) ||
        !Server_JoinField(charPhysicalPath, sizeof(charPhysicalPath), pstructPublished->charJoinPath, charSeparator,
                          pcharName) ||
        !Server_JoinField(charLogicalPath, sizeof(charLogicalPath), pstructPublished->charLogicalPath,
                          boolLogicalEndsWithSlash ? "" : "/", pcharName)) {
        LOG_TRACEF("パスが長すぎるため一覧に載せません(%s%s%s)", pstructPublished->charJoinPath, charSeparator, pcharName);
        return 0;
    }
    bool boolAppended;
    if (pstructStatus->longDirectory != 0) {
        boolAppended = Server_AppendLine(pstructWork, {{pcharName, D_CHARS_PROTOCOL_FOLDER_TYPE, "", "",
                                                        charPhysicalPath, charLogicalPath}});
    } else {
        char charFileSize[D_LONG_PROTOCOL_FILESIZE_SIZE];
        char charUpdateTime[D_LONG_PROTOCOL_UPDATETIME_SIZE];
        snprintf(charFileSize, sizeof(charFileSize), "%lld", pstructStatus->longlongSize);
        const struct tm &structTime = pstructStatus->structLastWrite;
        snprintf(charUpdateTime, sizeof(charUpdateTime), "%04d/%02d/%02d %02d:%02d:%02d",
                 Server_ClampField(structTime.tm_year + 1900, 0, 9999), Server_ClampField(structTime.tm_mon + 1, 1, 12),
                 Server_ClampField(structTime.tm_mday, 1, 31), Server_ClampField(structTime.tm_hour, 0, 23),
                 Server_ClampField(structTime.tm_min, 0, 59), Server_ClampField(structTime.tm_sec, 0, 60));
        boolAppended = Server_AppendLine(pstructWork, {{pcharName, "", charFileSize, charUpdateTime, charPhysicalPath,
                                                        charLogicalPath}});
    }
    if (!boolAppended) {
        pstructWork->longFailed = 1;
        return -1;
    }
    return 0;
}

// The real paths of the shared folders, each taken when the folder is first used after the server's
// start: a shared folder that is a link and is re-pointed while the server runs keeps its place.
std::mutex mutexServerRealFolders;
std::map<std::string, std::string> mapServerRealFolders;

// The real path of a shared folder, as it was at its first use. 0, or -1 when it cannot be resolved.
int Server_GetRealFolder(const char *pcharFolderPath, char *pcharRealFolder) {
    std::lock_guard<std::mutex> lockRealFolders(mutexServerRealFolders);
    auto iteratorFound = mapServerRealFolders.find(pcharFolderPath);
    if (iteratorFound == mapServerRealFolders.end()) {
        if (Platform_GetRealPath(pcharFolderPath, pcharRealFolder) != 0) return -1;
        mapServerRealFolders[pcharFolderPath] = pcharRealFolder;
        return 0;
    }
    memcpy(pcharRealFolder, iteratorFound->second.c_str(), iteratorFound->second.size() + 1);
    return 0;
}

// The error entry of a folder whose enumeration cannot start: the call that failed, the system's code
// and its text.
void Server_TraceEnumerationFailure(const char *pcharFunction, long longLine, const char *pcharCall,
                                    unsigned long ulongError) {
    char charSystem[D_LONG_LOG_LINE_BUFFER / 2];
    Platform_GetErrorText(ulongError, charSystem, sizeof(charSystem));
    char charMessage[D_LONG_LOG_LINE_BUFFER];
    snprintf(charMessage, sizeof(charMessage), "外部処理異常終了(%s)：エラーコード=%d(%s)\n", pcharCall,
             static_cast<int>(ulongError), charSystem);
    Log_OutputTraceLog(pcharFunction, charMessage, D_LONG_LOG_LEVEL_ERROR, longLine);
}

}  // namespace

void Server_GetPlatformPathRules(Server_PathRules *pstructRules) {
    pstructRules->charSeparator = D_CHAR_PLATFORM_PATH_SEPARATOR;
    pstructRules->longWindowsRules = D_LONG_PLATFORM_WINDOWS_PATH_RULES;
}

int Server_FindPublishedPath(const char *pcharPath, const Config_SharedFolder *pstructSharedFolderList,
                             const Server_PathRules *pstructRules, Server_PublishedPath *pstructPublished) {
    int intResult = -1;
    LOG_SCOPE(intResult);
    memset(pstructPublished, 0, sizeof(*pstructPublished));
    const char charSeparator = pstructRules->charSeparator;
    for (const Config_SharedFolder *pstructFolder = pstructSharedFolderList; pstructFolder != nullptr;
         pstructFolder = pstructFolder->pstructNext) {
        const char *pcharFolder = pstructFolder->pcharFolderPath;
        if (pcharFolder == nullptr || pcharFolder[0] == '\0') continue;
        char charAddress[D_LONG_PROTOCOL_PATH_SIZE];
        if (!Server_DescribeSharedFolder(pcharFolder, pstructRules, pstructPublished->charShareName, charAddress)) {
            continue;
        }
        size_t sizeBase = Server_LengthWithoutTrailingSeparators(pcharFolder, charSeparator);
        bool boolAtShare = strcmp(pcharPath, pcharFolder) == 0 || strcmp(pcharPath, charAddress) == 0;
        const char *pcharTail = nullptr;
        if (!boolAtShare) {
            // The folder's bytes, ending on a character boundary, then a separator and plain names.
            if (Text_WholeCharacters(pcharFolder, sizeBase) != sizeBase) continue;
            if (strncmp(pcharPath, pcharFolder, sizeBase) != 0 || pcharPath[sizeBase] != charSeparator) continue;
            pcharTail = pcharPath + sizeBase + 1;
            if (!Server_IsPlainTail(pcharTail, pstructRules)) continue;
        }

        pstructPublished->pstructSharedFolder = pstructFolder;
        bool boolFits = true;
        if (boolAtShare) {
            pstructPublished->longAtSharedFolder = 1;
            char charBase[D_LONG_PROTOCOL_PATH_SIZE];
            memcpy(charBase, pcharFolder, sizeBase);
            charBase[sizeBase] = '\0';
            boolFits = Server_JoinField(pstructPublished->charJoinPath, D_LONG_PROTOCOL_PATH_SIZE, charBase) &&
                       Server_JoinField(pstructPublished->charLogicalPath, D_LONG_PROTOCOL_PATH_SIZE, "/",
                                        pstructPublished->charShareName, "/") &&
                       Server_JoinField(pstructPublished->charParentLogicalPath, D_LONG_PROTOCOL_PATH_SIZE, "/");
        } else {
            boolFits = Server_JoinField(pstructPublished->charJoinPath, D_LONG_PROTOCOL_PATH_SIZE, pcharPath) &&
                       Server_JoinField(pstructPublished->charLogicalPath, D_LONG_PROTOCOL_PATH_SIZE, "/",
                                        pstructPublished->charShareName, "/");
            if (boolFits) {
                // The tail's separators become "/" in the logical path.
                size_t sizeShare = strlen(pstructPublished->charLogicalPath);
                boolFits = Server_JoinField(pstructPublished->charLogicalPath + sizeShare,
                                            D_LONG_PROTOCOL_PATH_SIZE - sizeShare, pcharTail);
                Text_ReplaceCharacter(pstructPublished->charLogicalPath + sizeShare, charSeparator, '/');
            }
            if (boolFits) {
                const char *pcharLogicalSlash = Text_FindLastCharacter(pstructPublished->charLogicalPath, '/');
                size_t sizeParentLogical = static_cast<size_t>(pcharLogicalSlash - pstructPublished->charLogicalPath);
                memcpy(pstructPublished->charParentLogicalPath, pstructPublished->charLogicalPath, sizeParentLogical);
                pstructPublished->charParentLogicalPath[sizeParentLogical] = '\0';
                // The parent is the path up to its last separator; one level below the shared folder it is
                // the shared folder, named as the root's listing names it.
                const char *pcharSeparator = Text_FindLastCharacter(pcharPath, charSeparator);
                size_t sizeParent = static_cast<size_t>(pcharSeparator - pcharPath);
                if (sizeParent == sizeBase) {
                    Server_JoinField(pstructPublished->charParentPhysicalPath, D_LONG_PROTOCOL_PATH_SIZE, charAddress);
                } else {
                    memcpy(pstructPublished->charParentPhysicalPath, pcharPath, sizeParent);
                    pstructPublished->charParentPhysicalPath[sizeParent] = '\0';
                }
            }
        }
        if (!boolFits) {
            LOG_TRACEF("パスが長すぎます(%s)", pcharPath);
            memset(pstructPublished, 0, sizeof(*pstructPublished));
            return intResult;
        }
        intResult = 0;
        return intResult;
    }
    memset(pstructPublished, 0, sizeof(*pstructPublished));
    LOG_TRACE("指定のパスは公開対象ではありません");
    return intResult;
}

int Server_RealPathIsInside(const char *pcharRealPath, const char *pcharRealFolder, const Server_PathRules *pstructRules) {
    size_t sizeBase = Server_LengthWithoutTrailingSeparators(pcharRealFolder, pstructRules->charSeparator);
    if (Text_WholeCharacters(pcharRealFolder, sizeBase) != sizeBase) return 0;
    if (strncmp(pcharRealPath, pcharRealFolder, sizeBase) != 0) return 0;
    return (pcharRealPath[sizeBase] == '\0' || pcharRealPath[sizeBase] == pstructRules->charSeparator) ? 1 : 0;
}

void Server_ForgetRealFolders(void) {
    std::lock_guard<std::mutex> lockRealFolders(mutexServerRealFolders);
    mapServerRealFolders.clear();
}

int Server_CheckRealPath(const char *pcharRealPath, const Config_SharedFolder *pstructSharedFolderList) {
    int intResult = -1;
    LOG_SCOPE(intResult);
    Server_PathRules structRules;
    Server_GetPlatformPathRules(&structRules);
    for (const Config_SharedFolder *pstructFolder = pstructSharedFolderList; pstructFolder != nullptr;
         pstructFolder = pstructFolder->pstructNext) {
        char charRealFolder[D_LONG_PLATFORM_REAL_PATH_SIZE];
        // A shared folder that cannot be resolved (missing, no access) holds nothing.
        if (pstructFolder->pcharFolderPath == nullptr ||
            Server_GetRealFolder(pstructFolder->pcharFolderPath, charRealFolder) != 0) {
            continue;
        }
        if (Server_RealPathIsInside(pcharRealPath, charRealFolder, &structRules) != 0) {
            intResult = 0;
            return intResult;
        }
    }
    LOG_TRACEF("指定のパスは公開対象ではありません(実パス=%s)", pcharRealPath);
    return intResult;
}

int Server_CreateFileList(const char *pcharPath, const Config_SharedFolder *pstructSharedFolderList,
                          char **ppcharFileList, long *plongFileListLength) {
    int intResult = -1;
    LOG_SCOPE(intResult);
    *ppcharFileList = nullptr;
    *plongFileListLength = 0;
    Server_FileListWork structWork;
    memset(&structWork, 0, sizeof(structWork));
    Server_GetPlatformPathRules(&structWork.structRules);

    if (pcharPath[0] == '\0' || strcmp(pcharPath, D_CHARS_SERVER_TREE_ROOT) == 0) {
        if (pstructSharedFolderList == nullptr) {
            LOG_TRACE("公開フォルダ設定無し");
            intResult = 0;
            return intResult;
        }
        for (const Config_SharedFolder *pstructFolder = pstructSharedFolderList; pstructFolder != nullptr;
             pstructFolder = pstructFolder->pstructNext) {
            char charShareName[D_LONG_PROTOCOL_PATH_SIZE];
            char charAddress[D_LONG_PROTOCOL_PATH_SIZE];
            char charLogicalPath[D_LONG_PROTOCOL_PATH_SIZE];
            if (!Server_DescribeSharedFolder(pstructFolder->pcharFolderPath, &structWork.structRules, charShareName,
                                             charAddress) ||
                !Server_JoinField(charLogicalPath, sizeof(charLogicalPath), "/", charShareName)) {
                LOG_TRACEF("パスが長すぎます(%s)", pstructFolder->pcharFolderPath);
                free(structWork.pcharText);
                return intResult;
            }
            if (!Server_AppendFolderEntry(&structWork, charShareName, charAddress, charLogicalPath)) {
                free(structWork.pcharText);
                return intResult;
            }
        }
    } else {
        Server_PublishedPath structPublished;
        if (Server_FindPublishedPath(pcharPath, pstructSharedFolderList, &structWork.structRules, &structPublished) !=
            0) {
            return intResult;
        }
        structWork.pstructPublished = &structPublished;
        // The search pattern, the folder with a separator and "*", must fit a path too.
        if (strlen(pcharPath) + 2 + 1 > static_cast<size_t>(D_LONG_PROTOCOL_PATH_SIZE)) {
            LOG_TRACEF("パスが長すぎます(%s)", pcharPath);
            return intResult;
        }
        // The folder, links resolved, must lie in a shared folder too; one that cannot be resolved cannot
        // be enumerated either, and fails as such.
        char charRealPath[D_LONG_PLATFORM_REAL_PATH_SIZE];
        if (Platform_GetRealPath(pcharPath, charRealPath) != 0) {
            Server_TraceEnumerationFailure(__func__, __LINE__, "Platform_GetRealPath", Platform_GetLastError());
            return intResult;
        }
        if (Server_CheckRealPath(charRealPath, pstructSharedFolderList) != 0) {
            return intResult;
        }
        if (!Server_AppendFolderEntry(&structWork, D_CHARS_PROTOCOL_PARENT_NAME, structPublished.charParentPhysicalPath,
                                      structPublished.charParentLogicalPath)) {
            free(structWork.pcharText);
            return intResult;
        }
        if (Platform_EnumerateFolder(pcharPath, Server_ListFolderEntry, &structWork) != 0) {
            Server_TraceEnumerationFailure(__func__, __LINE__, "Platform_EnumerateFolder", Platform_GetLastError());
            free(structWork.pcharText);
            return intResult;
        }
        if (structWork.longFailed != 0) {
            free(structWork.pcharText);
            return intResult;
        }
    }

    *ppcharFileList = structWork.pcharText;
    *plongFileListLength = static_cast<long>(structWork.sizeLength);
    intResult = 0;
    return intResult;
}
