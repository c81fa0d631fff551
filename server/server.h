// The built-in HTTP server: an accepting thread, and each accepted connection served by a worker thread
// of its own, one request at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>

#include "config/config.h"
#include "crypt/crypt.h"
#include "platform/platform.h"
#include "protocol/protocol.h"

// Response kinds: they decide whether the connection stays open after the answer.
constexpr long D_LONG_SERVER_RESPONSEKIND_BAD_REQUEST = 0;
constexpr long D_LONG_SERVER_RESPONSEKIND_DOWNLOAD_PAGE = 1;
constexpr long D_LONG_SERVER_RESPONSEKIND_DESCRIPTOR = 2;
constexpr long D_LONG_SERVER_RESPONSEKIND_ARCHIVE = 3;
constexpr long D_LONG_SERVER_RESPONSEKIND_COMMAND = 4;
constexpr long D_LONG_SERVER_RESPONSEKIND_SEALED = 5;
constexpr long D_LONG_SERVER_RESPONSEKIND_WEB_PAGE = 6;
constexpr long D_LONG_SERVER_RESPONSEKIND_WEB_REDIRECT = 7;
// Refusals of the page's and the commands' routes: a Host that names another server (421), a command
// from a page of another site (403).
constexpr long D_LONG_SERVER_RESPONSEKIND_MISDIRECTED = 8;
constexpr long D_LONG_SERVER_RESPONSEKIND_CROSS_SITE = 9;
// A file fetched by its download ticket (GET or HEAD /f/TICKET/NAME), or that ticket's refusal.
constexpr long D_LONG_SERVER_RESPONSEKIND_TICKET_FILE = 10;

// 1 when the connection stays open for a further request after an answer of the kind, 0 when it ends.
int Server_KeepsConnection(long longResponseKind);

// One request as it is assembled from the bytes received: the bytes so far (always followed by a zero
// byte) and what is known of them. Start from all zero.
struct Server_Request {
    char charAccumulation[D_LONG_PROTOCOL_REQUEST_BUFFER];
    long longReceived;
    long longHeaderLength;
    long longBodyLength;
};

// Reads a header field of a request: the lines after the request line, within its first longHeaderLength
// bytes, whose name before ':' is pcharName without regard to ASCII case. The first one's value, without
// the blanks around it, goes into pcharValue (sizeValue bytes with its NUL; "" when there is none). The
// number of such fields, or -1 when the first one's value does not fit.
long Server_ReadHeaderField(const char *pcharRequest, long longHeaderLength, const char *pcharName, char *pcharValue,
                            size_t sizeValue);

// What a Host value says of the server it names. OURS: an IPv4 literal, an IPv6 literal in brackets,
// "localhost", or this machine's host name alone or with ".local" (names without regard to ASCII case, a
// root's dot allowed), each with or without a port; FOREIGN: any other name (a page of another site that
// a name was re-pointed to this machine for); MALFORMED: empty, or a port that is not one.
constexpr long D_LONG_SERVER_HOST_OURS = 0;
constexpr long D_LONG_SERVER_HOST_FOREIGN = 1;
constexpr long D_LONG_SERVER_HOST_MALFORMED = 2;
long Server_CheckHost(const char *pcharHost, const char *pcharHostName);

// 1 when a browser says that the request comes from a page of another site: Sec-Fetch-Site other than
// "same-origin" or "none", or an Origin other than "http://" and pcharHost, the request's one Host
// (nullptr when it has none; "null" is another's too), with what said so ("Origin: <value>", else
// "Sec-Fetch-Site: <value>") in pcharWhy, cut to sizeWhy; 0 for our own page's requests and for clients
// that send neither.
int Server_IsCrossSite(const char *pcharRequest, long longHeaderLength, const char *pcharHost, char *pcharWhy,
                       size_t sizeWhy);

