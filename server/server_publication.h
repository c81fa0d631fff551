// Publication and listing: which paths the shared folders publish and what their listings say
// (server_list.cpp), and the opening and reading of published files (server_file.cpp).
#pragma once

#include <cstdio>

#include "config/config.h"
#include "crypt/crypt.h"
#include "protocol/protocol.h"

// The largest piece of a file that "get" gives back, and the largest listing text: its envelope and the
// HTTP header in front of it (shorter than a request buffer) still fit the wire's signed 32-bit lengths.
constexpr long D_LONG_SERVER_MAX_FILE_PIECE =
    static_cast<long>(D_LONGLONG_PROTOCOL_LEGACY_MAX_OFFSET) - D_LONG_CRYPT_HEADER_LENGTH - D_LONG_PROTOCOL_REQUEST_BUFFER;

// How the paths of a file system are written: the separator, and whether Windows' naming rules apply
// (no ':' or '/' in a name, no reserved device names, no name ending with '.' or ' ').
struct Server_PathRules {
    char charSeparator;
    long longWindowsRules;
};

// The rules of the platform that the program runs on.
void Server_GetPlatformPathRules(Server_PathRules *pstructRules);

// Where a requested path lies in the published tree.
struct Server_PublishedPath {
    const Config_SharedFolder *pstructSharedFolder;          // the first shared folder that holds the path
    long longAtSharedFolder;                                 // 1 when the path is the shared folder itself
    char charShareName[D_LONG_PROTOCOL_PATH_SIZE];             // the shared folder's name in the published tree
    char charJoinPath[D_LONG_PROTOCOL_PATH_SIZE];              // the path that an entry's name is joined to
    char charLogicalPath[D_LONG_PROTOCOL_PATH_SIZE];           // the path's logical path; ends with "/" at a share
    char charParentPhysicalPath[D_LONG_PROTOCOL_PATH_SIZE];    // empty at a share
    char charParentLogicalPath[D_LONG_PROTOCOL_PATH_SIZE];     // "/" at a share
};

// The publication test: a path lies in a shared folder when it is that folder (as written in the
// settings, or as its listing's address), or continues with a separator right after it, and every
// component after it is a plain name (not empty, ".", ".." or, under Windows' rules, a device or a name
// with ':' or '/'). The first shared folder in list order that holds the path decides. 0, or -1 when no
// shared folder holds the path or a derived path does not fit its field.
int Server_FindPublishedPath(const char *pcharPath, const Config_SharedFolder *pstructSharedFolderList,
                             const Server_PathRules *pstructRules, Server_PublishedPath *pstructPublished);

// The real-path test, the second half of the publication test: links are followed, so what a path
// names must also lie inside the shared folders once links are resolved. A real path lies in a real
// folder path when it is that folder or continues with a separator right after the folder's bytes (which
// end on a character boundary). 1 or 0.
int Server_RealPathIsInside(const char *pcharRealPath, const char *pcharRealFolder, const Server_PathRules *pstructRules);

// Whether the real path (links resolved) lies in the real path of one of the shared folders, each taken
// at the folder's first use since the server's start: a shared folder that is itself a link and is
// re-pointed while the server runs keeps its place. Links that stay inside the shared folders keep
// working. 0, or -1 when it lies in none. Any thread.
int Server_CheckRealPath(const char *pcharRealPath, const Config_SharedFolder *pstructSharedFolderList);
// Forgets the shared folders' real paths; the server's start calls it.
void Server_ForgetRealFolders(void);

// The listing text of the published tree's root ("" or "/") or of a published folder, over the given
// shared-folder list. Both output places are first set to nullptr and 0; on 0 the caller owns
// *ppcharFileList (release with free; nullptr for an empty root listing), which holds the text and one
// uncounted NUL.
int Server_CreateFileList(const char *pcharPath, const Config_SharedFolder *pstructSharedFolderList,
                          char **ppcharFileList, long *plongFileListLength);

// What opening a file from an offset came to: opened, or why not.
constexpr long D_LONG_SERVER_FILE_OPENED = 0;
constexpr long D_LONG_SERVER_FILE_NOT_FOUND = 1;   // nothing at the path, or outside the shares by its links
constexpr long D_LONG_SERVER_FILE_NOT_FILE = 2;    // something that is not a file (a folder)
constexpr long D_LONG_SERVER_FILE_BAD_OFFSET = 3;  // negative, or past the end
constexpr long D_LONG_SERVER_FILE_READ_ERROR = 4;  // it cannot be opened or sought

// Opens a file for reading from a byte offset (any size) to its end: its status, the open (a regular file
// only, and only when its real path lies in one of the shared folders: otherwise NOT_FOUND), the offset
// and the seek. On D_LONG_SERVER_FILE_OPENED the caller owns *ppfileData (close with fclose), positioned at the
// offset, and *plonglongRemaining holds the bytes to its end (0 at the end); on any other result the
// output places are untouched.
long Server_OpenFileRemainder(const char *pcharFilePath, long long longlongOffset,
                              const Config_SharedFolder *pstructSharedFolderList, FILE **ppfileData,
                              long long *plonglongRemaining);

// Opens a file for reading from a byte offset to its end as Server_OpenFileRemainder does; the wire's
// signed 32-bit lengths are settled here too, so that nothing of this can fail once an answer
// has begun. At least one byte remains. The output places are written only on 0; the caller owns
// *ppfileData (close with fclose) and reads the remainder with Server_ReadFileData.
int Server_LoadFileData(const char *pcharFilePath, long longOffset, const Config_SharedFolder *pstructSharedFolderList,
                        FILE **ppfileData, long *plongFileDataLength);

// Reads exactly longLength bytes of a file that Server_LoadFileData opened. 0, or -1 with the reason in
// the trace (a read error, or a file that ended early).
int Server_ReadFileData(FILE *pfileData, unsigned char *pucharData, long longLength);
