#include "log/log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/platform.h"
#include "text/text.h"

long longForceTraceFlag = 0;

namespace {

// A writer keeps its day's file open between entries and opens the next day's file when the day
// changes, or the file when it was removed meanwhile; every entry is flushed before the call returns.
struct Log_Writer {
    std::mutex mutexWriter;
    char charLine[D_LONG_LOG_LINE_BUFFER];
    FILE *pfileOpen;
    char charOpenDate[16];
    char charOpenPath[D_LONG_PLATFORM_MAX_PATH];
    std::atomic<long> atomiclongFailureTold{0};  // 1 once a failure has been told, until a write succeeds
};

Log_Writer structTraceWriter;
Log_Writer structAccessWriter;
std::atomic<Log_FailureFunction> atomicpfnFailureNotice{nullptr};
// A failure to tell, kept by the writing thread until it has released the writer's lock.
thread_local char charFailedPath[D_LONG_PLATFORM_MAX_PATH];
thread_local long longFailurePending = 0;
std::atomic<long> atomiclongAccessLogEnabled{1};
std::atomic<Log_ClockFunction> atomicpfnClock{Platform_GetLocalTime};

const char *Log_LevelLabel(long longLevel) {
    switch (longLevel) {
    case D_LONG_LOG_LEVEL_TRACE:
    case D_LONG_LOG_LEVEL_WARNING: return "[WARNING]   ";
    case D_LONG_LOG_LEVEL_ERROR: return "[ERROR]     ";
    case D_LONG_LOG_LEVEL_INFORMATION: return "[INFOMATION]";
    case D_LONG_LOG_LEVEL_QUESTION: return "[QUESTION]  ";
    default: return nullptr;
    }
}

const char *Log_KindLabel(long longKind) {
    switch (longKind) {
    case D_LONG_LOG_ACCESSKIND_SERVER_START: return "[SERVER START]  ";
    case D_LONG_LOG_ACCESSKIND_SERVER_STOP: return "[SERVER STOP]   ";
    case D_LONG_LOG_ACCESSKIND_INVALID_REQ: return "[INVALID REQ]   ";
    case D_LONG_LOG_ACCESSKIND_DOWNLOAD_APP: return "[DOWNLOAD APP]  ";
    case D_LONG_LOG_ACCESSKIND_FILE_LIST: return "[FILE LIST]     ";
    case D_LONG_LOG_ACCESSKIND_DOWNLOAD_FILE: return "[DOWNLOAD FILE] ";
    case D_LONG_LOG_ACCESSKIND_WEB_CLIENT: return "[WEB CLIENT]    ";
    case D_LONG_LOG_ACCESSKIND_AUTH_FAILED: return "[AUTH FAILED]   ";
    case D_LONG_LOG_ACCESSKIND_ADDRESS_LOCKED: return "[ADDRESS LOCKED]";
    case D_LONG_LOG_ACCESSKIND_REFUSED: return "[REFUSED]       ";
    case D_LONG_LOG_ACCESSKIND_TOO_MANY: return "[TOO MANY]      ";
    case D_LONG_LOG_ACCESSKIND_SLOW_REQUEST: return "[SLOW REQUEST]  ";
    case D_LONG_LOG_ACCESSKIND_SEND_STALLED: return "[SEND STALLED]  ";
    case D_LONG_LOG_ACCESSKIND_IDLE_TIMEOUT: return "[IDLE TIMEOUT]  ";
    case D_LONG_LOG_ACCESSKIND_WRONG_HOST: return "[WRONG HOST]    ";
    case D_LONG_LOG_ACCESSKIND_CROSS_SITE: return "[CROSS SITE]    ";
    case D_LONG_LOG_ACCESSKIND_TICKET: return "[TICKET]        ";
    default: return nullptr;
    }
}

// Copies a message into pcharOut (sizeOut bytes, NUL included) with its control bytes written as
// "\xNN", so that bytes from the network (ESC sequences, BEL, BS, 0x1A, a TAB that forges a column)
// cannot act on a terminal or an editor that shows the log. CR and LF stay: the writer turns them into
// blanks. A lead byte without its trail byte is escaped too, lest it swallow the backslash that follows.
// The text is cut, on a whole character or escape, when it does not fit.
void Log_EscapeControlBytes(const char *pcharText, char *pcharOut, size_t sizeOut) {
    size_t sizeAt = 0;
    for (const unsigned char *pucharAt = reinterpret_cast<const unsigned char *>(pcharText); *pucharAt != 0;) {
        unsigned char ucharByte = *pucharAt;
        unsigned char ucharNext = pucharAt[1];
        bool boolPair = Text_IsLeadByte(ucharByte) && ((ucharNext >= 0x40 && ucharNext <= 0x7E) ||
                                                       (ucharNext >= 0x80 && ucharNext <= 0xFC));
        bool boolEscape = !boolPair && ((ucharByte < 0x20 && ucharByte != '\r' && ucharByte != '\n') ||
                                        ucharByte == 0x7F || Text_IsLeadByte(ucharByte));
        size_t sizePiece = boolPair ? 2 : (boolEscape ? 4 : 1);
        if (sizeAt + sizePiece + 1 > sizeOut) break;
        if (boolEscape) {
            snprintf(pcharOut + sizeAt, 5, "\\x%02x", static_cast<unsigned int>(ucharByte));
        } else {
            memcpy(pcharOut + sizeAt, pucharAt, sizePiece);
        }
        sizeAt += sizePiece;
        pucharAt += boolPair ? 2 : 1;
    }
    pcharOut[sizeAt] = '\0';
}

// Puts the time stamp into the entry's first fields: "%Y/%m/%d %H:%M:%S".
void Log_FormatStamp(const struct tm &structTime, char *pcharStamp, size_t sizeStamp) {
    if (strftime(pcharStamp, sizeStamp, "%Y/%m/%d %H:%M:%S", &structTime) == 0) pcharStamp[0] = '\0';
}

// The writer's open file of the day (YYYYMMDD) with the extension beside the executable, opened for
// appending when the day has changed, nothing is open yet, or the open file was removed; nullptr when
// it cannot be opened. The caller holds the writer's lock.
FILE *Log_OpenDayFile(Log_Writer *pstructWriter, const char *pcharDate, const char *pcharExtension) {
    if (pstructWriter->pfileOpen != nullptr && strcmp(pstructWriter->charOpenDate, pcharDate) == 0 &&
        Platform_FileRemoved(pstructWriter->pfileOpen) == 0) {
        return pstructWriter->pfileOpen;
    }
    if (pstructWriter->pfileOpen != nullptr) {
        fclose(pstructWriter->pfileOpen);
        pstructWriter->pfileOpen = nullptr;
    }
    char charFolder[D_LONG_PLATFORM_MAX_PATH];
    if (Platform_GetExecutableFolder(charFolder, sizeof(charFolder)) != 0) return nullptr;
    char charPath[D_LONG_PLATFORM_MAX_PATH];
    int intPath = snprintf(charPath, sizeof(charPath), "%s%c%s.%s", charFolder, D_CHAR_PLATFORM_PATH_SEPARATOR,
                           pcharDate, pcharExtension);
    if (intPath < 0 || intPath >= static_cast<int>(sizeof(charPath))) return nullptr;
    memcpy(pstructWriter->charOpenPath, charPath, sizeof(charPath));
    pstructWriter->pfileOpen = Platform_OpenFile(charPath, "ab");
    snprintf(pstructWriter->charOpenDate, sizeof(pstructWriter->charOpenDate), "%s", pcharDate);
    return pstructWriter->pfileOpen;
}

// Keeps a failure of the writer to be told once its lock is released, unless one is told already. -1.
int Log_NoteFailure(Log_Writer *pstructWriter) {
    if (pstructWriter->atomiclongFailureTold.exchange(1) == 0) {
        memcpy(charFailedPath, pstructWriter->charOpenPath, sizeof(charFailedPath));
        longFailurePending = 1;
    }
    return -1;
}

// Writes the formatted entry of pstructWriter to the day's file with the extension; the caller holds
// the writer's lock.
int Log_WriteEntry(Log_Writer *pstructWriter, long longFormatted, const struct tm &structTime,
                   const char *pcharExtension) {
    long longLength = longFormatted;
    if (longLength >= D_LONG_LOG_LINE_BUFFER) {
        longLength = static_cast<long>(Text_WholeCharacters(pstructWriter->charLine, D_LONG_LOG_LINE_BUFFER - 1));
    }
    for (long longIndex = 0; longIndex < longLength; ++longIndex) {
        char &charByte = pstructWriter->charLine[longIndex];
        if (charByte == '\r' || charByte == '\n') charByte = ' ';
    }

    char charDate[16];
    if (strftime(charDate, sizeof(charDate), "%Y%m%d", &structTime) == 0) return -1;
    FILE *pfileLog = Log_OpenDayFile(pstructWriter, charDate, pcharExtension);
    if (pfileLog == nullptr) return Log_NoteFailure(pstructWriter);
    bool boolWritten = fwrite(pstructWriter->charLine, 1, static_cast<size_t>(longLength), pfileLog) ==
                           static_cast<size_t>(longLength) &&
                       fwrite("\r\n", 1, 2, pfileLog) == 2 && fflush(pfileLog) == 0;
    if (!boolWritten) {
        // The next entry opens the file afresh.
        fclose(pfileLog);
        pstructWriter->pfileOpen = nullptr;
        return Log_NoteFailure(pstructWriter);
    }
    pstructWriter->atomiclongFailureTold.store(0);
    return 0;
}

// Tells the failure that the last write of this thread left, once its writer's lock is released.
int Log_TellFailure(int intResult) {
    if (longFailurePending == 0) return intResult;
    longFailurePending = 0;
    Log_FailureFunction pfnNotice = atomicpfnFailureNotice.load();
    if (pfnNotice != nullptr) pfnNotice(charFailedPath);
    return intResult;
}

int Log_WriteTraceEntry(const char *pcharFunctionName, const char *pcharMessage, long longLevel, long longLine) {
    std::lock_guard<std::mutex> lockWriter(structTraceWriter.mutexWriter);
    const char *pcharLabel = Log_LevelLabel(longLevel);
    if (pcharLabel == nullptr) return -1;
    if (longLevel == D_LONG_LOG_LEVEL_TRACE && longForceTraceFlag != 1) return 0;

    struct tm structTime {};
    long longMilliseconds = 0;
    if (atomicpfnClock.load()(&structTime, &longMilliseconds) != 0) return -1;
    char charStamp[32];
    Log_FormatStamp(structTime, charStamp, sizeof(charStamp));
    char charMessage[D_LONG_LOG_LINE_BUFFER];
    Log_EscapeControlBytes(pcharMessage != nullptr ? pcharMessage : "", charMessage, sizeof(charMessage));
    int intFormatted = snprintf(structTraceWriter.charLine, sizeof(structTraceWriter.charLine),
                                "%s.%03ld: %s %-32s(line=%04ld)\t\t- %s\n", charStamp, longMilliseconds, pcharLabel,
                                pcharFunctionName != nullptr ? pcharFunctionName : "", longLine, charMessage);
    if (intFormatted < 0) return -1;
    return Log_WriteEntry(&structTraceWriter, intFormatted, structTime, "log");
}

int Log_WriteAccessEntry(const char *pcharText, long longKind) {
    std::lock_guard<std::mutex> lockWriter(structAccessWriter.mutexWriter);
    const char *pcharLabel = Log_KindLabel(longKind);
    if (pcharLabel == nullptr) return -1;
    if (atomiclongAccessLogEnabled.load() == 0) return 0;

    struct tm structTime {};
    long longMilliseconds = 0;
    if (atomicpfnClock.load()(&structTime, &longMilliseconds) != 0) return -1;
    char charStamp[32];
    Log_FormatStamp(structTime, charStamp, sizeof(charStamp));
    char charText[D_LONG_LOG_LINE_BUFFER];
    Log_EscapeControlBytes(pcharText != nullptr ? pcharText : "", charText, sizeof(charText));
    int intFormatted = snprintf(structAccessWriter.charLine, sizeof(structAccessWriter.charLine), "%s.%03ld: %s %s\n",
                                charStamp, longMilliseconds, pcharLabel, charText);
    if (intFormatted < 0) return -1;
    return Log_WriteEntry(&structAccessWriter, intFormatted, structTime, "access");
}

}  // namespace