// The Range field of a request as it is written: "bytes=F-L" (FROM_TO), "bytes=F-" (FROM), "bytes=-N"
// (SUFFIX), NONE when there is none or it cannot be read; boolMore when a further range follows a comma.
// Numbers beyond D_LONGLONG_SERVER_RANGE_CAP read as the cap (past the end of any file).
constexpr long D_LONG_SERVER_RANGE_NONE = 0;
constexpr long D_LONG_SERVER_RANGE_FROM_TO = 1;
constexpr long D_LONG_SERVER_RANGE_FROM = 2;
constexpr long D_LONG_SERVER_RANGE_SUFFIX = 3;
constexpr long long D_LONGLONG_SERVER_RANGE_CAP = 0x3FFFFFFFFFFFFFFFLL;
struct Server_RangeField {
    long longForm;
    long long longlongFirst;  // FROM_TO, FROM
    long long longlongLast;   // FROM_TO; SUFFIX: the count of last bytes
    bool boolMore;
};
// The value of a Range field (what follows "Range:" and its blanks), and the request's first Range field.
Server_RangeField Server_ParseRangeValue(const char *pcharValue);
Server_RangeField Server_ReadRangeField(const char *pcharRequest, long longHeaderLength);

// The bytes of a resource of longlongSize bytes that a range field asks for: boolGiven false for the
// whole resource (no range, or one whose first byte lies after its last); boolUnsatisfiable when the first
// byte is at or past the end, or the suffix is empty; else longlongFirst..longlongLast, cut to the end.
struct Server_ByteRange {
    long long longlongFirst;
    long long longlongLast;
    bool boolGiven;
    bool boolUnsatisfiable;
};
Server_ByteRange Server_ResolveRange(const Server_RangeField &structField, long long longlongSize);

// Adds the bytes of one receive to the request: 1 when it is complete (its header and exactly the body
// that its Content-Length announces), 0 when more is to come, -1 when it would reach the buffer's size
// (the connection then ends without an answer).
int Server_AddRequestBytes(Server_Request *pstructRequest, const char *pcharBytes, long longLength);

// How many connections are served at once, and from one peer address. A connection beyond a cap is
// closed at once, unread, unless an idle connection gives way: one that has waited for a request at
// least D_LONG_SERVER_IDLE_GRACE_MILLISECONDS since it was accepted or answered (the longest-idle of all,
// or of the same address for the address's cap). A request that has begun is never cut for another.
constexpr long D_LONG_SERVER_MAX_CONNECTIONS = 32;
constexpr long D_LONG_SERVER_MAX_CONNECTIONS_PER_PEER = 8;
constexpr long D_LONG_SERVER_IDLE_GRACE_MILLISECONDS = 500;
// Deadlines of one connection, each of which ends that connection alone: a request (header and body)
// whole within D_LONG_SERVER_REQUEST_SECONDS of its first byte; no send that moves nothing for
// D_LONG_SERVER_SEND_STALL_SECONDS; no wait for a request longer than D_LONG_SERVER_IDLE_SECONDS.
constexpr long D_LONG_SERVER_REQUEST_SECONDS = 10;
constexpr long D_LONG_SERVER_SEND_STALL_SECONDS = 30;
constexpr long D_LONG_SERVER_IDLE_SECONDS = 60;
// Every wait of a worker or of the accepting thread is cut into slices of this length, after each of
// which it looks whether the server stops: stop, restart and quit end every connection well within a
// second, whatever the system does with a socket shut down under a waiting call.
constexpr long D_LONG_SERVER_WAIT_SLICE_MILLISECONDS = 100;

// What the server tells its host (the tray, or the console): what happened, with its data; the host
// chooses the words. STARTED once the socket listens; FAILED when it cannot listen (the accepting thread
// then ends), with the reason; STOPPED when that thread ends after it had started; ADDRESS_LOCKED when a
// peer is locked out and LOG_FAILED when a log cannot be written, while the server goes on. Called on
// the server's threads (ADDRESS_LOCKED on a worker, LOG_FAILED on whichever thread wrote); the record is
// valid only during the call, and the host hands a copy to its own thread.
constexpr long D_LONG_SERVER_EVENT_STARTED = 0;
constexpr long D_LONG_SERVER_EVENT_FAILED = 1;
constexpr long D_LONG_SERVER_EVENT_STOPPED = 2;
constexpr long D_LONG_SERVER_EVENT_ADDRESS_LOCKED = 3;
constexpr long D_LONG_SERVER_EVENT_LOG_FAILED = 4;
// Why the server could not listen: the address is not this machine's, another program has the port, or
// another failure of a system call (which one, and the system's code).
constexpr long D_LONG_SERVER_FAILURE_NONE = 0;
constexpr long D_LONG_SERVER_FAILURE_ADDRESS_NOT_HERE = 1;
constexpr long D_LONG_SERVER_FAILURE_PORT_IN_USE = 2;
constexpr long D_LONG_SERVER_FAILURE_SYSTEM = 3;
// Bytes of the name of a failed call, NUL included.
constexpr long D_LONG_SERVER_FAILED_CALL_SIZE = 16;
struct Server_Event {
    long longKind;                                           // D_LONG_SERVER_EVENT_...
    long longIpAddress[4];                                   // STARTED, FAILED: where the server listens
    long longPortNumber;
    long longFailure;                                        // FAILED: D_LONG_SERVER_FAILURE_...
    char charFailedCall[D_LONG_SERVER_FAILED_CALL_SIZE];     // FAILED: "socket", "bind", "listen", ...
    unsigned long ulongSystemError;                          // FAILED: the system's error code
    char charPeerAddress[D_LONG_PLATFORM_ADDRESS_TEXT_SIZE]; // ADDRESS_LOCKED: the address locked out
    long longLockMinutes;                                    // ADDRESS_LOCKED: for how long
    char charPath[D_LONG_PLATFORM_MAX_PATH];                 // LOG_FAILED: the log's file
};
typedef void (*Server_EventSink)(const Server_Event *pstructEvent);

