// The server thread: it owns the listening socket, accepts one connection at a time, assembles each
// request, has the router answer it, and keeps or closes the connection by the kind of answer.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

#include "log/log.h"
#include "platform/platform.h"
#include "resources/resource_ids.h"
#include "server/server.h"
#include "text/text.h"

namespace {

constexpr long D_LONG_SERVER_LISTEN_BACKLOG = 1;
constexpr long D_LONG_SERVER_ACCEPT_WAIT_SECONDS = 1;
constexpr long D_LONG_SERVER_RECEIVE_WAIT_SECONDS = 60;
// An idle connection (no byte of a request yet) keeps its turn this long after it was accepted or
// answered; after that it gives way to a connection that waits to be accepted.
constexpr long D_LONG_SERVER_IDLE_GRACE_MILLISECONDS = 500;
// A pause before the next accept when the system is out of descriptors or buffers for the moment.
constexpr long D_LONG_SERVER_ACCEPT_BACKOFF_MILLISECONDS = 100;
constexpr size_t D_SIZE_SERVER_BALLOON_TEXT = 256;

struct Server_Parameters {
    long longIpAddress[4];
    long longPortNumber;
};

Server_Parameters structServerParameters;
// The host's sink; a log that cannot be written tells it from whichever thread wrote.
std::atomic<Server_BalloonSink> atomicpfnServerBalloonSink{nullptr};
std::thread threadServer;
std::atomic<long> atomiclongServerStop{0};
// The peer of the connection being served; written and read on the server thread only.
char charServerPeerAddress[D_LONG_PLATFORM_ADDRESS_TEXT_SIZE];

// The failure of a bind that the user can mend in the settings, with the address, the port and what to do
// (another program's port, an address that is not this machine's). 0, or -1 for any other failure.
int Server_AnnounceBindFailure(const Server_Parameters &structParameters, unsigned long ulongError) {
    long longKind = Platform_BindErrorKind(ulongError);
    if (longKind == D_LONG_PLATFORM_BINDERROR_OTHER) return -1;
    char charTitle[D_SIZE_SERVER_BALLOON_TEXT];
    char charFormat[D_SIZE_SERVER_BALLOON_TEXT];
    char charText[D_SIZE_SERVER_BALLOON_TEXT];
    Platform_LoadString(D_INT_RESOURCE_STRINGID_SERVERFAILED_TITLE, charTitle, sizeof(charTitle));
    Platform_LoadString(longKind == D_LONG_PLATFORM_BINDERROR_ADDRESS_IN_USE
                            ? D_INT_RESOURCE_STRINGID_SERVERFAILED_PORTINUSE
                            : D_INT_RESOURCE_STRINGID_SERVERFAILED_ADDRESSNOTHERE,
                        charFormat, sizeof(charFormat));
    Text_Format(charText, sizeof(charText), charFormat, static_cast<int>(structParameters.longIpAddress[0]),
                static_cast<int>(structParameters.longIpAddress[1]), static_cast<int>(structParameters.longIpAddress[2]),
                static_cast<int>(structParameters.longIpAddress[3]), static_cast<int>(structParameters.longPortNumber));
    Server_BalloonMessage(D_LONG_SERVER_EVENT_FAILED, charTitle, charText);
    return 0;
}

// Tells the host that the server could not start listening, with the call that failed and why.
void Server_AnnounceFailure(const char *pcharCall, unsigned long ulongError) {
    char charSystem[D_SIZE_SERVER_BALLOON_TEXT];
    Platform_GetErrorText(ulongError, charSystem, sizeof(charSystem));
    char charReason[D_SIZE_SERVER_BALLOON_TEXT * 2];
    snprintf(charReason, sizeof(charReason), "%s: %s", pcharCall, charSystem);
    char charTitle[D_SIZE_SERVER_BALLOON_TEXT];
    char charFormat[D_SIZE_SERVER_BALLOON_TEXT];
    char charText[D_SIZE_SERVER_BALLOON_TEXT];
    Platform_LoadString(D_INT_RESOURCE_STRINGID_SERVERFAILED_TITLE, charTitle, sizeof(charTitle));
    Platform_LoadString(D_INT_RESOURCE_STRINGID_SERVERFAILED_TEXT, charFormat, sizeof(charFormat));
    snprintf(charText, sizeof(charText), charFormat, charReason);
    Server_BalloonMessage(D_LONG_SERVER_EVENT_FAILED, charTitle, charText);
}

void Server_AnnounceStart(const Server_Parameters &structParameters) {
    char charTitle[D_SIZE_SERVER_BALLOON_TEXT];
    char charFormat[D_SIZE_SERVER_BALLOON_TEXT];
    char charText[D_SIZE_SERVER_BALLOON_TEXT];
    Platform_LoadString(D_INT_RESOURCE_STRINGID_SERVERSTART_TITLE, charTitle, sizeof(charTitle));
    Platform_LoadString(D_INT_RESOURCE_STRINGID_SERVERSTART_TEXT, charFormat, sizeof(charFormat));
    snprintf(charText, sizeof(charText), charFormat, static_cast<int>(structParameters.longIpAddress[0]),
             static_cast<int>(structParameters.longIpAddress[1]), static_cast<int>(structParameters.longIpAddress[2]),
             static_cast<int>(structParameters.longIpAddress[3]), static_cast<int>(structParameters.longPortNumber));
    Log_OutputAccessLog(charText, D_LONG_LOG_ACCESSKIND_SERVER_START);
    Server_BalloonMessage(D_LONG_SERVER_EVENT_STARTED, charTitle, charText);
}

void Server_AnnounceStop(void) {
    char charTitle[D_SIZE_SERVER_BALLOON_TEXT];
    char charText[D_SIZE_SERVER_BALLOON_TEXT];
    Platform_LoadString(D_INT_RESOURCE_STRINGID_SERVERSTOP_TITLE, charTitle, sizeof(charTitle));
    Platform_LoadString(D_INT_RESOURCE_STRINGID_SERVERSTOP_TEXT, charText, sizeof(charText));
    Log_OutputAccessLog("", D_LONG_LOG_ACCESSKIND_SERVER_STOP);
    Server_BalloonMessage(D_LONG_SERVER_EVENT_STOPPED, charTitle, charText);
}

// Tells the host, once, that a log cannot be written; serving goes on without it. It calls the sink
// itself: a trace entry here would fail again.
void Server_NoticeLogFailure(const char *pcharPath) {
    Server_BalloonSink pfnSink = atomicpfnServerBalloonSink.load();
    if (pfnSink == nullptr) return;
    char charTitle[D_SIZE_SERVER_BALLOON_TEXT];
    char charFormat[D_SIZE_SERVER_BALLOON_TEXT];
    char charText[D_SIZE_SERVER_BALLOON_TEXT * 2];
    Platform_LoadString(D_INT_RESOURCE_STRINGID_LOGFAILED_TITLE, charTitle, sizeof(charTitle));
    Platform_LoadString(D_INT_RESOURCE_STRINGID_LOGFAILED_TEXT, charFormat, sizeof(charFormat));
    if (snprintf(charText, sizeof(charText), charFormat, pcharPath) < 0) return;
    pfnSink(D_LONG_SERVER_EVENT_NOTICE, charTitle, charText);
}

// Creates the listening socket, bound and listening. On failure it is closed, and the failed call and
// its error code are given back.
Platform_Socket Server_OpenListener(const Server_Parameters &structParameters, const char **ppcharFailedCall,
                                    unsigned long *pulongError) {
    Platform_Socket socketListen = Platform_SocketCreateTcp();
    if (socketListen == D_SOCKET_PLATFORM_INVALID) {
        *ppcharFailedCall = "socket";
        *pulongError = Platform_GetLastSocketError();
        return D_SOCKET_PLATFORM_INVALID;
    }
    char charAddress[64];
    snprintf(charAddress, sizeof(charAddress), "%ld.%ld.%ld.%ld", structParameters.longIpAddress[0],
             structParameters.longIpAddress[1], structParameters.longIpAddress[2], structParameters.longIpAddress[3]);
    const char *pcharFailedCall = nullptr;
    if (Platform_SocketBind(socketListen, charAddress, structParameters.longPortNumber) != 0) {
        pcharFailedCall = "bind";
    } else if (Platform_SocketListen(socketListen, D_LONG_SERVER_LISTEN_BACKLOG) != 0) {
        pcharFailedCall = "listen";
    }
    if (pcharFailedCall != nullptr) {
        *ppcharFailedCall = pcharFailedCall;
        *pulongError = Platform_GetLastSocketError();
        Platform_SocketClose(socketListen);
        return D_SOCKET_PLATFORM_INVALID;
    }
    return socketListen;
}

// The position of the first "\r\n\r\n" in the first longLength bytes, or -1.
long Server_FindHeaderEnd(const char *pcharBytes, long longLength) {
    for (long longIndex = 0; longIndex + 4 <= longLength; ++longIndex) {
        if (memcmp(pcharBytes + longIndex, "\r\n\r\n", 4) == 0) return longIndex;
    }
    return -1;
}

// The value of the last "Content-Length: " line of the request that carries a number, or 0.
long Server_ReadContentLength(const Server_Request &structRequest) {
    char charCopy[D_LONG_SERVER_REQUEST_BUFFER];
    memcpy(charCopy, structRequest.charAccumulation, sizeof(charCopy));
    for (long longIndex = 0; longIndex < structRequest.longReceived; ++longIndex) {
        if (charCopy[longIndex] == '\r' || charCopy[longIndex] == '\n') charCopy[longIndex] = '\0';
    }
    long longBodyLength = 0;
    for (long longIndex = 0; longIndex < structRequest.longReceived;) {
        const char *pcharLine = charCopy + longIndex;
        if (strncmp(pcharLine, "Content-Length: ", 16) == 0) {
            char *pcharEnd = nullptr;
            long long longlongValue = strtoll(pcharLine + 16, &pcharEnd, 10);
            if (pcharEnd != pcharLine + 16) {
                if (longlongValue > 0x7FFFFFFF) longlongValue = 0x7FFFFFFF;
                if (longlongValue < -0x7FFFFFFF) longlongValue = -0x7FFFFFFF;
                longBodyLength = static_cast<long>(longlongValue);
            }
        }
        longIndex += static_cast<long>(strlen(pcharLine)) + 1;
    }
    return longBodyLength;
}

// Whether the request holds its header and exactly the body that its Content-Length announces.
bool Server_RequestComplete(Server_Request *pstructRequest) {
    long longHeaderEnd = Server_FindHeaderEnd(pstructRequest->charAccumulation, pstructRequest->longReceived);
    if (longHeaderEnd < 0) {
        LOG_TRACE("HTTPヘッダ末尾(\\r\\n\\r\\n)未検出のため再受信");
        return false;
    }
    long long longlongExpected;
    if (pstructRequest->longHeaderLength == 0) {
        pstructRequest->longHeaderLength = longHeaderEnd + 4;
        LOG_TRACEF("受信データ長(%ld)、うちヘッダ長はおそらく(%ld)", pstructRequest->longReceived,
                   pstructRequest->longHeaderLength);
        pstructRequest->longBodyLength = Server_ReadContentLength(*pstructRequest);
        longlongExpected = static_cast<long long>(pstructRequest->longHeaderLength) + pstructRequest->longBodyLength;
        if (pstructRequest->longBodyLength <= 0 || pstructRequest->longReceived == longlongExpected) return true;
        LOG_TRACEF("未受信のボディ部が続くため再受信(Content-Length: %ld, 受信済み=%ld)", pstructRequest->longBodyLength,
                   pstructRequest->longReceived - pstructRequest->longHeaderLength);
        return false;
    }
    longlongExpected = static_cast<long long>(pstructRequest->longHeaderLength) + pstructRequest->longBodyLength;
    if (pstructRequest->longReceived == longlongExpected) return true;
    LOG_TRACEF("ボディ部読み込み続行のため再受信(Content-Length: %ld, 受信済み=%ld)", pstructRequest->longBodyLength,
               pstructRequest->longReceived - pstructRequest->longHeaderLength);
    return false;
}

// Waits for the next bytes of a request: 1 when they are there (or the peer closed), 0 after the
// 60-second wait, -1 when the connection is to give way. While the connection idles between requests
// (boolIdle), a connection waiting to be accepted takes its place once the idle one has had its grace; a
// request that has begun is never cut.
int Server_WaitForRequestData(Platform_Socket socketClient, Platform_Socket socketListen, bool boolIdle) {
    if (!boolIdle) return Platform_SocketWaitReadable(socketClient, D_LONG_SERVER_RECEIVE_WAIT_SECONDS) == 0 ? 0 : 1;
    const auto timepointStart = std::chrono::steady_clock::now();
    for (;;) {
        long long longlongElapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now() - timepointStart)
                                        .count();
        long long longlongTotal = D_LONG_SERVER_RECEIVE_WAIT_SECONDS * 1000LL;
        if (longlongElapsed >= longlongTotal) return 0;
        bool boolGrace = longlongElapsed < D_LONG_SERVER_IDLE_GRACE_MILLISECONDS;
        long long longlongWait = (boolGrace ? D_LONG_SERVER_IDLE_GRACE_MILLISECONDS : longlongTotal) - longlongElapsed;
        long longReady = Platform_SocketWaitEither(socketClient, boolGrace ? D_SOCKET_PLATFORM_INVALID : socketListen,
                                                   static_cast<long>(longlongWait));
        if (longReady < 0 || (longReady & D_LONG_PLATFORM_READY_FIRST) != 0) return 1;
        if ((longReady & D_LONG_PLATFORM_READY_SECOND) != 0) {
            LOG_TRACE("接続待ちがあるため、待機中の接続を閉じます");
            return -1;
        }
    }
}