int Log_OutputTraceLog(const char *pcharFunctionName, const char *pcharMessage, long longLevel, long longLine) {
    return Log_TellFailure(Log_WriteTraceEntry(pcharFunctionName, pcharMessage, longLevel, longLine));
}

int Log_OutputAccessLog(const char *pcharText, long longKind) {
    return Log_TellFailure(Log_WriteAccessEntry(pcharText, longKind));
}

void Log_SetFailureNotice(Log_FailureFunction pfnNotice) { atomicpfnFailureNotice.store(pfnNotice); }

int Log_OutputTraceLogFormat(const char *pcharFunctionName, long longLine, const char *pcharFormat, ...) {
    if (longForceTraceFlag != 1) return 0;
    char charMessage[D_LONG_LOG_LINE_BUFFER];
    va_list valistArguments;
    va_start(valistArguments, pcharFormat);
    vsnprintf(charMessage, sizeof(charMessage), pcharFormat, valistArguments);
    va_end(valistArguments);
    return Log_OutputTraceLog(pcharFunctionName, charMessage, D_LONG_LOG_LEVEL_TRACE, longLine);
}

Log_Scope::Log_Scope(const char *pcharFunction, long longLineOfScope, const int *pintWatched)
    : pcharFunctionName(pcharFunction), longLine(longLineOfScope), pintResult(pintWatched) {
    Log_OutputTraceLog(pcharFunctionName, "処理開始", D_LONG_LOG_LEVEL_TRACE, longLine);
}

