// Win32 implementation: the ANSI calls, whose narrow texts are in the system's code page (CP932).
#include "platform/platform.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <io.h>
#include <malloc.h>
#include <fcntl.h>

#include <cstring>
#include <string>

#include "text/text.h"

// Maps the program's platform calls onto Win32: executable and settings folders, local time, files
// written through a temporary and renamed into place, profile-file settings, IPv4 TCP sockets
// waited on with select, text conversion, embedded resources and message boxes. The functions keep
// no shared state of their own. Most return 0 on success and -1 on failure, leaving the system's
// error code for Platform_GetLastError or, for sockets, Platform_GetLastSocketError, which
// Platform_GetErrorText turns into text. Winsock needs Platform_SocketStartup before any other
// socket call and Platform_SocketCleanup after the last. Path checks open a handle on the path and
// read its final name with the long-path prefix removed.
const char D_CHAR_PLATFORM_PATH_SEPARATOR = '\\';
const Platform_Socket D_SOCKET_PLATFORM_INVALID = static_cast<Platform_Socket>(INVALID_SOCKET);
const char *const D_PCHAR_PLATFORM_SOCKET_STARTUP_CALL = "WSAStartup";

int Platform_GetExecutableFolder(char *pcharFolder, size_t sizeFolder) {
    // One byte beyond MAX_PATH is reserved so the terminator can always be written, even though
    // the call is only offered MAX_PATH bytes.
    char charPath[MAX_PATH + 1];
    DWORD dwordLength = GetModuleFileNameA(nullptr, charPath, MAX_PATH);
    // A length of MAX_PATH means the name was cut short, so it is rejected rather than trusted;
    // zero means the call failed.
    if (dwordLength == 0 || dwordLength >= MAX_PATH) return -1;
    charPath[dwordLength] = '\0';
    // The folder is everything before the last backslash: "C:\app\prog.exe" gives "C:\app", with
    // no separator at the end.
    const char *pcharSeparator = Text_FindLastCharacter(charPath, '\\');
    if (pcharSeparator == nullptr) return -1;
    size_t sizeFolderLength = static_cast<size_t>(pcharSeparator - charPath);
    // The folder text plus its terminator must fit the caller's buffer; nothing is written when it
    // does not.
    if (sizeFolderLength + 1 > sizeFolder) return -1;
    memcpy(pcharFolder, charPath, sizeFolderLength);
    pcharFolder[sizeFolderLength] = '\0';
    return 0;
}

int Platform_GetLocalTime(struct tm *pstructTime, long *plongMilliseconds) {
    SYSTEMTIME structNow;
    GetLocalTime(&structNow);
    // Zeroing first leaves tm_yday at 0, since SYSTEMTIME has no day of the year to copy.
    memset(pstructTime, 0, sizeof(*pstructTime));
    // struct tm counts years from 1900 and months from 0, so wMonth 1 becomes tm_mon 0.
    pstructTime->tm_year = structNow.wYear - 1900;
    pstructTime->tm_mon = structNow.wMonth - 1;
    pstructTime->tm_mday = structNow.wDay;
    pstructTime->tm_hour = structNow.wHour;
    pstructTime->tm_min = structNow.wMinute;
    pstructTime->tm_sec = structNow.wSecond;
    pstructTime->tm_wday = structNow.wDayOfWeek;
    // -1 marks daylight saving as unknown, leaving mktime to decide it if the value is later
    // normalised.
    pstructTime->tm_isdst = -1;
    *plongMilliseconds = structNow.wMilliseconds;
    return 0;
}

FILE *Platform_OpenFile(const char *pcharPath, const char *pcharMode) { return fopen(pcharPath, pcharMode); }

// Takes no action on this platform and always reports 0, whatever file it is given.
int Platform_FileRemoved(FILE *pfileOpen) {
    (void)pfileOpen;
    return 0;
}

int Platform_DeleteFile(const char *pcharPath) { return DeleteFileA(pcharPath) ? 0 : -1; }