// Receives until one request is complete. 0 when it is, -1 when the connection is to end.
int Server_ReceiveRequest(Platform_Socket socketClient, Platform_Socket socketListen, Server_Request *pstructRequest) {
    memset(pstructRequest, 0, sizeof(*pstructRequest));
    char charReceive[D_LONG_SERVER_REQUEST_BUFFER];
    for (;;) {
        int intWait = Server_WaitForRequestData(socketClient, socketListen, pstructRequest->longReceived == 0);
        if (intWait < 0) return -1;
        if (intWait == 0) {
            LOG_TRACE("select タイムアウト発生");
            return -1;
        }
        memset(charReceive, 0, sizeof(charReceive));
        long longReceived = Platform_SocketReceive(socketClient, charReceive, sizeof(charReceive));
        if (longReceived <= 0) {
            LOG_TRACE("recv エラーまたはクライアント側でのshutdown");
            return -1;
        }
        int intAdded = Server_AddRequestBytes(pstructRequest, charReceive, longReceived);
        if (intAdded < 0) return -1;
        if (intAdded > 0) return 0;
    }
}

// Answers requests on one connection until an answer closes it or the connection ends.
void Server_ServeConnection(Platform_Socket socketClient, Platform_Socket socketListen) {
    LOG_ENTER();
    Server_Request structRequest;
    for (;;) {
        if (Server_ReceiveRequest(socketClient, socketListen, &structRequest) != 0) break;
        LOG_TRACEF("受信完了(ヘッダ長=%ld, ボディ長=%ld)", structRequest.longHeaderLength, structRequest.longBodyLength);
        LOG_TRACEF("リクエスト：%s)", structRequest.charAccumulation);

        Server_Answer structAnswer;
        LOG_TRACE("Server_CreateAnswer 呼び出し");
        if (Server_CreateAnswer(structRequest.charAccumulation, structRequest.longHeaderLength,
                                structRequest.longBodyLength, &structAnswer) != 0) {
            LOG_TRACE("Server_CreateResponse エラー");
            break;
        }
        int intSent = Server_SendAnswer(socketClient, &structAnswer);
        long longResponseKind = structAnswer.longKind;
        Server_ReleaseAnswer(&structAnswer);
        if (intSent != 0) break;
        LOG_TRACE("送受信正常終了");
        if (Server_KeepsConnection(longResponseKind) == 0) break;
    }
    LOG_LEAVE_OK();
}