Log_Scope::~Log_Scope() {
    bool boolFailed = pintResult != nullptr && *pintResult != 0;
    Log_OutputTraceLog(pcharFunctionName, boolFailed ? "異常終了" : "正常終了", D_LONG_LOG_LEVEL_TRACE, longLine);
}

void Log_SetAccessLogEnabled(long longEnabled) { atomiclongAccessLogEnabled.store(longEnabled != 0 ? 1 : 0); }

void Log_SetClock(Log_ClockFunction pfnClock) {
    atomicpfnClock.store(pfnClock != nullptr ? pfnClock : Platform_GetLocalTime);
}

void Log_TraceSystemFailureText(const char *pcharFunctionName, long longLine, const char *pcharFormat,
                                unsigned long ulongError) {
    if (longForceTraceFlag == 0) return;
    char charSystem[D_LONG_LOG_LINE_BUFFER / 2];
    Platform_GetErrorText(ulongError, charSystem, sizeof(charSystem));
    Log_OutputTraceLogFormat(pcharFunctionName, longLine, pcharFormat, charSystem);
}

void Log_TraceSystemFailure(const char *pcharFunctionName, long longLine, const char *pcharCall,
                            unsigned long ulongError) {
    if (longForceTraceFlag == 0) return;
    char charSystem[D_LONG_LOG_LINE_BUFFER / 2];
    Platform_GetErrorText(ulongError, charSystem, sizeof(charSystem));
    Log_OutputTraceLogFormat(pcharFunctionName, longLine, "%s 異常終了(FormatMessage=%s)", pcharCall, charSystem);
}
