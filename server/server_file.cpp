// File data reading for the "get" command: the opening step, which settles everything that can be known
// before an answer begins, and the reading of the remainder, chunk by chunk.
#include <cstdio>
#include <cstdlib>

#include "config/config.h"
#include "log/log.h"
#include "platform/platform.h"
#include "server/server_publication.h"

namespace {

// Writes why a read gave fewer than the bytes asked for.
void Server_TraceShortRead(const char *pcharFunction, long longLine, FILE *pfileData, size_t sizeItems) {
    char charErrorText[D_LONG_LOG_LINE_BUFFER / 2];
    Platform_GetErrorText(Platform_GetLastError(), charErrorText, sizeof(charErrorText));
    Log_OutputTraceLogFormat(pcharFunction, longLine, "fread 異常終了 (return=%d, FormatMessage=%s)",
                             static_cast<int>(sizeItems), charErrorText);
    if (ferror(pfileData) != 0) Log_OutputTraceLogFormat(pcharFunction, longLine, "ferror エラー検知");
    if (feof(pfileData) != 0) Log_OutputTraceLogFormat(pcharFunction, longLine, "feof エラー検知");
}

}  // namespace

long Server_OpenFileRemainder(const char *pcharFilePath, long long longlongOffset,
                              const Config_SharedFolder *pstructSharedFolderList, FILE **ppfileData,
                              long long *plonglongRemaining) {
    LOG_ENTER();
    // The size is taken before the file is opened: a file that grows in between is read up to this size,
    // one that shrinks gives a short read.
    Platform_FileStatus structStatus;
    if (Platform_GetFileStatus(pcharFilePath, &structStatus) != 0) {
        LOG_TRACE_FAILED_CALL("Platform_GetFileStatus", Platform_GetLastError());
        LOG_LEAVE_NG();
        return D_LONG_SERVER_FILE_NOT_FOUND;
    }
    // A folder is not a byte stream; Windows refuses to open it, and so does this function everywhere.
    if (structStatus.longDirectory != 0) {
        LOG_TRACEF("フォルダはファイルとして読めません(%s)", pcharFilePath);
        LOG_LEAVE_NG();
        return D_LONG_SERVER_FILE_NOT_FILE;
    }
    // Only a regular file is opened, without waiting on a named pipe or a device (these, and a socket,
    // answer as not a file); what was opened must lie in a shared folder once links are resolved, or it
    // is as good as not there.
    char charRealPath[D_LONG_PLATFORM_REAL_PATH_SIZE];
    long longNotRegular = 0;
    FILE *pfileData = Platform_OpenRegularFile(pcharFilePath, charRealPath, &longNotRegular);
    if (pfileData == nullptr) {
        if (longNotRegular != 0) {
            LOG_TRACEF("通常のファイルではありません(%s)", pcharFilePath);
        } else {
            LOG_TRACE_FAILED_CALL("Platform_OpenRegularFile", Platform_GetLastError());
        }
        LOG_LEAVE_NG();
        return longNotRegular != 0 ? D_LONG_SERVER_FILE_NOT_FILE : D_LONG_SERVER_FILE_READ_ERROR;
    }
    if (Server_CheckRealPath(charRealPath, pstructSharedFolderList) != 0) {
        fclose(pfileData);
        LOG_LEAVE_NG();
        return D_LONG_SERVER_FILE_NOT_FOUND;
    }
    // The remainder is read in large chunks straight into the caller's buffer.
    setvbuf(pfileData, nullptr, _IONBF, 0);
    // A negative offset cannot be sought.
    if (longlongOffset < 0) {
        LOG_TRACEF("オフセットが負です(オフセット=%lld)", longlongOffset);
        fclose(pfileData);
        LOG_LEAVE_NG();
        return D_LONG_SERVER_FILE_BAD_OFFSET;
    }
    long long longlongLength = structStatus.longlongSize - longlongOffset;
    if (longlongLength < 0) {
        LOG_TRACEF("オフセットがファイルの終わりを超えています(サイズ=%lld, オフセット=%lld)", structStatus.longlongSize,
                   longlongOffset);
        fclose(pfileData);
        LOG_LEAVE_NG();
        return D_LONG_SERVER_FILE_BAD_OFFSET;
    }
    if (Platform_SeekFile(pfileData, longlongOffset) != 0) {
        LOG_TRACE_FAILED_CALL("Platform_SeekFile", Platform_GetLastError());
        fclose(pfileData);
        LOG_LEAVE_NG();
        return D_LONG_SERVER_FILE_READ_ERROR;
    }
    *ppfileData = pfileData;
    *plonglongRemaining = longlongLength;
    LOG_LEAVE_OK();
    return D_LONG_SERVER_FILE_OPENED;
}

int Server_LoadFileData(const char *pcharFilePath, long longOffset, const Config_SharedFolder *pstructSharedFolderList,
                        FILE **ppfileData, long *plongFileDataLength) {
    int intResult = -1;
    LOG_SCOPE(intResult);
    FILE *pfileData = nullptr;
    long long longlongLength = 0;
    if (Server_OpenFileRemainder(pcharFilePath, longOffset, pstructSharedFolderList, &pfileData, &longlongLength) !=
        D_LONG_SERVER_FILE_OPENED) {
        return intResult;
    }
    // The piece travels in an envelope behind an HTTP header, all of it counted in signed 32 bits.
    if (longlongLength > D_LONG_SERVER_MAX_FILE_PIECE) {
        LOG_TRACEF("送信可能なサイズを超えています(残り=%lld, オフセット=%ld)", longlongLength, longOffset);
        fclose(pfileData);
        return intResult;
    }
    // Nothing left to read fails like a read that delivers nothing.
    if (longlongLength == 0) {
        Server_TraceShortRead(__func__, __LINE__, pfileData, 0);
        fclose(pfileData);
        return intResult;
    }
    *ppfileData = pfileData;
    *plongFileDataLength = static_cast<long>(longlongLength);
    intResult = 0;
    return intResult;
}

int Server_ReadFileData(FILE *pfileData, unsigned char *pucharData, long longLength) {
    size_t sizeItems = fread(pucharData, static_cast<size_t>(longLength), 1, pfileData);
    if (sizeItems != 1) {
        Server_TraceShortRead(__func__, __LINE__, pfileData, sizeItems);
        return -1;
    }
    return 0;
}
