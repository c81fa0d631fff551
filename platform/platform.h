// The small layer under the portable core: what the core needs of the system, named for that need.
// Every narrow text that crosses this layer is CP932; the POSIX implementation converts to and from
// the file system's and the terminal's encoding where it has to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>

// Longest path that the program handles, terminating NUL included.
constexpr long D_LONG_PLATFORM_MAX_PATH = 260;

// The platform's path separator: '\' on Windows, '/' on POSIX.
extern const char D_CHAR_PLATFORM_PATH_SEPARATOR;

// The folder of the running executable, without a trailing separator. 0, or -1 when it cannot be had
// or does not fit sizeFolder bytes.
int Platform_GetExecutableFolder(char *pcharFolder, size_t sizeFolder);

// The local broken-down time of now and the milliseconds of the same clock reading.
int Platform_GetLocalTime(struct tm *pstructTime, long *plongMilliseconds);

// Opens a file by a CP932 path with fopen's modes. nullptr on failure.
FILE *Platform_OpenFile(const char *pcharPath, const char *pcharMode);

// 1 when a file opened with Platform_OpenFile has been removed from its folder while open (possible on
// POSIX; Windows keeps an open file from being deleted), 0 otherwise.
int Platform_FileRemoved(FILE *pfileOpen);

// Deletes a file by a CP932 path. 0 or -1.
int Platform_DeleteFile(const char *pcharPath);

// The user's own folder for a program's settings, with the program's folder name appended and created
// (user only on POSIX) when missing: $XDG_CONFIG_HOME/sorvane (else ~/.config/sorvane) on POSIX,
// %APPDATA%\Sorvane on Windows. CP932, without a trailing separator. 0, or -1 when there is no such
// folder, it cannot be created or it does not fit sizeFolder bytes.
int Platform_GetUserSettingsFolder(char *pcharFolder, size_t sizeFolder);

// Writes a small file that only the user may read (a key): the bytes go into a file beside it that then
// takes its place, so that a failed write leaves the old file whole. POSIX: mode 0600 whatever the umask;
// Windows: the folder's permissions, which are the user's own where the program is installed per user.
// 0, or -1 with the system's error code kept for Platform_GetLastError.
int Platform_WriteOwnerOnlyFile(const char *pcharPath, const unsigned char *pucharData, long longLength);

// Gives a file another name (CP932 paths), in place of a file of that name if there is one. 0 or -1.
int Platform_ReplaceFile(const char *pcharFrom, const char *pcharTo);

// The last error of the calling thread's system calls, and of its socket calls.
unsigned long Platform_GetLastError(void);
unsigned long Platform_GetLastSocketError(void);

// The system's text for an error code, line breaks included, or "< メッセージ取得失敗 >" when there is none.
void Platform_GetErrorText(unsigned long ulongCode, char *pcharText, size_t sizeText);

// TCP sockets: a listening socket and the connections it accepts, and a client's connection. Calls
// block unless the socket was readied with Platform_SocketPrepareServed.
typedef std::intptr_t Platform_Socket;
extern const Platform_Socket D_SOCKET_PLATFORM_INVALID;

// Readies the socket layer for the calling thread (WSAStartup 2.0 on Windows). 0, or -1 with the code.
// D_PCHAR_PLATFORM_SOCKET_STARTUP_CALL names the system's call, for a failure's report.
int Platform_SocketStartup(long *plongResult);
extern const char *const D_PCHAR_PLATFORM_SOCKET_STARTUP_CALL;
int Platform_SocketCleanup(void);
Platform_Socket Platform_SocketCreateTcp(void);
// Binds to an IPv4 address given as dotted text and a port. 0 or -1.
int Platform_SocketBind(Platform_Socket socketListen, const char *pcharAddress, long longPort);
// What a failed bind's error code means for the user: the address and port are another socket's, or
// the address is not one of this machine's; OTHER for every other code.
constexpr long D_LONG_PLATFORM_BINDERROR_OTHER = 0;
constexpr long D_LONG_PLATFORM_BINDERROR_ADDRESS_IN_USE = 1;
constexpr long D_LONG_PLATFORM_BINDERROR_ADDRESS_NOT_HERE = 2;
long Platform_BindErrorKind(unsigned long ulongError);
// Listens with the longest queue of waiting connections that the system allows (SOMAXCONN). 0 or -1.
int Platform_SocketListen(Platform_Socket socketListen);
// Waits up to longMilliseconds until the socket is readable (D_LONG_PLATFORM_READY_READ) or writable
// (D_LONG_PLATFORM_READY_WRITE), as longEvents asks: the sum of those that are, 0 at the time-out, -1 on
// error. A peer's close, a reset or an error counts as ready for what was asked: the next receive or
// send tells what happened.
constexpr long D_LONG_PLATFORM_READY_READ = 1;
constexpr long D_LONG_PLATFORM_READY_WRITE = 2;
long Platform_SocketWait(Platform_Socket socketTarget, long longEvents, long longMilliseconds);

