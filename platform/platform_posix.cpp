// POSIX implementation: plays the part of Win32's ANSI calls, converting between CP932 inside the
// program and the file system's and terminal's encoding outside it.
#include "platform/platform.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/embedded.h"
#include "platform/platform_posix.h"
#include "text/text.h"

// Paths built on this platform join their parts with a slash.
const char D_CHAR_PLATFORM_PATH_SEPARATOR = '/';
// Matches the -1 that socket() and accept() give on failure, so any descriptor of 0 or more counts
// as valid.
const Platform_Socket D_SOCKET_PLATFORM_INVALID = -1;
// Sockets need no start here; the call never fails.
const char *const D_PCHAR_PLATFORM_SOCKET_STARTUP_CALL = "none";

namespace {

// Per-thread errno values kept by the file calls below and read back by Platform_GetLastError.
// Being thread_local, one thread's failure never overwrites another's. A success does not reset
// the value, so it is meaningful only right after a call that reported -1 or nullptr.
thread_local unsigned long ulongLastError = 0;
// Kept apart from the file error, so a socket failure and a file failure on the same thread do not
// overwrite each other.
thread_local unsigned long ulongLastSocketError = 0;

// Converts a text between encodings; false when it cannot be converted whole.
bool Platform_Convert(const char *pcharTo, const char *pcharFrom, const char *pcharText, std::string *pstringOut) {
    // A fresh converter is opened for each call, so no shift state carries over from an earlier
    // text. An encoding name that iconv_open does not know makes the call return false; the text
    // is not passed through unchanged.
    iconv_t iconvHandle = iconv_open(pcharTo, pcharFrom);
    if (iconvHandle == reinterpret_cast<iconv_t>(-1)) return false;
    std::string stringIn(pcharText);
    // Four bytes of room per input byte, plus four. For example, a 10-byte text gets 44 bytes. If
    // even that is too small, iconv fails with E2BIG and the whole call returns false.
    std::string stringOut(stringIn.size() * 4 + 4, '\0');
    char *pcharIn = stringIn.data();
    size_t sizeIn = stringIn.size();
    char *pcharOut = stringOut.data();
    size_t sizeOut = stringOut.size();
    // One iconv call covers the whole text. An invalid or incomplete sequence, or lack of room,
    // returns -1. A non-negative count of irreversible (transliterated) conversions is still a
    // success.
    size_t sizeResult = iconv(iconvHandle, &pcharIn, &sizeIn, &pcharOut, &sizeOut);
    iconv_close(iconvHandle);
    if (sizeResult == static_cast<size_t>(-1)) return false;
    // sizeOut holds the bytes iconv left unused, so the text's length is the buffer size minus
    // that. For example, 44 bytes with 30 left over keeps 14.
    stringOut.resize(stringOut.size() - sizeOut);
    *pstringOut = stringOut;
    return true;
}

// The file system's names are always taken as UTF-8, whatever the locale says.
const char *Platform_FileSystemEncoding() { return "UTF-8"; }

const char *Platform_TerminalEncoding() {
    // nl_langinfo reports the codeset of the locale the program has set. An empty answer falls
    // back to UTF-8, the same as the file system.
    const char *pcharCodeset = nl_langinfo(CODESET);
    return (pcharCodeset != nullptr && pcharCodeset[0] != '\0') ? pcharCodeset : "UTF-8";
}

}  // namespace

// Converts CP932 to the file-system encoding. It gives false, and leaves the output untouched,
// when any character cannot be converted.
bool Platform_ToFileSystemPath(const char *pcharPath, std::string *pstringPath) {
    return Platform_Convert(Platform_FileSystemEncoding(), "CP932", pcharPath, pstringPath);
}

// Resolves the /proc/self/exe link, cuts off the last path component and hands back the folder in
// CP932. It returns -1 if the link cannot be read, has no slash, cannot be converted, or does not
// fit with its NUL. In each of those cases the caller's buffer is left untouched.
int Platform_GetExecutableFolder(char *pcharFolder, size_t sizeFolder) {
    char charPath[4096];
    // readlink does not add a NUL, so one byte is held back for it; the next line writes it at the
    // returned length.
    ssize_t ssizeLength = readlink("/proc/self/exe", charPath, sizeof(charPath) - 1);
    if (ssizeLength <= 0) return -1;
    charPath[ssizeLength] = '\0';
    // The last slash ends the folder: "/opt/app/prog" gives "/opt/app". A program at the root,
    // "/prog", gives an empty folder text.
    char *pcharSlash = strrchr(charPath, '/');
    if (pcharSlash == nullptr) return -1;
    *pcharSlash = '\0';
    std::string stringFolder;
    if (!Platform_Convert("CP932", Platform_FileSystemEncoding(), charPath, &stringFolder)) return -1;
    // The + 1 counts the NUL that memcpy copies along with the text.
    if (stringFolder.size() + 1 > sizeFolder) return -1;
    memcpy(pcharFolder, stringFolder.c_str(), stringFolder.size() + 1);
    return 0;
}