// Starts the accepting thread on the four octets of the address and the port. 0 when the thread was
// created (it reports through the sink whether it listens), -1 when it was not.
int Server_StartServer(const long plongIpAddress[4], Server_EventSink pfnEventSink, long longPortNumber);

// Stops the server: the listening socket is closed, every connection is ended (also in the middle of an
// answer) and every thread is waited for. Returns at once when there is none.
int Server_StopServer(void);

// Hands an event to the host's sink. 0, or -1 when there is no sink.
int Server_ReportEvent(const Server_Event *pstructEvent);

// Bytes of this machine's host name, terminating NUL included.
constexpr long D_LONG_SERVER_HOST_NAME_SIZE = 256;

// What one connection is served with: its peer's address, this machine's host name, and the settings as
// they were when it was accepted. A change of the settings (the sheet's apply, a restart) applies to
// connections accepted after it; a connection's listing or transfer never sees two lists, nor one that was
// freed under it.
struct Server_Session {
    char charPeerAddress[D_LONG_PLATFORM_ADDRESS_TEXT_SIZE];  // dotted IPv4; "" for none (a test, a fuzzer)
    char charHostName[D_LONG_SERVER_HOST_NAME_SIZE];         // "" when the system gives none
    char charPassword[D_LONG_CONFIG_CRYPTPASSWORD_SIZE];
    Config_SharedFolder *pstructSharedFolderList;            // a copy of the session's own
    long longAcceptLegacy;                                   // ACCEPT_LEGACY_COMMANDS
    long longSealFileContents;                               // SEAL_FILE_CONTENTS: 1 refuses tickets
};
// Takes the settings of now under their lock, for a peer. 0, or -1 when memory runs out (the session is
// then empty, and released all the same).
int Server_TakeSession(const char *pcharPeerAddress, Server_Session *pstructSession);
// Releases what the session holds (the folder list; the password is cleared).
void Server_ReleaseSession(Server_Session *pstructSession);

// The state of a connection between requests, as the accepting thread sees it when it must make room:
// BUSY while a request is received or answered, GIVE_WAY once it was chosen to give way; any other value
// is the steady-clock millisecond since which it has idled.
constexpr long long D_LONGLONG_SERVER_IDLE_BUSY = -1;
constexpr long long D_LONGLONG_SERVER_IDLE_GIVE_WAY = -2;

// One accepted connection: a value with its own state, served by its worker. The accepting thread owns
// the record and the socket (it closes the socket after the worker has ended, so that a shutdown from it
// never reaches a socket number that was given to another connection meanwhile).
struct Server_Connection {
    Platform_Socket socketClient;
    Server_Session structSession;
    unsigned char *pucharStreamBuffer;  // a stream's chunk buffer, from the first stream to the connection's end
    std::atomic<long long> atomiclonglongIdleSince;  // see D_LONGLONG_SERVER_IDLE_...
    std::atomic<long> atomiclongEnd;                  // 1: end at the next look (the server stops)
    std::atomic<long> atomiclongDone;                 // 1 once the worker has finished with the connection
};

// Milliseconds of the steady clock that deadlines are counted on.
long long Server_SteadyMilliseconds(void);