// Takes one waiting connection and serves it, or closes it at once when its address is locked out.
// -1 only when the listening socket itself has failed; a failure of the one connection drops it.
int Server_AcceptConnection(Platform_Socket socketListen) {
    Platform_Socket socketClient = D_SOCKET_PLATFORM_INVALID;
    char charPeer[D_LONG_PLATFORM_ADDRESS_TEXT_SIZE];
    long longAccepted = Platform_SocketAccept(socketListen, &socketClient, charPeer);
    if (longAccepted != D_LONG_PLATFORM_ACCEPT_DONE) {
        unsigned long ulongError = Platform_GetLastSocketError();
        Log_TraceSystemFailure(__func__, __LINE__, "accept", ulongError);
        LOG_TRACEF("accept エラーコード=%lu", ulongError);
    }
    if (longAccepted == D_LONG_PLATFORM_ACCEPT_FAILED) return -1;
    if (longAccepted != D_LONG_PLATFORM_ACCEPT_DONE) {
        LOG_TRACE("この接続のみ破棄して受け付けを続けます");
        if (longAccepted == D_LONG_PLATFORM_ACCEPT_EXHAUSTED) {
            std::this_thread::sleep_for(std::chrono::milliseconds(D_LONG_SERVER_ACCEPT_BACKOFF_MILLISECONDS));
        }
        return 0;
    }
    if (Server_IsAddressLocked(charPeer) != 0) {
        LOG_TRACEF("拒否中の接続元(%s)のため、読まずに閉じます", charPeer);
        if (Server_AdmitRefusalEntry(charPeer) != 0) {
            char charText[64];
            snprintf(charText, sizeof(charText), "接続元 = %s", charPeer);
            Log_OutputAccessLog(charText, D_LONG_LOG_ACCESSKIND_REFUSED);
        }
        Platform_SocketClose(socketClient);
        return 0;
    }
    memcpy(charServerPeerAddress, charPeer, sizeof(charServerPeerAddress));
    Server_ServeConnection(socketClient, socketListen);
    charServerPeerAddress[0] = '\0';
    Platform_SocketShutdown(socketClient);
    Platform_SocketClose(socketClient);
    return 0;
}