// Both parts come from one reading of the system clock, so the seconds and milliseconds agree. For
// example, 5123 ms since the epoch gives 5 seconds, broken down by the reentrant localtime_r, and
// 123 milliseconds.
int Platform_GetLocalTime(struct tm *pstructTime, long *plongMilliseconds) {
    auto timepointNow = std::chrono::system_clock::now();
    auto durationSinceEpoch = timepointNow.time_since_epoch();
    time_t timeNow = static_cast<time_t>(std::chrono::duration_cast<std::chrono::seconds>(durationSinceEpoch).count());
    if (localtime_r(&timeNow, pstructTime) == nullptr) return -1;
    *plongMilliseconds =
        static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(durationSinceEpoch).count() % 1000);
    return 0;
}

// The mode string goes to fopen unchanged. A path that cannot be converted is reported as EILSEQ;
// a failing fopen leaves its own errno.
FILE *Platform_OpenFile(const char *pcharPath, const char *pcharMode) {
    std::string stringPath;
    if (!Platform_Convert(Platform_FileSystemEncoding(), "CP932", pcharPath, &stringPath)) {
        ulongLastError = EILSEQ;
        return nullptr;
    }
    FILE *pfileOpened = fopen(stringPath.c_str(), pcharMode);
    if (pfileOpened == nullptr) ulongLastError = static_cast<unsigned long>(errno);
    return pfileOpened;
}

// A link count of zero means the file was unlinked while this stream still holds it open; that
// case gives 1. If fstat fails, the answer is 0.
int Platform_FileRemoved(FILE *pfileOpen) {
    struct stat structStat;
    return (fstat(fileno(pfileOpen), &structStat) == 0 && structStat.st_nlink == 0) ? 1 : 0;
}

// Takes XDG_CONFIG_HOME only when it is an absolute path, and otherwise falls back to
// HOME/.config. It creates the "sorvane" folder beneath it, owner-only, and hands back that
// folder's path in CP932.
int Platform_GetUserSettingsFolder(char *pcharFolder, size_t sizeFolder) {
    const char *pcharBase = getenv("XDG_CONFIG_HOME");
    std::string stringFolder;
    if (pcharBase != nullptr && pcharBase[0] == '/') {
        stringFolder = pcharBase;
    } else {
        const char *pcharHome = getenv("HOME");
        if (pcharHome == nullptr || pcharHome[0] != '/') return -1;
        stringFolder = std::string(pcharHome) + "/.config";
    }
    // The result is ignored because the folder usually exists already. If it really cannot be
    // made, the mkdir below fails and reports the error.
    mkdir(stringFolder.c_str(), 0700);
    stringFolder += "/sorvane";
    // EEXIST is accepted, so repeated calls succeed once the folder exists.
    if (mkdir(stringFolder.c_str(), 0700) != 0 && errno != EEXIST) {
        ulongLastError = static_cast<unsigned long>(errno);
        return -1;
    }
    std::string stringText;
    if (!Platform_Convert("CP932", Platform_FileSystemEncoding(), stringFolder.c_str(), &stringText) ||
        stringText.size() + 1 > sizeFolder) {
        return -1;
    }
    memcpy(pcharFolder, stringText.c_str(), stringText.size() + 1);
    return 0;
}

