// Trace log and access log: one-line entries in one file of each kind per local day, beside the
// executable. Each writer keeps its day's file open and flushes every entry before the call returns.
#pragma once

#include <ctime>

constexpr long D_LONG_LOG_LEVEL_TRACE = 1;
constexpr long D_LONG_LOG_LEVEL_WARNING = 2;
constexpr long D_LONG_LOG_LEVEL_ERROR = 3;
constexpr long D_LONG_LOG_LEVEL_INFORMATION = 4;
constexpr long D_LONG_LOG_LEVEL_QUESTION = 5;

// Server start and stop; written only with the access log switched on, like every access entry.
constexpr long D_LONG_LOG_ACCESSKIND_SERVER_START = 0;
constexpr long D_LONG_LOG_ACCESSKIND_SERVER_STOP = 1;
constexpr long D_LONG_LOG_ACCESSKIND_INVALID_REQ = 10;
constexpr long D_LONG_LOG_ACCESSKIND_DOWNLOAD_APP = 11;
constexpr long D_LONG_LOG_ACCESSKIND_FILE_LIST = 12;
constexpr long D_LONG_LOG_ACCESSKIND_DOWNLOAD_FILE = 13;
// A request for the page at /web/ (or for /web without its slash), with the request line.
constexpr long D_LONG_LOG_ACCESSKIND_WEB_CLIENT = 14;
// Refused peers: a command that does not decipher, an address locked out after repeated failures, a
// connection or request refused (and the count of those left out of the log).
constexpr long D_LONG_LOG_ACCESSKIND_AUTH_FAILED = 20;
constexpr long D_LONG_LOG_ACCESSKIND_ADDRESS_LOCKED = 21;
constexpr long D_LONG_LOG_ACCESSKIND_REFUSED = 22;
// Connections ended by the server: beyond a cap of connections at once; a request that did not arrive
// whole in time; an answer whose send stalled; a connection that waited too long for a request.
constexpr long D_LONG_LOG_ACCESSKIND_TOO_MANY = 23;
constexpr long D_LONG_LOG_ACCESSKIND_SLOW_REQUEST = 24;
constexpr long D_LONG_LOG_ACCESSKIND_SEND_STALLED = 25;
constexpr long D_LONG_LOG_ACCESSKIND_IDLE_TIMEOUT = 26;
// Requests refused before they are served: a Host that names another server; a command from a page of
// another site.
constexpr long D_LONG_LOG_ACCESSKIND_WRONG_HOST = 27;
constexpr long D_LONG_LOG_ACCESSKIND_CROSS_SITE = 28;
// A download ticket handed out (the file is logged as a download when it is fetched by the ticket).
constexpr long D_LONG_LOG_ACCESSKIND_TICKET = 29;

// Bytes of one formatted entry, terminating NUL included.
constexpr long D_LONG_LOG_LINE_BUFFER = 1024;

// 1 enables the trace level; set once by the "DEBUG" option.
extern long longForceTraceFlag;

int Log_OutputTraceLog(const char *pcharFunctionName, const char *pcharMessage, long longLevel, long longLine);
int Log_OutputAccessLog(const char *pcharText, long longKind);

// The access-log switch of the settings (ENABLE_ACCESSLOG); on until the settings say otherwise.
void Log_SetAccessLogEnabled(long longEnabled);

// Called once when a log's file cannot be written (and again only after it could be written since),
// with the file's path; outside the writer's lock, on the thread that wrote. The entry is lost and the
// program goes on.
typedef void (*Log_FailureFunction)(const char *pcharPath);
void Log_SetFailureNotice(Log_FailureFunction pfnNotice);

// The clock that stamps entries and picks the day's file; tests put a fixed one in its place.
typedef int (*Log_ClockFunction)(struct tm *pstructTime, long *plongMilliseconds);
void Log_SetClock(Log_ClockFunction pfnClock);

// Trace shorthands for the calling function's own name and line.
#define LOG_TRACE(message) Log_OutputTraceLog(__func__, (message), D_LONG_LOG_LEVEL_TRACE, __LINE__)
#define LOG_ENTER() LOG_TRACE("処理開始")
#define LOG_LEAVE_OK() LOG_TRACE("正常終了")
#define LOG_LEAVE_NG() LOG_TRACE("異常終了")

// The trace of one call of a function: its start ("処理開始") when the scope is made, and its end when the
// function leaves, "正常終了" when the result it watches is 0 at that moment and "異常終了" otherwise (a
// scope without a result always ends "正常終了"). Both lines carry the scope's line. The result is the
// function's own variable, declared before the scope and returned on every path:
//     int intResult = -1;
//     LOG_SCOPE(intResult);
//     if (...) return intResult;
//     intResult = 0;
//     return intResult;
struct Log_Scope {
    const char *pcharFunctionName;
    long longLine;
    const int *pintResult;
    Log_Scope(const char *pcharFunction, long longLineOfScope, const int *pintWatched);
    ~Log_Scope();
    Log_Scope(const Log_Scope &) = delete;
    Log_Scope &operator=(const Log_Scope &) = delete;
};
#define LOG_SCOPE(result) Log_Scope structLogScope(__func__, __LINE__, &(result))
#define LOG_SCOPE_VOID() Log_Scope structLogScope(__func__, __LINE__, nullptr)

// Formats a trace-level message (bounded to one line buffer) and writes it; nothing is formatted while
// the trace flag is off.
int Log_OutputTraceLogFormat(const char *pcharFunctionName, long longLine, const char *pcharFormat, ...)
    __attribute__((format(printf, 3, 4)));
#define LOG_TRACEF(...) Log_OutputTraceLogFormat(__func__, __LINE__, __VA_ARGS__)

// Traces a failed system call, the one way for the whole program: "<call> 異常終了(FormatMessage=<the
// system's text for the error code>)", at the trace level.
void Log_TraceSystemFailure(const char *pcharFunctionName, long longLine, const char *pcharCall,
                            unsigned long ulongError);
#define LOG_TRACE_FAILED_CALL(call, error) Log_TraceSystemFailure(__func__, __LINE__, (call), (error))
// The same with the entry's own format, which holds one %s for the system's text (the places whose
// traces are worded otherwise keep their wording).
void Log_TraceSystemFailureText(const char *pcharFunctionName, long longLine, const char *pcharFormat,
                                unsigned long ulongError);