// Waits for connections and serves them one at a time until the stop flag is set or the listening
// socket fails.
void Server_AcceptLoop(Platform_Socket socketListen) {
    for (;;) {
        int intReady = Platform_SocketWaitReadable(socketListen, D_LONG_SERVER_ACCEPT_WAIT_SECONDS);
        if (intReady < 0) {
            Log_TraceSystemFailure(__func__, __LINE__, "select", Platform_GetLastSocketError());
            return;
        }
        if (intReady > 0 && Server_AcceptConnection(socketListen) != 0) return;
        if (atomiclongServerStop.load() != 0) return;
    }
}

int Server_AcceptThread(Server_Parameters structParameters) {
    LOG_ENTER();
    long longStartup = 0;
    if (Platform_SocketStartup(&longStartup) != 0) {
        char charSystem[512];
        Platform_GetErrorText(static_cast<unsigned long>(longStartup), charSystem, sizeof(charSystem));
        LOG_TRACEF("WSAStartup異常終了 (return=%ld, FormatMessage=%s)", longStartup, charSystem);
        Server_AnnounceFailure("WSAStartup", static_cast<unsigned long>(longStartup));
        LOG_LEAVE_NG();
        return -1;
    }
    const char *pcharFailedCall = nullptr;
    unsigned long ulongError = 0;
    Platform_Socket socketListen = Server_OpenListener(structParameters, &pcharFailedCall, &ulongError);
    if (socketListen == D_SOCKET_PLATFORM_INVALID) {
        Log_TraceSystemFailure(__func__, __LINE__, pcharFailedCall, ulongError);
        if (strcmp(pcharFailedCall, "bind") != 0 || Server_AnnounceBindFailure(structParameters, ulongError) != 0) {
            Server_AnnounceFailure(pcharFailedCall, ulongError);
        }
        Platform_SocketCleanup();
        LOG_LEAVE_NG();
        return -1;
    }
    Server_AnnounceStart(structParameters);

    Server_AcceptLoop(socketListen);

    Platform_SocketClose(socketListen);
    Server_ReleaseStreamBuffer();
    Server_FlushRefusalCounts();
    if (Platform_SocketCleanup() != 0) {
        Log_TraceSystemFailure(__func__, __LINE__, "WSACleanup", Platform_GetLastSocketError());
    }
    Server_AnnounceStop();
    LOG_LEAVE_OK();
    return 0;
}

}  // namespace