// Writes the data to "<path>.tmp", forces it to disk, then renames it over the target. Readers
// therefore see either the old file or the complete new one. A zero length gives an empty file.
int Platform_WriteOwnerOnlyFile(const char *pcharPath, const unsigned char *pucharData, long longLength) {
    std::string stringPath;
    if (pucharData == nullptr || longLength < 0 ||
        !Platform_Convert(Platform_FileSystemEncoding(), "CP932", pcharPath, &stringPath)) {
        ulongLastError = EILSEQ;
        return -1;
    }
    std::string stringTemporary = stringPath + ".tmp";
    // Removes any temporary file left behind by an earlier failed write; without this, O_EXCL on
    // the next line would refuse to create it.
    unlink(stringTemporary.c_str());
    // O_EXCL guarantees a newly created file rather than one opened through an existing name.
    // O_CLOEXEC keeps the descriptor out of child processes.
    int intFile = open(stringTemporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (intFile < 0) {
        ulongLastError = static_cast<unsigned long>(errno);
        return -1;
    }
    // fchmod sets exactly 0600 whatever the umask took away at creation. A short write counts as a
    // failure, and fsync makes sure the data is on disk before the rename publishes it. The ||
    // chain stops at the first step that fails.
    bool boolFailed = fchmod(intFile, 0600) != 0 ||
                      write(intFile, pucharData, static_cast<size_t>(longLength)) != static_cast<ssize_t>(longLength) ||
                      fsync(intFile) != 0;
    if (boolFailed) ulongLastError = static_cast<unsigned long>(errno);
    // A close error is recorded only when nothing failed earlier, so the first error code is the
    // one kept.
    if (close(intFile) != 0 && !boolFailed) {
        ulongLastError = static_cast<unsigned long>(errno);
        boolFailed = true;
    }
    // The temporary file sits in the target's own folder, so rename replaces the target in a
    // single step without copying.
    if (!boolFailed && rename(stringTemporary.c_str(), stringPath.c_str()) != 0) {
        ulongLastError = static_cast<unsigned long>(errno);
        boolFailed = true;
    }
    // On any failure the temporary file is removed and the target stays as it was.
    if (boolFailed) unlink(stringTemporary.c_str());
    return boolFailed ? -1 : 0;
}

// Both names must convert before anything is renamed. rename replaces an existing target.
int Platform_ReplaceFile(const char *pcharFrom, const char *pcharTo) {
    std::string stringFrom;
    std::string stringTo;
    if (!Platform_Convert(Platform_FileSystemEncoding(), "CP932", pcharFrom, &stringFrom) ||
        !Platform_Convert(Platform_FileSystemEncoding(), "CP932", pcharTo, &stringTo)) {
        ulongLastError = EILSEQ;
        return -1;
    }
    if (rename(stringFrom.c_str(), stringTo.c_str()) != 0) {
        ulongLastError = static_cast<unsigned long>(errno);
        return -1;
    }
    return 0;
}

// A name that cannot be converted is reported as EILSEQ, the same as in the other file calls.
int Platform_DeleteFile(const char *pcharPath) {
    std::string stringPath;
    if (!Platform_Convert(Platform_FileSystemEncoding(), "CP932", pcharPath, &stringPath)) {
        ulongLastError = EILSEQ;
        return -1;
    }
    if (unlink(stringPath.c_str()) != 0) {
        ulongLastError = static_cast<unsigned long>(errno);
        return -1;
    }
    return 0;
}

// Returns this thread's last recorded file error, whether an errno value or the EILSEQ set for a
// failed conversion.
unsigned long Platform_GetLastError(void) { return ulongLastError; }
unsigned long Platform_GetLastSocketError(void) { return ulongLastSocketError; }

// Sorts a socket errno into three kinds: address in use, address not on this host, and anything
// else.
long Platform_BindErrorKind(unsigned long ulongError) {
    if (ulongError == static_cast<unsigned long>(EADDRINUSE)) return D_LONG_PLATFORM_BINDERROR_ADDRESS_IN_USE;
    if (ulongError == static_cast<unsigned long>(EADDRNOTAVAIL)) return D_LONG_PLATFORM_BINDERROR_ADDRESS_NOT_HERE;
    return D_LONG_PLATFORM_BINDERROR_OTHER;
}

// An empty buffer gets nothing. Otherwise the system text, which is UTF-8, is converted to CP932
// with transliteration. If that fails, a fixed fallback text is used. snprintf cuts the result to
// fit sizeText, NUL included.
void Platform_GetErrorText(unsigned long ulongCode, char *pcharText, size_t sizeText) {
    if (sizeText == 0) return;
    char charSystem[256];
    // The char-returning form of strerror_r may return its own string rather than filling
    // charSystem, so only the returned pointer is read.
    const char *pcharSystem = strerror_r(static_cast<int>(ulongCode), charSystem, sizeof(charSystem));
    std::string stringText;
    if (pcharSystem == nullptr || !Platform_Convert("CP932//TRANSLIT", "UTF-8", pcharSystem, &stringText)) {
        stringText = "< メッセージ取得失敗 >";
    }
    snprintf(pcharText, sizeText, "%s", stringText.c_str());
}

// POSIX sockets need no start-up, so the result is always 0 and the call cannot fail.
int Platform_SocketStartup(long *plongResult) {
    *plongResult = 0;
    return 0;
}

// There is nothing to release, matching the start-up that does nothing.
int Platform_SocketCleanup(void) { return 0; }

// Creates an IPv4 stream socket. On failure the errno is kept for Platform_GetLastSocketError.
Platform_Socket Platform_SocketCreateTcp(void) {
    int intSocket = socket(AF_INET, SOCK_STREAM, 0);
    if (intSocket < 0) {
        ulongLastSocketError = static_cast<unsigned long>(errno);
        return D_SOCKET_PLATFORM_INVALID;
    }
    return intSocket;
}

// The address must be dotted IPv4 text, turned into binary by inet_addr. The port is cast to 16
// bits, so callers must keep it within 0 to 65535.
int Platform_SocketBind(Platform_Socket socketListen, const char *pcharAddress, long longPort) {
    struct sockaddr_in structAddress;
    memset(&structAddress, 0, sizeof(structAddress));
    structAddress.sin_family = AF_INET;
    structAddress.sin_port = htons(static_cast<uint16_t>(longPort));
    structAddress.sin_addr.s_addr = inet_addr(pcharAddress);
    // Like Windows, a socket in TIME_WAIT does not keep its port from a new server.
    int intReuse = 1;
    setsockopt(static_cast<int>(socketListen), SOL_SOCKET, SO_REUSEADDR, &intReuse, sizeof(intReuse));
    if (bind(static_cast<int>(socketListen), reinterpret_cast<struct sockaddr *>(&structAddress),
             sizeof(structAddress)) != 0) {
        ulongLastSocketError = static_cast<unsigned long>(errno);
        return -1;
    }
    return 0;
}

// SOMAXCONN lets the system choose its largest pending-connection queue.
int Platform_SocketListen(Platform_Socket socketListen) {
    if (listen(static_cast<int>(socketListen), SOMAXCONN) != 0) {
        ulongLastSocketError = static_cast<unsigned long>(errno);
        return -1;
    }
    return 0;
}

// Waits on one socket for the requested READ/WRITE bits. It returns the bits that became ready
// (limited to those requested), 0 on timeout, or -1 on error. Under poll's rules, a negative
// timeout waits without limit.
long Platform_SocketWait(Platform_Socket socketTarget, long longEvents, long longMilliseconds) {
    struct pollfd structPoll;
    structPoll.fd = static_cast<int>(socketTarget);
    structPoll.events = static_cast<short>(((longEvents & D_LONG_PLATFORM_READY_READ) != 0 ? POLLIN : 0) |
                                           ((longEvents & D_LONG_PLATFORM_READY_WRITE) != 0 ? POLLOUT : 0));
    int intResult;
    do {
        structPoll.revents = 0;
        // revents is cleared before each try. A signal restarts poll with the full timeout again.
        intResult = poll(&structPoll, 1, static_cast<int>(longMilliseconds));
    } while (intResult < 0 && errno == EINTR);
    if (intResult < 0) {
        ulongLastSocketError = static_cast<unsigned long>(errno);
        return -1;
    }
    // A peer's close or an error wakes whoever waits: the receive or send then tells what happened.
    bool boolBroken = (structPoll.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
    long longReady = 0;
    if ((structPoll.revents & POLLIN) != 0 || boolBroken) longReady |= D_LONG_PLATFORM_READY_READ;
    if ((structPoll.revents & POLLOUT) != 0 || boolBroken) longReady |= D_LONG_PLATFORM_READY_WRITE;
    // Only requested bits are returned. For example, a hang-up while waiting for READ alone sets
    // both bits above, but only READ comes back.
    return longReady & longEvents;
}

// Accepts one connection and writes the peer's IPv4 address as text into the caller's buffer,
// which must hold D_LONG_PLATFORM_ADDRESS_TEXT_SIZE bytes. The result tells apart success, one
// lost connection, a lack of resources, and any other failure.
long Platform_SocketAccept(Platform_Socket socketListen, Platform_Socket *psocketClient, char *pcharPeerAddress) {
    struct sockaddr_in structPeer;
    socklen_t socklenPeer = sizeof(structPeer);
    memset(&structPeer, 0, sizeof(structPeer));
    int intClient = accept(static_cast<int>(socketListen), reinterpret_cast<struct sockaddr *>(&structPeer),
                           &socklenPeer);
    if (intClient < 0) {
        int intError = errno;
        ulongLastSocketError = static_cast<unsigned long>(intError);
        switch (intError) {
        // Errors of the one connection (Linux also hands back pending network errors of the new socket).
        case EINTR: case EAGAIN: case ECONNABORTED: case ECONNRESET: case EPROTO: case EPERM: case ENETDOWN:
        case ENOPROTOOPT: case EHOSTDOWN: case ENONET: case EHOSTUNREACH: case EOPNOTSUPP: case ENETUNREACH:
        case ETIMEDOUT:
            return D_LONG_PLATFORM_ACCEPT_DROPPED;
        // A lack of descriptors or memory is a state of this process or system, not of the one
        // connection, so it gets its own result.
        case EMFILE: case ENFILE: case ENOBUFS: case ENOMEM:
            return D_LONG_PLATFORM_ACCEPT_EXHAUSTED;
        default:
            return D_LONG_PLATFORM_ACCEPT_FAILED;
        }
    }
    *psocketClient = intClient;
    if (inet_ntop(AF_INET, &structPeer.sin_addr, pcharPeerAddress, D_LONG_PLATFORM_ADDRESS_TEXT_SIZE) == nullptr) {
        snprintf(pcharPeerAddress, D_LONG_PLATFORM_ADDRESS_TEXT_SIZE, "%s", "0.0.0.0");
    }
    return D_LONG_PLATFORM_ACCEPT_DONE;
}

// Prepares an accepted socket for serving. Non-blocking mode lets Receive and Send return
// D_LONG_PLATFORM_WOULD_BLOCK instead of stalling. TCP_NODELAY sends small writes at once. It
// stops at the first step that fails.
int Platform_SocketPrepareServed(Platform_Socket socketClient) {
    int intSocket = static_cast<int>(socketClient);
    int intFlags = fcntl(intSocket, F_GETFL);
    int intNoDelay = 1;
    if (intFlags < 0 || fcntl(intSocket, F_SETFL, intFlags | O_NONBLOCK) != 0 ||
        setsockopt(intSocket, IPPROTO_TCP, TCP_NODELAY, &intNoDelay, sizeof(intNoDelay)) != 0) {
        ulongLastSocketError = static_cast<unsigned long>(errno);
        return -1;
    }
    return 0;
}

// Returns the bytes read, 0 when the peer has closed in order (as recv does),
// D_LONG_PLATFORM_WOULD_BLOCK when a non-blocking socket has no data, or -1. Calls interrupted by
// a signal are retried.
long Platform_SocketReceive(Platform_Socket socketClient, char *pcharBuffer, long longLength) {
    ssize_t ssizeReceived;
    do {
        ssizeReceived = recv(static_cast<int>(socketClient), pcharBuffer, static_cast<size_t>(longLength), 0);
    } while (ssizeReceived < 0 && errno == EINTR);
    if (ssizeReceived < 0) {
        ulongLastSocketError = static_cast<unsigned long>(errno);
        // errno is read again here; nothing has run since recv that could change it.
        return (errno == EAGAIN || errno == EWOULDBLOCK) ? D_LONG_PLATFORM_WOULD_BLOCK : -1;
    }
    return static_cast<long>(ssizeReceived);
}

// May send fewer bytes than asked, so callers must send the rest. MSG_NOSIGNAL makes a write to a
// closed peer fail with an error rather than raise SIGPIPE, which would end the process.
long Platform_SocketSend(Platform_Socket socketClient, const char *pcharBuffer, long longLength) {
    ssize_t ssizeSent;
    do {
        ssizeSent = send(static_cast<int>(socketClient), pcharBuffer, static_cast<size_t>(longLength), MSG_NOSIGNAL);
    } while (ssizeSent < 0 && errno == EINTR);
    if (ssizeSent < 0) {
        ulongLastSocketError = static_cast<unsigned long>(errno);
        return (errno == EAGAIN || errno == EWOULDBLOCK) ? D_LONG_PLATFORM_WOULD_BLOCK : -1;
    }
    return static_cast<long>(ssizeSent);
}

// Ends both directions, so the peer sees the close. The descriptor still has to be released with
// Platform_SocketClose.
void Platform_SocketShutdown(Platform_Socket socketClient) { shutdown(static_cast<int>(socketClient), SHUT_RDWR); }

void Platform_SocketClose(Platform_Socket socketTarget) { close(static_cast<int>(socketTarget)); }

// gethostname need not add a NUL when the name is cut short, so the last byte is forced to one. An
// empty name counts as a failure, as does one that does not fit the caller's buffer.
int Platform_GetHostName(char *pcharName, size_t sizeName) {
    char charName[256];
    if (gethostname(charName, sizeof(charName)) != 0) return -1;
    charName[sizeof(charName) - 1] = '\0';
    size_t sizeLength = strlen(charName);
    if (sizeLength == 0 || sizeLength + 1 > sizeName) return -1;
    memcpy(pcharName, charName, sizeLength + 1);
    return 0;
}

// Resolves the host for IPv4 streams only and tries each address in turn. It keeps the first
// socket that connects, which stays in blocking mode. Resolver errors other than EAI_SYSTEM are
// all reported as EHOSTUNREACH.
int Platform_SocketConnect(const char *pcharHost, long longPort, Platform_Socket *psocketConnected) {
    struct addrinfo structHints;
    memset(&structHints, 0, sizeof(structHints));
    structHints.ai_family = AF_INET;
    structHints.ai_socktype = SOCK_STREAM;
    char charPort[16];
    // getaddrinfo takes the port as a service string, so port 80 is passed as "80".
    snprintf(charPort, sizeof(charPort), "%ld", longPort);
    struct addrinfo *pstructFound = nullptr;
    int intResolved = getaddrinfo(pcharHost, charPort, &structHints, &pstructFound);
    if (intResolved != 0) {
        ulongLastSocketError = intResolved == EAI_SYSTEM ? static_cast<unsigned long>(errno) : EHOSTUNREACH;
        return -1;
    }
    int intConnected = -1;
    // The loop stops at the first connected socket. After each failure, the last failing address's
    // errno is what remains in the socket error.
    for (struct addrinfo *pstructAddress = pstructFound; pstructAddress != nullptr && intConnected < 0;
         pstructAddress = pstructAddress->ai_next) {
        int intSocket = socket(pstructAddress->ai_family, pstructAddress->ai_socktype | SOCK_CLOEXEC,
                               pstructAddress->ai_protocol);
        if (intSocket < 0) {
            ulongLastSocketError = static_cast<unsigned long>(errno);
            continue;
        }
        int intResult;
        do {
            intResult = connect(intSocket, pstructAddress->ai_addr, pstructAddress->ai_addrlen);
        } while (intResult != 0 && errno == EINTR);
        if (intResult != 0) {
            ulongLastSocketError = static_cast<unsigned long>(errno);
            close(intSocket);
            continue;
        }
        intConnected = intSocket;
    }
    // The address list is freed whether or not a connection succeeded. On failure,
    // *psocketConnected is left untouched.
    freeaddrinfo(pstructFound);
    if (intConnected < 0) return -1;
    *psocketConnected = intConnected;
    return 0;
}

namespace {

// The encoding of a console program's arguments and output. The plain C locale names ASCII, but the
// terminals and file names of this system are UTF-8 (of which ASCII is a part): taking UTF-8 there
// lets a name outside ASCII still be typed and shown.
const char *Platform_ConsoleEncoding() {
    // "ANSI_X3.4-1968" is the codeset name that the C locale reports for ASCII.
    const char *pcharCodeset = Platform_TerminalEncoding();
    return strcmp(pcharCodeset, "ANSI_X3.4-1968") == 0 ? "UTF-8" : pcharCodeset;
}

}  // namespace

// Gives 1 when the stream's descriptor is a terminal and 0 otherwise, including for files and
// pipes.
int Platform_StreamIsTerminal(FILE *pfileStream) { return isatty(fileno(pfileStream)) ? 1 : 0; }

// Converts CP932 to the console encoding, replacing characters that have no match there. If even
// that fails, the original bytes are written as they are. No newline is added.
void Platform_WriteText(FILE *pfileStream, const char *pcharText) {
    std::string stringTerminal;
    std::string stringTarget = std::string(Platform_ConsoleEncoding()) + "//TRANSLIT";
    if (!Platform_Convert(stringTarget.c_str(), "CP932", pcharText, &stringTerminal)) stringTerminal = pcharText;
    fputs(stringTerminal.c_str(), pfileStream);
}

// Fails with -1 on any character that cannot be converted, or when the text and its NUL do not
// fit.
int Platform_TextToUtf8(const char *pcharText, char *pcharOut, size_t sizeOut) {
    std::string stringText;
    if (!Platform_Convert("UTF-8", "CP932", pcharText, &stringText) || stringText.size() + 1 > sizeOut) return -1;
    memcpy(pcharOut, stringText.c_str(), stringText.size() + 1);
    return 0;
}

// Converts the reverse way, from the console encoding to CP932, without transliteration. A single
// character that CP932 lacks makes the whole call fail with -1.
int Platform_TerminalTextToText(const char *pcharTerminalText, char *pcharOut, size_t sizeOut) {
    std::string stringText;
    if (!Platform_Convert("CP932", Platform_ConsoleEncoding(), pcharTerminalText, &stringText)) return -1;
    if (stringText.size() + 1 > sizeOut) return -1;
    memcpy(pcharOut, stringText.c_str(), stringText.size() + 1);
    return 0;
}

// Searches the embedded table in order for an exact match on both name and type. On success the
// caller gets the table's own data pointer and size. On failure, *ppcharFailedCall names
// "FindResource" when nothing matched, or "SizeofResource" when the match has no positive size.
int Platform_LoadResource(const char *pcharName, const char *pcharType, const unsigned char **ppucharData,
                          long *plongSize, const char **ppcharFailedCall) {
    for (size_t sizeIndex = 0; sizeIndex < sizePlatformEmbeddedResources; ++sizeIndex) {
        const Platform_EmbeddedResource &structResource = structPlatformEmbeddedResources[sizeIndex];
        if (strcmp(structResource.pcharName, pcharName) != 0 || strcmp(structResource.pcharType, pcharType) != 0) {
            continue;
        }
        if (structResource.longSize <= 0) {
            *ppcharFailedCall = "SizeofResource";
            return -1;
        }
        *ppucharData = structResource.pucharData;
        *plongSize = structResource.longSize;
        return 0;
    }
    *ppcharFailedCall = "FindResource";
    return -1;
}

// Finds the string with this id. strnlen limits the length to sizeBuffer - 1, and the result of
// Text_WholeCharacters is the number of bytes copied before the NUL is added. For example, with a
// buffer of 8 and a 20-byte text, at most 7 bytes go in.
int Platform_LoadString(unsigned int uintId, char *pcharBuffer, size_t sizeBuffer) {
    for (size_t sizeIndex = 0; sizeIndex < sizePlatformEmbeddedStrings; ++sizeIndex) {
        if (structPlatformEmbeddedStrings[sizeIndex].uintId != uintId) continue;
        // A zero-size buffer cannot even hold the NUL, so a found id still fails.
        if (sizeBuffer == 0) return -1;
        const char *pcharText = structPlatformEmbeddedStrings[sizeIndex].pcharText;
        size_t sizeCopy = Text_WholeCharacters(pcharText, strnlen(pcharText, sizeBuffer - 1));
        memcpy(pcharBuffer, pcharText, sizeCopy);
        pcharBuffer[sizeCopy] = '\0';
        return 0;
    }
    // An unknown id leaves an empty string when there is room, and returns -1.
    if (sizeBuffer > 0) pcharBuffer[0] = '\0';
    return -1;
}

// Prints one "caption: text" line to stderr; the icon is ignored. Carriage returns and line feeds
// become spaces, so a message never spans lines. This uses the terminal encoding, not the console
// encoding: under the C locale the text is transliterated to ASCII.
void Platform_ShowMessage(const char *pcharCaption, const char *pcharText, long longIcon) {
    (void)longIcon;
    std::string stringLine = std::string(pcharCaption) + ": " + pcharText;
    for (char &charByte : stringLine) {
        if (charByte == '\r' || charByte == '\n') charByte = ' ';
    }
    std::string stringTerminal;
    std::string stringTarget = std::string(Platform_TerminalEncoding()) + "//TRANSLIT";
    if (!Platform_Convert(stringTarget.c_str(), "CP932", stringLine.c_str(), &stringTerminal)) stringTerminal = stringLine;
    fprintf(stderr, "%s\n", stringTerminal.c_str());
    // Flushed at once, so the message appears even if the process ends straight after.
    fflush(stderr);
}

// 0 means Windows path rules do not apply on this platform.
const long D_LONG_PLATFORM_WINDOWS_PATH_RULES = 0;

namespace {

// Fills the status from stat's record.
void Platform_FillFileStatus(const struct stat &structStat, Platform_FileStatus *pstructStatus) {
    // The status is zeroed first so that unset fields read 0. A directory's size is reported as 0.
    memset(pstructStatus, 0, sizeof(*pstructStatus));
    pstructStatus->longDirectory = S_ISDIR(structStat.st_mode) ? 1 : 0;
    pstructStatus->longlongSize = pstructStatus->longDirectory ? 0 : static_cast<long long>(structStat.st_size);
    time_t timeLastWrite = structStat.st_mtime;
    localtime_r(&timeLastWrite, &pstructStatus->structLastWrite);
    // Ticks count 100-nanosecond steps since the Unix epoch. For example, 2 seconds and 500
    // nanoseconds give 2 * 10000000 + 5 = 20000005.
    pstructStatus->longlongLastWriteTicks =
        static_cast<long long>(structStat.st_mtim.tv_sec) * 10000000LL + structStat.st_mtim.tv_nsec / 100;
}

}  // namespace

// Returns memory aligned to D_LONG_PLATFORM_COPY_ALIGN, or nullptr if posix_memalign fails. It
// must be released with Platform_FreeAligned.
void *Platform_AllocateAligned(size_t sizeBytes) {
    void *pvoidMemory = nullptr;
    return posix_memalign(&pvoidMemory, static_cast<size_t>(D_LONG_PLATFORM_COPY_ALIGN), sizeBytes) == 0 ? pvoidMemory
                                                                                                      : nullptr;
}

void Platform_FreeAligned(void *pvoidMemory) { free(pvoidMemory); }

// Gives 1 for character devices and named pipes, which are read as streams. Any other file gives
// 0, as do a path that cannot be converted and one stat cannot reach; these cases are not told
// apart.
int Platform_IsStreamTarget(const char *pcharPath) {
    std::string stringPath;
    struct stat structStat;
    if (!Platform_Convert(Platform_FileSystemEncoding(), "CP932", pcharPath, &stringPath) ||
        stat(stringPath.c_str(), &structStat) != 0) {
        return 0;
    }
    return S_ISCHR(structStat.st_mode) || S_ISFIFO(structStat.st_mode) ? 1 : 0;
}

// stat follows symbolic links, so the status describes the link's target.
int Platform_GetFileStatus(const char *pcharPath, Platform_FileStatus *pstructStatus) {
    std::string stringPath;
    if (!Platform_Convert(Platform_FileSystemEncoding(), "CP932", pcharPath, &stringPath)) {
        ulongLastError = EILSEQ;
        return -1;
    }
    struct stat structStat;
    if (stat(stringPath.c_str(), &structStat) != 0) {
        ulongLastError = static_cast<unsigned long>(errno);
        return -1;
    }
    Platform_FillFileStatus(structStat, pstructStatus);
    return 0;
}

namespace {

// Converts one name with an open converter into the buffer; false when it cannot be converted whole
// or does not fit with its NUL.
bool Platform_ConvertName(iconv_t iconvHandle, const char *pcharName, char *pcharOut, size_t sizeOut) {
    // Resets the converter's shift state, since the handle is reused from one name to the next.
    // The second iconv call at the end flushes any pending shift sequence. One byte of sizeOut is
    // held back for the NUL, so sizeOut must be at least 1.
    iconv(iconvHandle, nullptr, nullptr, nullptr, nullptr);
    char *pcharIn = const_cast<char *>(pcharName);
    size_t sizeIn = strlen(pcharName);
    char *pcharAt = pcharOut;
    size_t sizeLeft = sizeOut - 1;
    if (iconv(iconvHandle, &pcharIn, &sizeIn, &pcharAt, &sizeLeft) == static_cast<size_t>(-1) ||
        iconv(iconvHandle, nullptr, nullptr, &pcharAt, &sizeLeft) == static_cast<size_t>(-1)) {
        return false;
    }
    *pcharAt = '\0';
    return true;
}

}  // namespace

// Calls pfnEntry with each entry's CP932 name and status until it returns nonzero. Entries whose
// names cannot be converted or do not fit are skipped without notice, and "." and ".." are passed
// on like any other name. The result is 0 once the folder has been opened, even if the callback
// stopped early.
int Platform_EnumerateFolder(const char *pcharFolder, Platform_FolderEntryFunction pfnEntry, void *pvoidContext) {
    std::string stringFolder;
    if (!Platform_Convert(Platform_FileSystemEncoding(), "CP932", pcharFolder, &stringFolder)) {
        ulongLastError = EILSEQ;
        return -1;
    }
    // One converter for all the names of the folder.
    iconv_t iconvNames = iconv_open("CP932", Platform_FileSystemEncoding());
    if (iconvNames == reinterpret_cast<iconv_t>(-1)) {
        ulongLastError = static_cast<unsigned long>(errno);
        return -1;
    }
    DIR *pdirFolder = opendir(stringFolder.c_str());
    if (pdirFolder == nullptr) {
        ulongLastError = static_cast<unsigned long>(errno);
        iconv_close(iconvNames);
        return -1;
    }
    int intFolder = dirfd(pdirFolder);
    // Four bytes per path character leaves room for a name at its longest after conversion.
    char charName[4 * D_LONG_PLATFORM_MAX_PATH];
    for (struct dirent *pstructEntry = readdir(pdirFolder); pstructEntry != nullptr; pstructEntry = readdir(pdirFolder)) {
        if (!Platform_ConvertName(iconvNames, pstructEntry->d_name, charName, sizeof(charName))) continue;
        // The status is taken relative to the folder; a link that leads nowhere is still listed, as the
        // link itself.
        struct stat structStat;
        // The first fstatat follows links. If the target is missing, the second describes the link
        // itself, and an entry that fails both is skipped.
        if (fstatat(intFolder, pstructEntry->d_name, &structStat, 0) != 0 &&
            fstatat(intFolder, pstructEntry->d_name, &structStat, AT_SYMLINK_NOFOLLOW) != 0) {
            continue;
        }
        Platform_FileStatus structStatus;
        Platform_FillFileStatus(structStat, &structStatus);
        if (pfnEntry(charName, &structStatus, pvoidContext) != 0) break;
    }
    closedir(pdirFolder);
    iconv_close(iconvNames);
    return 0;
}

// The offset counts from the start of the file. off_t lets it go past the range of a long where
// the system's off_t is 64-bit.
int Platform_SeekFile(FILE *pfileTarget, long long longlongOffset) {
    if (fseeko(pfileTarget, static_cast<off_t>(longlongOffset), SEEK_SET) != 0) {
        ulongLastError = static_cast<unsigned long>(errno);
        return -1;
    }
    return 0;
}

namespace {

// Converts a real path of the file system into CP932 for the caller's buffer. 0 or -1.
int Platform_RealPathToText(const char *pcharFileSystemPath, char *pcharRealPath) {
    std::string stringText;
    if (!Platform_Convert("CP932", Platform_FileSystemEncoding(), pcharFileSystemPath, &stringText) ||
        stringText.size() + 1 > static_cast<size_t>(D_LONG_PLATFORM_REAL_PATH_SIZE)) {
        ulongLastError = ENAMETOOLONG;
        return -1;
    }
    memcpy(pcharRealPath, stringText.c_str(), stringText.size() + 1);
    return 0;
}

}  // namespace

// Resolves links and "." and ".." components. realpath with a null buffer allocates the result,
// which is freed after conversion whatever the outcome.
int Platform_GetRealPath(const char *pcharPath, char *pcharRealPath) {
    std::string stringPath;
    if (!Platform_Convert(Platform_FileSystemEncoding(), "CP932", pcharPath, &stringPath)) {
        ulongLastError = EILSEQ;
        return -1;
    }
    char *pcharResolved = realpath(stringPath.c_str(), nullptr);
    if (pcharResolved == nullptr) {
        ulongLastError = static_cast<unsigned long>(errno);
        return -1;
    }
    int intResult = Platform_RealPathToText(pcharResolved, pcharRealPath);
    free(pcharResolved);
    return intResult;
}

// Opens a path only if it is a regular file and gives back the descriptor's resolved path in
// CP932. *plongNotRegular is 1 when the failure is because the path exists but is not a regular
// file. On success the FILE owns the descriptor; on every failure the descriptor is closed here.
FILE *Platform_OpenRegularFile(const char *pcharPath, char *pcharRealPath, long *plongNotRegular) {
    *plongNotRegular = 0;
    std::string stringPath;
    if (!Platform_Convert(Platform_FileSystemEncoding(), "CP932", pcharPath, &stringPath)) {
        ulongLastError = EILSEQ;
        return nullptr;
    }
    // O_NONBLOCK: opening a named pipe would otherwise wait for a writer.
    int intFile = open(stringPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    struct stat structStat;
    if (intFile < 0) {
        ulongLastError = static_cast<unsigned long>(errno);
        // A socket (or a device without its driver) cannot be opened at all: it is there, but no file.
        if (stat(stringPath.c_str(), &structStat) == 0 && !S_ISREG(structStat.st_mode)) *plongNotRegular = 1;
        return nullptr;
    }
    // The type is checked on the opened descriptor itself, so the file checked is the one that
    // will be read.
    if (fstat(intFile, &structStat) != 0 || !S_ISREG(structStat.st_mode)) {
        *plongNotRegular = 1;
        ulongLastError = EINVAL;
        close(intFile);
        return nullptr;
    }
    int intFlags = fcntl(intFile, F_GETFL);
    // O_NONBLOCK was needed only to open the file; clearing it makes later reads through the FILE
    // behave normally.
    if (intFlags < 0 || fcntl(intFile, F_SETFL, intFlags & ~O_NONBLOCK) != 0) {
        ulongLastError = static_cast<unsigned long>(errno);
        close(intFile);
        return nullptr;
    }
    // The path of the opened descriptor itself, so that a link changed meanwhile cannot mislead.
    char charLink[64];
    snprintf(charLink, sizeof(charLink), "/proc/self/fd/%d", intFile);
    char charResolved[PATH_MAX];
    ssize_t ssizeResolved = readlink(charLink, charResolved, sizeof(charResolved) - 1);
    // A length that fills the whole space may have been cut short, so it is refused with
    // ENAMETOOLONG.
    if (ssizeResolved <= 0 || static_cast<size_t>(ssizeResolved) >= sizeof(charResolved) - 1) {
        ulongLastError = ssizeResolved < 0 ? static_cast<unsigned long>(errno) : ENAMETOOLONG;
        close(intFile);
        return nullptr;
    }
    charResolved[ssizeResolved] = '\0';
    if (Platform_RealPathToText(charResolved, pcharRealPath) != 0) {
        close(intFile);
        return nullptr;
    }
    // fdopen takes over the descriptor, so fclose later also closes it. Only when fdopen fails is
    // it closed here.
    FILE *pfileOpened = fdopen(intFile, "rb");
    if (pfileOpened == nullptr) {
        ulongLastError = static_cast<unsigned long>(errno);
        close(intFile);
    }
    return pfileOpened;
}