// What became of one accept. DROPPED: that one incoming connection failed (reset or aborted before it
// was taken, an interrupted call); EXHAUSTED: no descriptor or buffer for it at the moment (it stays
// waiting); FAILED: the listening socket itself cannot accept any more.
constexpr long D_LONG_PLATFORM_ACCEPT_DONE = 0;
constexpr long D_LONG_PLATFORM_ACCEPT_DROPPED = 1;
constexpr long D_LONG_PLATFORM_ACCEPT_EXHAUSTED = 2;
constexpr long D_LONG_PLATFORM_ACCEPT_FAILED = -1;
// Dotted IPv4 text of a peer, terminating NUL included.
constexpr long D_LONG_PLATFORM_ADDRESS_TEXT_SIZE = 16;
// Bytes that any four numbers take written so (a setting's values that are no address), NUL included.
constexpr long D_LONG_PLATFORM_OCTETS_TEXT_SIZE = 4 * 20 + 3 + 1;
// The one way an IPv4 address is written, for the server, its logs and every text the user sees:
// "a.b.c.d" of the four numbers, each in decimal as it is (out-of-range values of a setting are shown as
// they are). 0, or -1 (and "" when sizeText allows) when it does not fit sizeText bytes.
int Platform_FormatAddress(const long plongOctets[4], char *pcharText, size_t sizeText);
// Takes a waiting connection: on DONE the client socket and its peer's address as dotted text (a
// buffer of D_LONG_PLATFORM_ADDRESS_TEXT_SIZE bytes); otherwise the error stays for
// Platform_GetLastSocketError.
long Platform_SocketAccept(Platform_Socket socketListen, Platform_Socket *psocketClient, char *pcharPeerAddress);
// Readies an accepted socket for a server's worker, which waits with deadlines of its own: receives and
// sends return at once (with D_LONG_PLATFORM_WOULD_BLOCK when nothing can move), and small writes go
// out without waiting for the acknowledgement of the previous one (no Nagle delay). 0 or -1.
int Platform_SocketPrepareServed(Platform_Socket socketClient);
// recv/send: bytes moved, 0 when the peer closed (recv only), -1 on error, D_LONG_PLATFORM_WOULD_BLOCK
// when a socket readied by Platform_SocketPrepareServed has nothing to give or no room at the moment.
constexpr long D_LONG_PLATFORM_WOULD_BLOCK = -2;
long Platform_SocketReceive(Platform_Socket socketClient, char *pcharBuffer, long longLength);
long Platform_SocketSend(Platform_Socket socketClient, const char *pcharBuffer, long longLength);
// Ends both directions of a connection; a receive, send or wait on it in another thread returns. The
// socket stays open (and its number taken) until Platform_SocketClose.
void Platform_SocketShutdown(Platform_Socket socketClient);
void Platform_SocketClose(Platform_Socket socketTarget);

// This machine's host name (its DNS name without a domain, as the system keeps it), ASCII. 0, or -1 when
// there is none or it does not fit sizeName bytes with its NUL.
int Platform_GetHostName(char *pcharName, size_t sizeName);

// The client's side: connects to a host, given by name or as dotted IPv4 text, and port. 0 with the
// connected socket in *psocketConnected, or -1 when the name cannot be resolved or nothing accepts there.
int Platform_SocketConnect(const char *pcharHost, long longPort, Platform_Socket *psocketConnected);

// Console programs. Whether the stream is a terminal (a console window on Windows): 1 or 0.
int Platform_StreamIsTerminal(FILE *pfileStream);
// Writes a CP932 text to the stream in the terminal's encoding (unchanged on Windows, whose console
// takes the ANSI code page; UTF-8 on POSIX under the plain C locale); what the terminal cannot show is
// approximated.
void Platform_WriteText(FILE *pfileStream, const char *pcharText);
// Converts a CP932 text into UTF-8 (for an address that a browser reads). 0, or -1 when it is not CP932
// or does not fit sizeOut with its NUL.
int Platform_TextToUtf8(const char *pcharText, char *pcharOut, size_t sizeOut);
// Converts a text that came from the terminal (an argument, an environment variable) into CP932; on
// Windows they are in the ANSI code page already and are copied. 0, or -1 when it cannot be converted
// whole or does not fit sizeOut bytes with its NUL.
int Platform_TerminalTextToText(const char *pcharTerminalText, char *pcharOut, size_t sizeOut);

// A resource of the executable, by name and type in FindResource's form ("#108", "#23" for RT_HTML,
// "APPLI"). The bytes stay valid while the program runs. On failure -1, with the name of the step that
// failed ("FindResource", "SizeofResource" or "LoadResource") in *ppcharFailedCall.
int Platform_LoadResource(const char *pcharName, const char *pcharType, const unsigned char **ppucharData,
                          long *plongSize, const char **ppcharFailedCall);

// A string-table text by number, cut to sizeBuffer. 0, or -1 when there is no such text.
int Platform_LoadString(unsigned int uintId, char *pcharBuffer, size_t sizeBuffer);