int Server_AddRequestBytes(Server_Request *pstructRequest, const char *pcharBytes, long longLength) {
    if (longLength < 0 || pstructRequest->longReceived + longLength >= D_LONG_SERVER_REQUEST_BUFFER) {
        LOG_TRACEF("recv 受信データ長オーバ(%ld))", pstructRequest->longReceived + longLength);
        return -1;
    }
    memcpy(pstructRequest->charAccumulation + pstructRequest->longReceived, pcharBytes,
           static_cast<size_t>(longLength));
    pstructRequest->longReceived += longLength;
    pstructRequest->charAccumulation[pstructRequest->longReceived] = '\0';
    return Server_RequestComplete(pstructRequest) ? 1 : 0;
}

int Server_StartServer(const long plongIpAddress[4], Server_BalloonSink pfnBalloonSink, long longPortNumber) {
    LOG_ENTER();
    if (threadServer.joinable()) {
        LOG_TRACE("サーバスレッド起動済み");
        LOG_LEAVE_NG();
        return -1;
    }
    for (int intIndex = 0; intIndex < 4; ++intIndex) structServerParameters.longIpAddress[intIndex] = plongIpAddress[intIndex];
    structServerParameters.longPortNumber = longPortNumber;
    atomicpfnServerBalloonSink.store(pfnBalloonSink);
    Server_ForgetRealFolders();
    Log_SetFailureNotice(Server_NoticeLogFailure);
    atomiclongServerStop.store(0);
    try {
        threadServer = std::thread(Server_AcceptThread, structServerParameters);
    } catch (const std::system_error &errorThread) {
        LOG_TRACEF("std::thread 異常終了 (%s)", errorThread.what());
        LOG_LEAVE_NG();
        return -1;
    }
    LOG_LEAVE_OK();
    return 0;
}

int Server_StopServer(void) {
    LOG_ENTER();
    if (!threadServer.joinable()) {
        LOG_TRACE("サーバスレッドなし");
        LOG_LEAVE_OK();
        return 0;
    }
    atomiclongServerStop.store(1);
    threadServer.join();
    LOG_LEAVE_OK();
    return 0;
}

const char *Server_GetPeerAddress(void) { return charServerPeerAddress; }

int Server_BalloonMessage(long longEvent, const char *pcharTitle, const char *pcharText) {
    LOG_ENTER();
    Server_BalloonSink pfnSink = atomicpfnServerBalloonSink.load();
    if (pfnSink == nullptr) {
        LOG_LEAVE_NG();
        return -1;
    }
    pfnSink(longEvent, pcharTitle, pcharText);
    LOG_LEAVE_OK();
    return 0;
}