// Readies a connection record for a socket readied with Platform_SocketPrepareServed: the session is
// taken, nothing is allocated else. 0, or -1 when the session cannot be taken.
int Server_OpenConnection(Platform_Socket socketClient, const char *pcharPeerAddress, Server_Connection *pstructConnection);
// Releases what the record holds; the socket is left to its owner.
void Server_CloseConnection(Server_Connection *pstructConnection);
// The worker: answers requests on the connection until an answer closes it, the peer ends it, a
// deadline passes, it gives way or the server stops. Sets atomiclongDone when it returns.
void Server_ServeConnection(Server_Connection *pstructConnection);
// Sends all the bytes on the connection, waiting for room as long as each wait moves something within
// D_LONG_SERVER_SEND_STALL_SECONDS. 0, or -1 (the connection must end) on an error, a stall or a stop.
int Server_SendBytes(Server_Connection *pstructConnection, const unsigned char *pucharBytes, long long longlongLength);

// ---- Answers ----
// Everything that can fail is decided before an answer's first byte goes out. An answer is then its head
// (the header and the leading bytes of the body, in memory) and, where the body goes on, a stream: bytes
// read from an opened file or taken from memory, in chunks, each passed through a transform (a cipher)
// in place before it is sent. A connection sends a stream from one chunk buffer that it keeps until it
// ends, so its memory stays flat whatever the size of the file.

// Bytes of plain data in one chunk, and the room behind a chunk for what a transform adds to it. Larger
// chunks mean fewer, larger sends; 4 MiB measured best against 256 KiB-2 MiB, and memory stays flat.
constexpr long D_LONG_SERVER_STREAM_CHUNK = 4 * 1024 * 1024;
constexpr long D_LONG_SERVER_STREAM_SLACK = 4096;
constexpr long D_LONG_SERVER_STREAM_LEAD = 16;
constexpr long D_LONG_SERVER_TRANSFORM_STATE = 128;

// Turns the longLength plain bytes of one chunk, in place, into the bytes that go out; the chunk has room
// for D_LONG_SERVER_STREAM_SLACK more. longLast is 1 for the body's last chunk. The bytes to send, or -1.
typedef long (*Server_ChunkTransform)(unsigned char *pucharState, unsigned char *pucharChunk, long longLength,
                                      long longLast);

// The part of a body that is streamed: the lead bytes (plain bytes in front of the source, in the first
// chunk), then longlongLength bytes of the source, cut into chunks of longChunkLength plain bytes (0: the
// server's chunk), each transformed unless pfnTransform is nullptr.
struct Server_Stream {
    FILE *pfileSource;                  // read from its current position; closed when the answer is released
    const unsigned char *pucharSource;  // or bytes in memory, which outlive the answer
    unsigned char *pucharOwnedSource;   // or bytes in memory that the answer owns (released with it)
    long long longlongLength;
    unsigned char ucharLead[D_LONG_SERVER_STREAM_LEAD];
    long longLeadLength;
    long longChunkLength;
    Server_ChunkTransform pfnTransform;
    unsigned char ucharState[D_LONG_SERVER_TRANSFORM_STATE];  // the transform's own; zeroed on release
    void (*pfnReleaseState)(unsigned char *pucharState);      // optional, before the state is zeroed
};

// One answer (or, inside the command route, one body): the head in memory, then the stream.
// longlongLength counts every byte that goes out, head included.
struct Server_Answer {
    long longKind;
    unsigned char *pucharHead;  // malloc'ed, owned
    long longHeadLength;
    long long longlongLength;
    Server_Stream structStream;
};

// Releases what the answer holds (the head, the file, owned bytes, the transform's state) and empties it.
void Server_ReleaseAnswer(Server_Answer *pstructAnswer);

// Sends the whole answer on the connection: the head, then the stream chunk by chunk through the
// connection's chunk buffer (allocated at its first stream). -1 when a send fails or stalls, the server
// stops, or the stream breaks off (a file that shrank or cannot be read); the connection must then end,
// since the peer has part of an answer.
int Server_SendAnswer(Server_Connection *pstructConnection, Server_Answer *pstructAnswer);

// Copies the whole answer into one new buffer of longlongLength bytes and one uncounted zero byte, by
// the same chunks as Server_SendAnswer. On 0 the caller owns *ppucharWhole (release with free). -1 when
// it cannot be allocated, does not fit the wire's signed 32 bits, or the stream breaks off.
int Server_GatherAnswer(Server_Answer *pstructAnswer, unsigned char **ppucharWhole, long *plongLength);