int Platform_GetUserSettingsFolder(char *pcharFolder, size_t sizeFolder) {
    char charAppData[D_LONG_PLATFORM_MAX_PATH];
    // When the buffer is too small the call returns the size it needs, which is at least the
    // buffer size, so the >= test catches truncation as well as a missing variable.
    DWORD dwordLength = GetEnvironmentVariableA("APPDATA", charAppData, sizeof(charAppData));
    if (dwordLength == 0 || dwordLength >= sizeof(charAppData)) return -1;
    // The settings folder is a fixed subfolder under the APPDATA folder; snprintf's full length is
    // checked so a cut-off path is refused.
    int intLength = snprintf(pcharFolder, sizeFolder, "%s\\Sorvane", charAppData);
    if (intLength < 0 || static_cast<size_t>(intLength) >= sizeFolder) return -1;
    // An already existing folder counts as success; any other creation failure returns -1 with the
    // system error left in place.
    if (!CreateDirectoryA(pcharFolder, nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return -1;
    return 0;
}

// Replaces the target atomically: the data goes to the path with ".tmp" appended, is flushed to
// disk, and only then is renamed over the target, so a failed write never leaves a half-written
// target.
int Platform_WriteOwnerOnlyFile(const char *pcharPath, const unsigned char *pucharData, long longLength) {
    char charTemporary[D_LONG_PLATFORM_MAX_PATH + 8];
    if (pucharData == nullptr || longLength < 0 ||
        snprintf(charTemporary, sizeof(charTemporary), "%s.tmp", pcharPath) >= static_cast<int>(sizeof(charTemporary))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    // Share mode 0 keeps every other open out of the temporary file while it is written;
    // CREATE_ALWAYS truncates a leftover temporary from an earlier run.
    HANDLE handleFile = CreateFileA(charTemporary, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handleFile == INVALID_HANDLE_VALUE) return -1;
    DWORD dwordWritten = 0;
    // A short write counts as a failure, as does a failed flush, so the rename is only tried on
    // data known to be on disk.
    bool boolFailed = !WriteFile(handleFile, pucharData, static_cast<DWORD>(longLength), &dwordWritten, nullptr) ||
                      dwordWritten != static_cast<DWORD>(longLength) || !FlushFileBuffers(handleFile);
    // The error is captured before CloseHandle, which may change the thread's last error.
    DWORD dwordError = GetLastError();
    CloseHandle(handleFile);
    // MOVEFILE_WRITE_THROUGH makes the call return only once the rename itself has reached the
    // disk.
    if (!boolFailed && !MoveFileExA(charTemporary, pcharPath, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        dwordError = GetLastError();
        boolFailed = true;
    }
    if (boolFailed) {
        // On any failure the temporary is removed and the captured error restored, so the caller
        // reads the write or rename error rather than one from the cleanup.
        DeleteFileA(charTemporary);
        SetLastError(dwordError);
    }
    return boolFailed ? -1 : 0;
}

int Platform_ReplaceFile(const char *pcharFrom, const char *pcharTo) {
    // Unlike Platform_WriteOwnerOnlyFile, no write-through is requested, so the rename may still
    // be in the cache when this returns.
    return MoveFileExA(pcharFrom, pcharTo, MOVEFILE_REPLACE_EXISTING) ? 0 : -1;
}

unsigned long Platform_GetLastError(void) { return GetLastError(); }
unsigned long Platform_GetLastSocketError(void) { return static_cast<unsigned long>(WSAGetLastError()); }

long Platform_BindErrorKind(unsigned long ulongError) {
    // Sorts a bind error code into the three kinds callers distinguish; every code other than
    // these two is "other".
    if (ulongError == WSAEADDRINUSE) return D_LONG_PLATFORM_BINDERROR_ADDRESS_IN_USE;
    if (ulongError == WSAEADDRNOTAVAIL) return D_LONG_PLATFORM_BINDERROR_ADDRESS_NOT_HERE;
    return D_LONG_PLATFORM_BINDERROR_OTHER;
}

void Platform_GetErrorText(unsigned long ulongCode, char *pcharText, size_t sizeText) {
    // With no room even for a terminator, nothing is written.
    if (sizeText == 0) return;
    char *pcharSystem = nullptr;
    DWORD dwordLength = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                           FORMAT_MESSAGE_IGNORE_INSERTS,
                                       nullptr, ulongCode, 0x400, reinterpret_cast<LPSTR>(&pcharSystem), 0, nullptr);
    // When the system has no text for the code, a fixed fallback text is written instead.
    if (dwordLength == 0 || pcharSystem == nullptr) {
        snprintf(pcharText, sizeText, "%s", "< メッセージ取得失敗 >");
        return;
    }
    // The length is capped at sizeText - 1 so the terminator always fits, and the count
    // Text_WholeCharacters returns for that prefix is what gets copied.
    size_t sizeCopy = Text_WholeCharacters(pcharSystem, strnlen(pcharSystem, sizeText - 1));
    memcpy(pcharText, pcharSystem, sizeCopy);
    pcharText[sizeCopy] = '\0';
    // FORMAT_MESSAGE_ALLOCATE_BUFFER made the system allocate the text, so it is released with
    // LocalFree once copied.
    LocalFree(pcharSystem);
}

int Platform_SocketStartup(long *plongResult) {
    WSADATA structData;
    // Asks for Winsock version 2.0; the raw result is handed back so the caller can report it
    // together with the call name.
    int intResult = WSAStartup(MAKEWORD(2, 0), &structData);
    *plongResult = intResult;
    return intResult == 0 ? 0 : -1;
}

// Each successful Platform_SocketStartup needs a matching cleanup.
int Platform_SocketCleanup(void) { return WSACleanup() == 0 ? 0 : -1; }

Platform_Socket Platform_SocketCreateTcp(void) {
    // IPv4 only, matching the sockaddr_in that Platform_SocketBind and Platform_SocketAccept use.
    return static_cast<Platform_Socket>(socket(AF_INET, SOCK_STREAM, 0));
}

int Platform_SocketBind(Platform_Socket socketListen, const char *pcharAddress, long longPort) {
    struct sockaddr_in structAddress;
    memset(&structAddress, 0, sizeof(structAddress));
    structAddress.sin_family = AF_INET;
    structAddress.sin_port = htons(static_cast<u_short>(longPort));
    // The address text is a dotted IPv4 address; sin_port and sin_addr are both in network byte
    // order, as bind expects.
    structAddress.sin_addr.s_addr = inet_addr(pcharAddress);
    return bind(static_cast<SOCKET>(socketListen), reinterpret_cast<struct sockaddr *>(&structAddress),
                sizeof(structAddress)) == 0
               ? 0
               : -1;
}

int Platform_SocketListen(Platform_Socket socketListen) {
    // SOMAXCONN lets the system choose the largest backlog of pending connections.
    return listen(static_cast<SOCKET>(socketListen), SOMAXCONN) == 0 ? 0 : -1;
}

// Returns the subset of the requested readiness bits that became true within the timeout: 0 on
// timeout, -1 when select fails.
long Platform_SocketWait(Platform_Socket socketTarget, long longEvents, long longMilliseconds) {
    SOCKET socketWaited = static_cast<SOCKET>(socketTarget);
    fd_set fdsetRead;
    fd_set fdsetWrite;
    fd_set fdsetBroken;
    FD_ZERO(&fdsetRead);
    FD_ZERO(&fdsetWrite);
    FD_ZERO(&fdsetBroken);
    if ((longEvents & D_LONG_PLATFORM_READY_READ) != 0) FD_SET(socketWaited, &fdsetRead);
    if ((longEvents & D_LONG_PLATFORM_READY_WRITE) != 0) FD_SET(socketWaited, &fdsetWrite);
    // The socket is always watched for errors, even when the caller asks only for read or write.
    FD_SET(socketWaited, &fdsetBroken);
    struct timeval structTimeout;
    // A timeout of 2500 ms becomes 2 seconds and 500000 microseconds.
    structTimeout.tv_sec = longMilliseconds / 1000;
    structTimeout.tv_usec = (longMilliseconds % 1000) * 1000;
    // Winsock ignores select's first argument, so 0 is passed.
    int intResult = select(0, &fdsetRead, &fdsetWrite, &fdsetBroken, &structTimeout);
    if (intResult == SOCKET_ERROR) return -1;
    // An error wakes whoever waits: the receive or send then tells what happened.
    bool boolBroken = FD_ISSET(socketWaited, &fdsetBroken) != 0;
    long longReady = 0;
    if (FD_ISSET(socketWaited, &fdsetRead) || boolBroken) longReady |= D_LONG_PLATFORM_READY_READ;
    if (FD_ISSET(socketWaited, &fdsetWrite) || boolBroken) longReady |= D_LONG_PLATFORM_READY_WRITE;
    // Masking with the requested events keeps an error from reporting readiness the caller never
    // asked about.
    return longReady & longEvents;
}

long Platform_SocketAccept(Platform_Socket socketListen, Platform_Socket *psocketClient, char *pcharPeerAddress) {
    struct sockaddr_in structPeer;
    int intPeer = sizeof(structPeer);
    memset(&structPeer, 0, sizeof(structPeer));
    SOCKET socketClient =
        accept(static_cast<SOCKET>(socketListen), reinterpret_cast<struct sockaddr *>(&structPeer), &intPeer);
    if (socketClient == INVALID_SOCKET) {
        switch (WSAGetLastError()) {
        // Errors of the one connection: reset or given up before it was taken (Wine reports such a
        // connection as not connected), an interrupted call.
        case WSAECONNRESET: case WSAECONNABORTED: case WSAENOTCONN: case WSAEINTR: case WSAEWOULDBLOCK:
        case WSAETIMEDOUT:
        case WSAENETDOWN: case WSAENETRESET: case WSAEHOSTUNREACH: case WSAENETUNREACH:
            return D_LONG_PLATFORM_ACCEPT_DROPPED;
        // Running out of socket handles or buffers is reported apart from other failures, since it
        // concerns the whole process rather than one connection.
        case WSAEMFILE: case WSAENOBUFS:
            return D_LONG_PLATFORM_ACCEPT_EXHAUSTED;
        default:
            // Any other error is a failure of the listening socket itself.
            return D_LONG_PLATFORM_ACCEPT_FAILED;
        }
    }
    *psocketClient = static_cast<Platform_Socket>(socketClient);
    const unsigned char *pucharOctets = reinterpret_cast<const unsigned char *>(&structPeer.sin_addr);
    const long longOctets[4] = {pucharOctets[0], pucharOctets[1], pucharOctets[2], pucharOctets[3]};
    Platform_FormatAddress(longOctets, pcharPeerAddress, D_LONG_PLATFORM_ADDRESS_TEXT_SIZE);
    return D_LONG_PLATFORM_ACCEPT_DONE;
}

int Platform_SocketPrepareServed(Platform_Socket socketClient) {
    // Non-blocking mode makes Platform_SocketReceive and Platform_SocketSend report
    // D_LONG_PLATFORM_WOULD_BLOCK instead of stalling; TCP_NODELAY sends small writes at once
    // rather than holding them back to merge them.
    u_long ulongNonBlocking = 1;
    BOOL boolNoDelay = TRUE;
    if (ioctlsocket(static_cast<SOCKET>(socketClient), FIONBIO, &ulongNonBlocking) != 0 ||
        setsockopt(static_cast<SOCKET>(socketClient), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&boolNoDelay),
                   sizeof(boolNoDelay)) != 0) {
        return -1;
    }
    return 0;
}

long Platform_SocketReceive(Platform_Socket socketClient, char *pcharBuffer, long longLength) {
    // A return of 0 means the peer closed the connection in order; it is passed on unchanged,
    // apart from the would-block and error results.
    int intReceived = recv(static_cast<SOCKET>(socketClient), pcharBuffer, static_cast<int>(longLength), 0);
    if (intReceived != SOCKET_ERROR) return intReceived;
    return WSAGetLastError() == WSAEWOULDBLOCK ? D_LONG_PLATFORM_WOULD_BLOCK : -1;
}

long Platform_SocketSend(Platform_Socket socketClient, const char *pcharBuffer, long longLength) {
    // send may accept fewer bytes than asked; the count is returned so the caller can send the
    // rest.
    int intSent = send(static_cast<SOCKET>(socketClient), pcharBuffer, static_cast<int>(longLength), 0);
    if (intSent != SOCKET_ERROR) return intSent;
    return WSAGetLastError() == WSAEWOULDBLOCK ? D_LONG_PLATFORM_WOULD_BLOCK : -1;
}

// SD_BOTH stops both sending and receiving before the socket is closed.
void Platform_SocketShutdown(Platform_Socket socketClient) { shutdown(static_cast<SOCKET>(socketClient), SD_BOTH); }

void Platform_SocketClose(Platform_Socket socketTarget) { closesocket(static_cast<SOCKET>(socketTarget)); }

int Platform_GetHostName(char *pcharName, size_t sizeName) {
    char charName[256];
    DWORD dwordSize = sizeof(charName);
    // On success the call sets dwordSize to the name's length without its terminator; an empty
    // name is treated as failure.
    if (!GetComputerNameExA(ComputerNameDnsHostname, charName, &dwordSize) || dwordSize == 0) return -1;
    if (static_cast<size_t>(dwordSize) + 1 > sizeName) return -1;
    // Copies the name together with its terminator, hence the + 1 in both the check and the copy.
    memcpy(pcharName, charName, static_cast<size_t>(dwordSize) + 1);
    return 0;
}

int Platform_SocketConnect(const char *pcharHost, long longPort, Platform_Socket *psocketConnected) {
    struct addrinfo structHints;
    memset(&structHints, 0, sizeof(structHints));
    structHints.ai_family = AF_INET;
    structHints.ai_socktype = SOCK_STREAM;
    char charPort[16];
    // getaddrinfo takes the port as text, so the number is printed in decimal.
    snprintf(charPort, sizeof(charPort), "%ld", longPort);
    struct addrinfo *pstructFound = nullptr;
    if (getaddrinfo(pcharHost, charPort, &structHints, &pstructFound) != 0) return -1;
    SOCKET socketConnected = INVALID_SOCKET;
    // Each resolved address is tried in turn, and the loop stops at the first connect that
    // succeeds.
    for (struct addrinfo *pstructAddress = pstructFound; pstructAddress != nullptr && socketConnected == INVALID_SOCKET;
         pstructAddress = pstructAddress->ai_next) {
        SOCKET socketTry = socket(pstructAddress->ai_family, pstructAddress->ai_socktype, pstructAddress->ai_protocol);
        if (socketTry == INVALID_SOCKET) continue;
        if (connect(socketTry, pstructAddress->ai_addr, static_cast<int>(pstructAddress->ai_addrlen)) != 0) {
            // A socket whose connect failed is closed before the next address is tried, so only
            // the connected socket survives.
            closesocket(socketTry);
            continue;
        }
        socketConnected = socketTry;
    }
    // The address list is released whether or not any connect succeeded.
    freeaddrinfo(pstructFound);
    if (socketConnected == INVALID_SOCKET) return -1;
    *psocketConnected = static_cast<Platform_Socket>(socketConnected);
    return 0;
}

int Platform_StreamIsTerminal(FILE *pfileStream) { return _isatty(_fileno(pfileStream)) ? 1 : 0; }

void Platform_WriteText(FILE *pfileStream, const char *pcharText) { fputs(pcharText, pfileStream); }

int Platform_TextToUtf8(const char *pcharText, char *pcharOut, size_t sizeOut) {
    // Passing -1 as the length makes the count include the terminator; MB_ERR_INVALID_CHARS makes
    // an invalid byte sequence fail instead of being replaced.
    int intWide = MultiByteToWideChar(932, MB_ERR_INVALID_CHARS, pcharText, -1, nullptr, 0);
    if (intWide <= 0) return -1;
    std::wstring wstringText(static_cast<size_t>(intWide), L'\0');
    if (MultiByteToWideChar(932, MB_ERR_INVALID_CHARS, pcharText, -1, &wstringText[0], intWide) != intWide) return -1;
    // The UTF-8 output also includes the terminator; an output buffer that is too small makes the
    // call return 0, which becomes -1.
    int intOut = WideCharToMultiByte(CP_UTF8, 0, wstringText.c_str(), -1, pcharOut, static_cast<int>(sizeOut), nullptr,
                                     nullptr);
    return intOut > 0 ? 0 : -1;
}

int Platform_TerminalTextToText(const char *pcharTerminalText, char *pcharOut, size_t sizeOut) {
    // The terminal text is copied byte for byte, unconverted, with its terminator; it fails when
    // the buffer cannot hold all of it.
    size_t sizeLength = strlen(pcharTerminalText);
    if (sizeLength + 1 > sizeOut) return -1;
    memcpy(pcharOut, pcharTerminalText, sizeLength + 1);
    return 0;
}

int Platform_LoadResource(const char *pcharName, const char *pcharType, const unsigned char **ppucharData,
                          long *plongSize, const char **ppcharFailedCall) {
    // A null module name gives the running executable's own module, where the resources are looked
    // for.
    HMODULE hmoduleSelf = GetModuleHandleA(nullptr);
    HRSRC hrsrcFound = FindResourceA(hmoduleSelf, pcharName, pcharType);
    if (hrsrcFound == nullptr) {
        *ppcharFailedCall = "FindResource";
        return -1;
    }
    DWORD dwordSize = SizeofResource(hmoduleSelf, hrsrcFound);
    // A resource of zero bytes is treated as a failure.
    if (dwordSize == 0) {
        *ppcharFailedCall = "SizeofResource";
        return -1;
    }
    HGLOBAL hglobalLoaded = LoadResource(hmoduleSelf, hrsrcFound);
    if (hglobalLoaded == nullptr) {
        *ppcharFailedCall = "LoadResource";
        return -1;
    }
    *ppucharData = static_cast<const unsigned char *>(LockResource(hglobalLoaded));
    *plongSize = static_cast<long>(dwordSize);
    return 0;
}

int Platform_LoadString(unsigned int uintId, char *pcharBuffer, size_t sizeBuffer) {
    if (sizeBuffer == 0) return -1;
    // A string longer than the buffer is cut to fit with its terminator; a missing string returns
    // 0, and the buffer is then left empty.
    int intLength = LoadStringA(GetModuleHandleA(nullptr), uintId, pcharBuffer, static_cast<int>(sizeBuffer));
    if (intLength <= 0) {
        pcharBuffer[0] = '\0';
        return -1;
    }
    return 0;
}

void Platform_ShowMessage(const char *pcharCaption, const char *pcharText, long longIcon) {
    // Any notice kind other than the error kind gets the information icon.
    UINT uintIcon = longIcon == D_LONG_PLATFORM_NOTICE_ERROR ? MB_ICONERROR : MB_ICONINFORMATION;
    // The box has no owner window and is kept topmost and in the foreground so it is seen even
    // though the program has no visible window.
    MessageBoxA(nullptr, pcharText, pcharCaption, MB_OK | uintIcon | MB_TOPMOST | MB_SETFOREGROUND | MB_SYSTEMMODAL);
}

int Platform_FindFile(const char *pcharPath) {
    WIN32_FIND_DATAA structFound;
    // FindFirstFileA also takes wildcards, so any path or pattern with at least one match counts
    // as found.
    HANDLE handleFind = FindFirstFileA(pcharPath, &structFound);
    if (handleFind == INVALID_HANDLE_VALUE) return -1;
    FindClose(handleFind);
    return 0;
}

void *Platform_AllocateAligned(size_t sizeBytes) {
    // Memory from here must be released with Platform_FreeAligned, never with free.
    return _aligned_malloc(sizeBytes, static_cast<size_t>(D_LONG_PLATFORM_COPY_ALIGN));
}

void Platform_FreeAligned(void *pvoidMemory) { _aligned_free(pvoidMemory); }

int Platform_IsStreamTarget(const char *pcharPath) {
    // Opened without asking for access, only to learn what kind of thing is there.
    HANDLE handleTarget = CreateFileA(pcharPath, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handleTarget == INVALID_HANDLE_VALUE) return 0;
    DWORD dwordType = GetFileType(handleTarget);
    CloseHandle(handleTarget);
    // Character devices, such as the console, and pipes give 1; disk files, unknown types and
    // paths that cannot be opened give 0.
    return dwordType == FILE_TYPE_CHAR || dwordType == FILE_TYPE_PIPE ? 1 : 0;
}

long Platform_GetPrivateProfileString(const char *pcharSection, const char *pcharKey, const char *pcharDefault,
                                      char *pcharOut, size_t sizeOut, const char *pcharPath) {
    if (pcharOut == nullptr || sizeOut == 0) return 0;
    // A null section or key would make the system list every section or key name into the buffer;
    // here an empty string is returned instead.
    if (pcharSection == nullptr || pcharKey == nullptr) {
        pcharOut[0] = '\0';
        return 0;
    }
    // The size parameter is a DWORD, so a larger buffer is offered as at most 0x7FFFFFFF bytes.
    DWORD dwordSize = sizeOut > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<DWORD>(sizeOut);
    return static_cast<long>(GetPrivateProfileStringA(pcharSection, pcharKey, pcharDefault, pcharOut, dwordSize,
                                                      pcharPath));
}

int Platform_WritePrivateProfileString(const char *pcharSection, const char *pcharKey, const char *pcharValue,
                                       const char *pcharPath) {
    // A null value would delete the key and a null key the whole section, so both are refused
    // here.
    if (pcharSection == nullptr || pcharKey == nullptr || pcharValue == nullptr) return -1;
    return WritePrivateProfileStringA(pcharSection, pcharKey, pcharValue, pcharPath) ? 0 : -1;
}

const long D_LONG_PLATFORM_WINDOWS_PATH_RULES = 1;

namespace {

// Fills the status from the attributes, the size halves and the last-write time of a find or
// attribute record; the time goes through local file time into a broken-down local time.
void Platform_FillFileStatus(DWORD dwordAttributes, DWORD dwordSizeHigh, DWORD dwordSizeLow,
                             const FILETIME &structLastWrite, Platform_FileStatus *pstructStatus) {
    memset(pstructStatus, 0, sizeof(*pstructStatus));
    // A folder keeps the size of 0 left by the memset; only files get the 64-bit size built from
    // its halves, e.g. high 1 and low 5 give 4294967301.
    pstructStatus->longDirectory = (dwordAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? 1 : 0;
    if (pstructStatus->longDirectory == 0) {
        pstructStatus->longlongSize =
            static_cast<long long>((static_cast<unsigned long long>(dwordSizeHigh) << 32) | dwordSizeLow);
    }
    FILETIME structLocal;
    SYSTEMTIME structTime;
    memset(&structTime, 0, sizeof(structTime));
    // The conversion goes to local time first so the broken-down fields match what the user's
    // clock shows.
    FileTimeToLocalFileTime(&structLastWrite, &structLocal);
    FileTimeToSystemTime(&structLocal, &structTime);
    pstructStatus->structLastWrite.tm_year = structTime.wYear - 1900;
    pstructStatus->structLastWrite.tm_mon = structTime.wMonth - 1;
    pstructStatus->structLastWrite.tm_mday = structTime.wDay;
    pstructStatus->structLastWrite.tm_hour = structTime.wHour;
    pstructStatus->structLastWrite.tm_min = structTime.wMinute;
    pstructStatus->structLastWrite.tm_sec = structTime.wSecond;
    pstructStatus->structLastWrite.tm_wday = structTime.wDayOfWeek;
    pstructStatus->structLastWrite.tm_isdst = -1;
    // FILETIME counts 100-ns ticks from 1601-01-01 UTC; 1970-01-01 is 11,644,473,600 seconds later.
    unsigned long long ulonglongTicks =
        (static_cast<unsigned long long>(structLastWrite.dwHighDateTime) << 32) | structLastWrite.dwLowDateTime;
    pstructStatus->longlongLastWriteTicks = static_cast<long long>(ulonglongTicks) - 116444736000000000LL;
}

}  // namespace

int Platform_GetFileStatus(const char *pcharPath, Platform_FileStatus *pstructStatus) {
    WIN32_FILE_ATTRIBUTE_DATA structData;
    // Reads attributes, size and times from the path without opening the file.
    if (!GetFileAttributesExA(pcharPath, GetFileExInfoStandard, &structData)) return -1;
    Platform_FillFileStatus(structData.dwFileAttributes, structData.nFileSizeHigh, structData.nFileSizeLow,
                            structData.ftLastWriteTime, pstructStatus);
    return 0;
}

int Platform_EnumerateFolder(const char *pcharFolder, Platform_FolderEntryFunction pfnEntry, void *pvoidContext) {
    // The search pattern: the folder, a separator unless it already ends with one, and "*".
    char charPattern[MAX_PATH];
    size_t sizeFolder = strlen(pcharFolder);
    const char *pcharLast = Text_FindLastCharacter(pcharFolder, '\\');
    // "C:\" already ends in a separator and gives "C:\*"; "C:\data" gives "C:\data\*".
    bool boolEndsWithSeparator = sizeFolder > 0 && pcharLast == pcharFolder + sizeFolder - 1;
    int intPattern = snprintf(charPattern, sizeof(charPattern), "%s%s*", pcharFolder, boolEndsWithSeparator ? "" : "\\");
    if (intPattern < 0 || static_cast<size_t>(intPattern) >= sizeof(charPattern)) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return -1;
    }
    WIN32_FIND_DATAA structFound;
    // A folder that cannot be searched returns -1 with the system error left for the caller.
    HANDLE handleFind = FindFirstFileA(charPattern, &structFound);
    if (handleFind == INVALID_HANDLE_VALUE) return -1;
    do {
        Platform_FileStatus structStatus;
        Platform_FillFileStatus(structFound.dwFileAttributes, structFound.nFileSizeHigh, structFound.nFileSizeLow,
                                structFound.ftLastWriteTime, &structStatus);
        // The callback receives every entry the search returns, including "." and ".."; a nonzero
        // return stops the walk early.
        if (pfnEntry(structFound.cFileName, &structStatus, pvoidContext) != 0) break;
    } while (FindNextFileA(handleFind, &structFound));
    FindClose(handleFind);
    return 0;
}

int Platform_SeekFile(FILE *pfileTarget, long long longlongOffset) {
    // _fseeki64 takes a 64-bit offset, so positions beyond 2 GiB work where a long offset would
    // not.
    return _fseeki64(pfileTarget, longlongOffset, SEEK_SET) == 0 ? 0 : -1;
}

namespace {

// The final path of an opened handle, without the "\\?\" that the call puts in front ("\\?\UNC\" of
// a network share becomes "\\"). 0, or -1 when it cannot be had or does not fit.
int Platform_FinalPathOfHandle(HANDLE handleOpened, char *pcharRealPath) {
    // The 8 extra bytes leave room for the prefix that is stripped below.
    char charFinal[D_LONG_PLATFORM_REAL_PATH_SIZE + 8];
    DWORD dwordLength = GetFinalPathNameByHandleA(handleOpened, charFinal, sizeof(charFinal),
                                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    // When the buffer is too small the call returns the size it needs, so a length of at least the
    // buffer size means the path did not fit; when it returns 0 the call's own error is kept.
    if (dwordLength == 0 || dwordLength >= sizeof(charFinal)) {
        if (dwordLength != 0) SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return -1;
    }
    const char *pcharStart = charFinal;
    char charUnc[D_LONG_PLATFORM_REAL_PATH_SIZE + 8];
    // "\\?\UNC\server\share\a" becomes "\\server\share\a", and "\\?\C:\a" becomes "C:\a".
    if (strncmp(charFinal, "\\\\?\\UNC\\", 8) == 0) {
        snprintf(charUnc, sizeof(charUnc), "\\\\%s", charFinal + 8);
        pcharStart = charUnc;
    } else if (strncmp(charFinal, "\\\\?\\", 4) == 0) {
        pcharStart = charFinal + 4;
    }
    size_t sizeLength = strlen(pcharStart);
    // The stripped path and its terminator must fit in D_LONG_PLATFORM_REAL_PATH_SIZE bytes, the
    // size the caller's buffer is expected to have.
    if (sizeLength + 1 > static_cast<size_t>(D_LONG_PLATFORM_REAL_PATH_SIZE)) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return -1;
    }
    memcpy(pcharRealPath, pcharStart, sizeLength + 1);
    return 0;
}

}  // namespace

int Platform_GetRealPath(const char *pcharPath, char *pcharRealPath) {
    // FILE_FLAG_BACKUP_SEMANTICS opens a folder as well as a file; no access right is asked for.
    HANDLE handleOpened = CreateFileA(pcharPath, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    // A path that does not exist or cannot be opened returns -1 with the system error left in
    // place.
    if (handleOpened == INVALID_HANDLE_VALUE) return -1;
    int intResult = Platform_FinalPathOfHandle(handleOpened, pcharRealPath);
    // The handle is closed only after the final path has been read from it.
    CloseHandle(handleOpened);
    return intResult;
}

FILE *Platform_OpenRegularFile(const char *pcharPath, char *pcharRealPath, long *plongNotRegular) {
    *plongNotRegular = 0;
    // All share modes are allowed so that other programs can still write, rename or delete the
    // file while it is being read.
    HANDLE handleOpened = CreateFileA(pcharPath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handleOpened == INVALID_HANDLE_VALUE) return nullptr;
    // Only a file on a disk: not a pipe, a console or another device.
    BY_HANDLE_FILE_INFORMATION structInformation;
    if (GetFileType(handleOpened) != FILE_TYPE_DISK || !GetFileInformationByHandle(handleOpened, &structInformation) ||
        (structInformation.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        *plongNotRegular = 1;
        CloseHandle(handleOpened);
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    if (Platform_FinalPathOfHandle(handleOpened, pcharRealPath) != 0) {
        // The error is saved before CloseHandle and restored afterwards so the caller sees why the
        // path could not be had.
        DWORD dwordError = GetLastError();
        CloseHandle(handleOpened);
        SetLastError(dwordError);
        return nullptr;
    }
    // Once this succeeds the C runtime owns the handle: it is closed through _close or fclose,
    // never CloseHandle.
    int intFile = _open_osfhandle(reinterpret_cast<intptr_t>(handleOpened), _O_RDONLY | _O_BINARY);
    if (intFile < 0) {
        CloseHandle(handleOpened);
        return nullptr;
    }
    FILE *pfileOpened = _fdopen(intFile, "rb");
    // If the FILE cannot be made, _close releases the descriptor and the handle under it.
    if (pfileOpened == nullptr) _close(intFile);
    return pfileOpened;
}