// The icons of a message box; on POSIX the notice is one line on standard error either way.
constexpr long D_LONG_PLATFORM_NOTICE_INFORMATION = 1;
constexpr long D_LONG_PLATFORM_NOTICE_ERROR = 2;
// Tells the user something and waits until it is acknowledged: a message box with the icon on Windows
// (no owner, topmost, system modal), one line on standard error on POSIX, where nothing waits.
void Platform_ShowMessage(const char *pcharCaption, const char *pcharText, long longIcon);

// 0 when something (a file or a folder) exists at the CP932 path, -1 when nothing does.
int Platform_FindFile(const char *pcharPath);

// The boundary that buffers of bulk copies (file and socket data) start on: the system's copies into and
// out of a buffer run at full speed only from a cache line (measured: 16 bytes off 18 % slower, 1 byte
// off 45 %).
constexpr long D_LONG_PLATFORM_COPY_ALIGN = 64;
// Memory that starts on that boundary; nullptr when there is not enough. Given back with
// Platform_FreeAligned.
void *Platform_AllocateAligned(size_t sizeBytes);
void Platform_FreeAligned(void *pvoidMemory);

// 1 when the CP932 path names a device or a pipe that bytes are written into as a stream (/dev/null, a
// named pipe, a terminal; NUL or CON on Windows), 0 for anything else and for nothing at all.
int Platform_IsStreamTarget(const char *pcharPath);

// Private-profile (ini) files, with Windows' semantics on every platform: section and key names match
// without regard to ASCII case; values lose their surrounding blanks and a pair of matching quotes; a
// missing file, section or key gives the default (without its trailing spaces). Copies at most
// sizeOut - 1 bytes, whole characters, and a NUL; returns the bytes copied, or sizeOut - 1 when the
// value did not fit.
long Platform_GetPrivateProfileString(const char *pcharSection, const char *pcharKey, const char *pcharDefault,
                                      char *pcharOut, size_t sizeOut, const char *pcharPath);
// Sets one key's value, creating the file, the section or the key where missing; every other line of
// the file stays as it was. 0, or -1 when the file cannot be read or written.
int Platform_WritePrivateProfileString(const char *pcharSection, const char *pcharKey, const char *pcharValue,
                                       const char *pcharPath);

// 1 where paths follow Windows' naming rules (a drive's ':' and the reserved device names such as CON
// or LPT1, and '/' read as a separator too), 0 elsewhere.
extern const long D_LONG_PLATFORM_WINDOWS_PATH_RULES;

// What the listing and the file reading need to know of one file or folder.
struct Platform_FileStatus {
    long long longlongSize;     // bytes; 0 for a folder
    long longDirectory;         // 1 for a folder, 0 otherwise
    struct tm structLastWrite;  // last-write time in local time (tm_year counts from 1900, tm_mon from 0)
    long long longlongLastWriteTicks;  // the same time in 100-ns ticks since 1970-01-01 00:00 UTC
};

// The status of whatever is at the CP932 path. 0, or -1 with the system's error code kept for
// Platform_GetLastError.
int Platform_GetFileStatus(const char *pcharPath, Platform_FileStatus *pstructStatus);

// Called for every entry of a folder, "." and ".." included, in the order in which the file system hands
// them out, with the entry's CP932 name. 0 goes on, -1 stops the enumeration.
typedef int (*Platform_FolderEntryFunction)(const char *pcharName, const Platform_FileStatus *pstructStatus,
                                            void *pvoidContext);

// Enumerates the folder at the CP932 path (which may end with a separator). 0 when the enumeration ran,
// also when the callback stopped it; -1 when it could not start (missing, not a folder, no access, a path
// too long), with the system's error code kept for Platform_GetLastError. Entries whose names cannot be
// written in CP932 are left out.
int Platform_EnumerateFolder(const char *pcharFolder, Platform_FolderEntryFunction pfnEntry, void *pvoidContext);

// Bytes of a real path (links resolved), terminating NUL included: it may be longer than the path that
// led to it.
constexpr long D_LONG_PLATFORM_REAL_PATH_SIZE = 1024;

// The real path of whatever is at the CP932 path: links resolved, in the file system's own spelling (on
// Windows the final path of an opened handle, long names, no "\\?\" prefix), in CP932, into a buffer
// of D_LONG_PLATFORM_REAL_PATH_SIZE bytes. 0, or -1 when nothing is there or it does not fit.
int Platform_GetRealPath(const char *pcharPath, char *pcharRealPath);

// Opens an existing regular file for reading, in binary mode, without blocking on anything else that
// could be there (a named pipe, a device, a socket, a folder): nullptr for those as for a file that
// cannot be opened, with the system's code kept for Platform_GetLastError. The real path of the opened
// file (as Platform_GetRealPath gives it) goes into pcharRealPath.
// *plongNotRegular is 1 when something was there but it is not a regular file (a folder, a pipe, a device,
// a socket), 0 otherwise.
FILE *Platform_OpenRegularFile(const char *pcharPath, char *pcharRealPath, long *plongNotRegular);

// Moves a stream of Platform_OpenFile to a byte offset from the start, beyond 2 GiB too. 0 or -1.
int Platform_SeekFile(FILE *pfileTarget, long long longlongOffset);