// Turns one complete request of the session into its answer: the route decides everything that can
// fail. The request buffer may be changed. On 0 the caller owns *pstructAnswer (Server_ReleaseAnswer); on
// -1 it is empty.
int Server_CreateAnswer(const Server_Session *pstructSession, char *pcharRequest, long longHeaderLength,
                        long longBodyLength, Server_Answer *pstructAnswer);

// Guessers are refused. Every failed authentication is written to the access log with the peer's
// address; D_LONG_SERVER_GUARD_FAILURE_LIMIT failures from one address within
// D_LONG_SERVER_GUARD_WINDOW_SECONDS lock that address out for D_LONG_SERVER_GUARD_LOCK_SECONDS: its
// connections are closed at once, without reading. The lock is written to the access log once and told
// to the host (an ADDRESS_LOCKED event).
constexpr long D_LONG_SERVER_GUARD_FAILURE_LIMIT = 5;
constexpr long D_LONG_SERVER_GUARD_WINDOW_SECONDS = 10 * 60;
constexpr long D_LONG_SERVER_GUARD_LOCK_SECONDS = 15 * 60;
// Refusals of one address (bad requests, connections of a locked address): the first
// D_LONG_SERVER_GUARD_REFUSAL_BURST of every D_LONG_SERVER_GUARD_REFUSAL_SECONDS are written one by one,
// the rest are counted and written as one entry when the period is over (or the server stops).
constexpr long D_LONG_SERVER_GUARD_REFUSAL_BURST = 5;
constexpr long D_LONG_SERVER_GUARD_REFUSAL_SECONDS = 60;
// Addresses remembered at once; when the table is full the one seen longest ago that is not locked
// makes room.
constexpr long D_LONG_SERVER_GUARD_TABLE_SIZE = 256;

// Records one failed authentication (a command that does not decipher) from the address. 1 when this
// failure locked the address, 0 otherwise. Any thread.
int Server_RecordAuthFailure(const char *pcharAddress);
// 1 while the address is locked out, 0 otherwise. Any thread.
int Server_IsAddressLocked(const char *pcharAddress);
// Whether a refusal from the address may be written to the access log one by one: 1 yes, 0 when it
// has been counted instead. Any thread.
int Server_AdmitRefusalEntry(const char *pcharAddress);
// Records a connection closed beyond a cap of connections: the first of every
// D_LONG_SERVER_GUARD_REFUSAL_SECONDS from an address is written to the access log at once, the rest are
// counted and written as one entry when the period is over (or the server stops). Any thread.
void Server_RecordOverCap(const char *pcharAddress);
// Writes the counts of refusals that were left out, for every address. Any thread.
void Server_FlushRefusalCounts(void);
// The guard's clock in whole seconds (a steady clock), and forgetting every address; for tests.
typedef long long (*Server_GuardClockFunction)(void);
void Server_SetGuardClock(Server_GuardClockFunction pfnClock);
void Server_ResetGuard(void);

// Server_CreateAnswer gathered into one buffer. The request buffer may be changed. On 0 the caller owns
// *ppcharResponse (release with free).
int Server_CreateResponse(const Server_Session *pstructSession, char *pcharRequest, long longHeaderLength,
                          long longBodyLength, char **ppcharResponse, long *plongResponseLength,
                          long *plongResponseKind);

// Carries out a command posted to /ftp.cgi into the body of its answer: the envelope's opening in the
// head, then the listing (enciphered in place) or the file of a "get" (enciphered chunk by chunk). On 0 the caller owns *pstructBody
// (Server_ReleaseAnswer); on -1 it is empty.
int Server_ProcessCommand(const Server_Session *pstructSession, char *pcharRequest, long longHeaderLength,
                          long longBodyLength, Server_Answer *pstructBody);

// Carries out a sealed command posted to /sealed.cgi into the body of its answer (head: the base nonce;
// stream: the status byte and the result, sealed chunk by chunk). -1, and no answer at all, when there is
// no access key or the request does not authenticate; every other outcome is an answer with its status.
// On 0 the caller owns *pstructBody (Server_ReleaseAnswer); on -1 it is empty.
int Server_ProcessSealedCommand(const Server_Session *pstructSession, char *pcharRequest, long longHeaderLength,
                                long longBodyLength, Server_Answer *pstructBody);

// A command line is read by the protocol's grammar (protocol/protocol.h), which gives its two readings
// without touching any file: Protocol_ParseCommandLine with the fault traced. 0, or -1 (traced). Both
// routes read their commands so.
int Server_ReadCommand(const char *pcharLine, long long longlongMaxOffset, Protocol_CommandLine *pstructCommand);
// The reading of a parsed command that is carried out: the long one when the publication test passes it
// and it names a folder (ls) or something other than a folder (get) that exists; else the short one; else
// the long one when it is not published (it then fails as such, whether or not anything is there). A
// ticket's path is taken like a get's. Only
// a published path is looked at on the disk. nullptr (traced) when none fits: the line cannot be read.
const Protocol_CommandReading *Server_ChooseCommandReading(const Protocol_CommandLine *pstructCommand,
                                                           const Config_SharedFolder *pstructSharedFolderList);

// Writes the access-log entry "対象パス = <path>" of the kind (listing or download), cut on a whole
// character if it must be.
void Server_LogTargetPath(const char *pcharPath, long longKind);

// The first step of every "get", envelope or sealed: the download's access-log entry, then the test that
// the path lies in a shared folder (only files inside them are given out). 0 when it does, -1 when not.
int Server_CheckDownloadPath(const char *pcharPath, const Config_SharedFolder *pstructSharedFolderList);

// Server_ProcessCommand gathered into one envelope. On 0 the caller owns *ppucharBody (release with free).
int Server_PostProcess(const Server_Session *pstructSession, char *pcharRequest, long longHeaderLength,
                       long longBodyLength, unsigned char **ppucharBody, long *plongBodyLength);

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

// ---- Download tickets ----
// A ticket lets a browser fetch one published file by a plain GET /f/TICKET/NAME, so that it can save,
// stream and seek the file itself; the sealed command "ticket PATH" hands it out. A ticket is 128 random
// bits written as 22 base64url characters, bound to the file's path, size and last-write time, to the
// address that asked for it and to the access key. It ends D_LONG_SERVER_TICKET_SECONDS after it was
// handed out, when the server starts again, when the access key is made anew, and when the file changes;
// when the table is full, the oldest ticket makes room.
constexpr long D_LONG_SERVER_TICKET_SECONDS = 12 * 60 * 60;
constexpr long D_LONG_SERVER_TICKET_TABLE_SIZE = 1024;
// Characters of a ticket that the access log shows.
constexpr long D_LONG_SERVER_TICKET_LOG_PREFIX = 6;

// The file that a ticket gives.
struct Server_TicketFile {
    char charPath[D_LONG_PROTOCOL_PATH_SIZE];
    long long longlongSize;
    long long longlongLastWriteTicks;
};
// Hands out a ticket for the file to the address, bound to the access key of now: its text (and a NUL)
// into pcharTicket, of at least D_LONG_PROTOCOL_TICKET_TEXT_LENGTH + 1 bytes. 0, or -1 when there is no
// access key or no random bytes. Any thread.
int Server_IssueTicket(const Server_TicketFile *pstructFile, const char *pcharPeerAddress, char *pcharTicket);
// The file of a live ticket that the address was given under the access key of now. 0, or -1 when there
// is no such ticket. Any thread.
int Server_RedeemTicket(const char *pcharTicket, const char *pcharPeerAddress, Server_TicketFile *pstructFile);
// Carries out the sealed command "ticket PATH" of the session: a ticket for the published regular file at
// the path, as the protocol's ticket answer (Protocol_FormatTicketAnswer), into *ppcharText (release with
// free; one uncounted NUL) of *plonglongLength bytes. The answer's sealed status (protocol/protocol.h): OK, TICKETS_OFF when the session seals file contents, or why the file is not given.
unsigned char Server_HandOutTicket(const Server_Session *pstructSession, const char *pcharPath, char **ppcharText,
                                   long long *plonglongLength);
// Ends every ticket; the server's start calls it.
void Server_ForgetTickets(void);
// The tickets' clock in whole seconds (a steady clock); for tests.
void Server_SetTicketClock(Server_GuardClockFunction pfnClock);

// The answer to GET or HEAD /f/TICKET/NAME: the file of a live ticket (whole, or one byte range), with
// the headers that keep it from running in the page's origin; 404 for a ticket that is not live for the
// session's peer, 410 for a file that changed or went, 416 for a range past its end. The header goes into
// pcharHeader. 0, or -1 when the answer cannot be made at all.
int Server_BuildTicketAnswer(const Server_Session *pstructSession, const char *pcharRequest, long longHeaderLength,
                             char *pcharHeader, size_t sizeHeader, Server_Answer *pstructBody);
