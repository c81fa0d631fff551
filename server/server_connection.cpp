// One connection's life on its worker thread: requests assembled from what arrives, each within its
// deadline, answered, and sent while the peer takes them; the connection ends when an answer closes it,
// the peer ends it, a deadline passes, it gives way to another, or the server stops.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/config.h"
#include "log/log.h"
#include "platform/platform.h"
#include "protocol/protocol.h"
#include "server/server_answer.h"
#include "server/server_connection.h"
#include "server/server_request.h"
#include "server/server_router.h"
#include "server/server_session.h"

namespace {

// What one wait for a request came to.
constexpr long D_LONG_SERVER_RECEIVED = 0;      // bytes came, or the peer closed: the receive tells
constexpr long D_LONG_SERVER_GIVE_WAY = 1;      // the idle connection was chosen to make room
constexpr long D_LONG_SERVER_STOPPING = 2;      // the server stops
constexpr long D_LONG_SERVER_IDLE_EXPIRED = 3;  // no request began in time
constexpr long D_LONG_SERVER_SLOW_EXPIRED = 4;  // the request that began did not arrive whole in time
constexpr long D_LONG_SERVER_WAIT_FAILED = 5;   // the wait itself failed

// The position of the first "\r\n\r\n" in the first longLength bytes, or -1.
long Server_FindHeaderEnd(const char *pcharBytes, long longLength) {
    for (long longIndex = 0; longIndex + 4 <= longLength; ++longIndex) {
        if (memcmp(pcharBytes + longIndex, "\r\n\r\n", 4) == 0) return longIndex;
    }
    return -1;
}

// The value of the last "Content-Length: " line of the request that carries a number, or 0.
long Server_ReadContentLength(const Server_Request &structRequest) {
    char charCopy[D_LONG_PROTOCOL_REQUEST_BUFFER];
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

// Writes "接続元 = <peer> (<why>)" to the access log with the kind of the connection's end.
void Server_LogConnectionEnd(const Server_Connection *pstructConnection, long longKind, const char *pcharFormat,
                             long longSeconds) {
    char charWhy[128];
    snprintf(charWhy, sizeof(charWhy), pcharFormat, longSeconds);
    char charText[192];
    snprintf(charText, sizeof(charText), "接続元 = %s (%s)", pstructConnection->structSession.charPeerAddress, charWhy);
    Log_OutputAccessLog(charText, longKind);
}

// Marks the connection busy with a request. False when it was chosen to give way first.
bool Server_TakeTurn(Server_Connection *pstructConnection) {
    long long longlongIdleSince = pstructConnection->atomiclonglongIdleSince.load();
    while (longlongIdleSince >= 0) {
        if (pstructConnection->atomiclonglongIdleSince.compare_exchange_weak(longlongIdleSince,
                                                                             D_LONGLONG_SERVER_IDLE_BUSY)) {
            return true;
        }
    }
    return longlongIdleSince == D_LONGLONG_SERVER_IDLE_BUSY;
}

// Waits for the next bytes of a request, in slices, until they come or something ends the wait. Before
// the request's first byte (boolBegun false) the connection idles: the accepting thread may choose it to
// give way, and it waits at most until longlongIdleUntil; after it, until longlongRequestUntil.
long Server_WaitForRequestBytes(Server_Connection *pstructConnection, bool boolBegun, long long longlongIdleUntil,
                                long long longlongRequestUntil) {
    for (;;) {
        if (pstructConnection->atomiclongEnd.load() != 0) return D_LONG_SERVER_STOPPING;
        if (!boolBegun && pstructConnection->atomiclonglongIdleSince.load() == D_LONGLONG_SERVER_IDLE_GIVE_WAY) {
            return D_LONG_SERVER_GIVE_WAY;
        }
        long long longlongUntil = boolBegun ? longlongRequestUntil : longlongIdleUntil;
        long long longlongLeft = longlongUntil - Server_SteadyMilliseconds();
        if (longlongLeft <= 0) return boolBegun ? D_LONG_SERVER_SLOW_EXPIRED : D_LONG_SERVER_IDLE_EXPIRED;
        long longSlice = longlongLeft < D_LONG_SERVER_WAIT_SLICE_MILLISECONDS ? static_cast<long>(longlongLeft)
                                                                              : D_LONG_SERVER_WAIT_SLICE_MILLISECONDS;
        long longReady = Platform_SocketWait(pstructConnection->socketClient, D_LONG_PLATFORM_READY_READ, longSlice);
        if (longReady < 0) return D_LONG_SERVER_WAIT_FAILED;
        if (longReady == 0) continue;
        if (boolBegun || Server_TakeTurn(pstructConnection)) return D_LONG_SERVER_RECEIVED;
        return D_LONG_SERVER_GIVE_WAY;
    }
}

// Tells, in the trace and where it is the server's own deadline in the access log, why a wait for a
// request ended the connection.
void Server_TellWaitEnd(const Server_Connection *pstructConnection, long longWait) {
    switch (longWait) {
    case D_LONG_SERVER_GIVE_WAY: LOG_TRACE("接続待ちがあるため、待機中の接続を閉じます"); return;
    case D_LONG_SERVER_STOPPING: LOG_TRACE("サーバ停止のため接続を閉じます"); return;
    case D_LONG_SERVER_IDLE_EXPIRED:
        LOG_TRACE("要求待ちの期限切れのため接続を閉じます");
        Server_LogConnectionEnd(pstructConnection, D_LONG_LOG_ACCESSKIND_IDLE_TIMEOUT, "%ld 秒間要求がありませんでした",
                                D_LONG_SERVER_IDLE_SECONDS);
        return;
    case D_LONG_SERVER_SLOW_EXPIRED:
        LOG_TRACE("要求受信の期限切れのため接続を閉じます");
        Server_LogConnectionEnd(pstructConnection, D_LONG_LOG_ACCESSKIND_SLOW_REQUEST,
                                "%ld 秒以内に要求が揃いませんでした", D_LONG_SERVER_REQUEST_SECONDS);
        return;
    default: Log_TraceSystemFailure(__func__, __LINE__, "poll", Platform_GetLastSocketError()); return;
    }
}

// Receives until one request is complete. 0 when it is, -1 when the connection is to end.
int Server_ReceiveRequest(Server_Connection *pstructConnection, Server_Request *pstructRequest) {
    memset(pstructRequest, 0, sizeof(*pstructRequest));
    long long longlongIdleSince = Server_SteadyMilliseconds();
    pstructConnection->atomiclonglongIdleSince.store(longlongIdleSince);
    long long longlongIdleUntil = longlongIdleSince + D_LONG_SERVER_IDLE_SECONDS * 1000LL;
    long long longlongRequestUntil = 0;
    char charReceive[D_LONG_PROTOCOL_REQUEST_BUFFER];
    for (;;) {
        bool boolBegun = pstructRequest->longReceived > 0;
        long longWait = Server_WaitForRequestBytes(pstructConnection, boolBegun, longlongIdleUntil, longlongRequestUntil);
        if (longWait != D_LONG_SERVER_RECEIVED) {
            Server_TellWaitEnd(pstructConnection, longWait);
            return -1;
        }
        long longReceived = Platform_SocketReceive(pstructConnection->socketClient, charReceive, sizeof(charReceive));
        if (longReceived == D_LONG_PLATFORM_WOULD_BLOCK) continue;
        if (longReceived <= 0) {
            LOG_TRACE("recv エラーまたはクライアント側でのshutdown");
            return -1;
        }
        if (!boolBegun) longlongRequestUntil = Server_SteadyMilliseconds() + D_LONG_SERVER_REQUEST_SECONDS * 1000LL;
        int intAdded = Server_AddRequestBytes(pstructRequest, charReceive, longReceived);
        if (intAdded < 0) return -1;
        if (intAdded > 0) return 0;
    }
}

}  // namespace

long long Server_SteadyMilliseconds(void) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int Server_AddRequestBytes(Server_Request *pstructRequest, const char *pcharBytes, long longLength) {
    if (longLength < 0 || pstructRequest->longReceived + longLength >= D_LONG_PROTOCOL_REQUEST_BUFFER) {
        LOG_TRACEF("recv 受信データ長オーバ(%ld))", pstructRequest->longReceived + longLength);
        return -1;
    }
    memcpy(pstructRequest->charAccumulation + pstructRequest->longReceived, pcharBytes,
           static_cast<size_t>(longLength));
    pstructRequest->longReceived += longLength;
    pstructRequest->charAccumulation[pstructRequest->longReceived] = '\0';
    return Server_RequestComplete(pstructRequest) ? 1 : 0;
}

int Server_TakeSession(const char *pcharPeerAddress, Server_Session *pstructSession) {
    memset(pstructSession, 0, sizeof(*pstructSession));
    snprintf(pstructSession->charPeerAddress, sizeof(pstructSession->charPeerAddress), "%s", pcharPeerAddress);
    if (Platform_GetHostName(pstructSession->charHostName, sizeof(pstructSession->charHostName)) != 0) {
        pstructSession->charHostName[0] = '\0';
    }
    if (Config_CopyCryptPassword(pstructSession->charPassword, sizeof(pstructSession->charPassword)) != 0) {
        LOG_TRACE("Config_CopyCryptPassword 異常終了");
    }
    pstructSession->longAcceptLegacy = Config_GetAcceptLegacyCommands();
    pstructSession->longSealFileContents = Config_GetSealFileContents();
    if (Config_CopySharedFolderList(&pstructSession->pstructSharedFolderList) != 0) {
        LOG_TRACE("Config_CopySharedFolderList 異常終了");
        return -1;
    }
    return 0;
}

void Server_ReleaseSession(Server_Session *pstructSession) {
    Config_ReleaseSharedFolderList(&pstructSession->pstructSharedFolderList);
    memset(pstructSession, 0, sizeof(*pstructSession));
}

int Server_OpenConnection(Platform_Socket socketClient, const char *pcharPeerAddress, Server_Connection *pstructConnection) {
    pstructConnection->socketClient = socketClient;
    pstructConnection->pucharStreamBuffer = nullptr;
    pstructConnection->atomiclonglongIdleSince.store(Server_SteadyMilliseconds());
    pstructConnection->atomiclongEnd.store(0);
    pstructConnection->atomiclongDone.store(0);
    return Server_TakeSession(pcharPeerAddress, &pstructConnection->structSession);
}

void Server_CloseConnection(Server_Connection *pstructConnection) {
    Server_ReleaseSession(&pstructConnection->structSession);
    Platform_FreeAligned(pstructConnection->pucharStreamBuffer);
    pstructConnection->pucharStreamBuffer = nullptr;
}

int Server_SendBytes(Server_Connection *pstructConnection, const unsigned char *pucharBytes, long long longlongLength) {
    long long longlongStallUntil = Server_SteadyMilliseconds() + D_LONG_SERVER_SEND_STALL_SECONDS * 1000LL;
    while (longlongLength > 0) {
        if (pstructConnection->atomiclongEnd.load() != 0) {
            LOG_TRACE("サーバ停止のため送信を中断します");
            return -1;
        }
        long longStep = longlongLength > 0x40000000LL ? 0x40000000L : static_cast<long>(longlongLength);
        long longTaken = Platform_SocketSend(pstructConnection->socketClient, reinterpret_cast<const char *>(pucharBytes),
                                             longStep);
        if (longTaken > 0) {
            pucharBytes += longTaken;
            longlongLength -= longTaken;
            longlongStallUntil = Server_SteadyMilliseconds() + D_LONG_SERVER_SEND_STALL_SECONDS * 1000LL;
            continue;
        }
        if (longTaken != D_LONG_PLATFORM_WOULD_BLOCK) {
            Log_TraceSystemFailure(__func__, __LINE__, "send", Platform_GetLastSocketError());
            return -1;
        }
        long long longlongLeft = longlongStallUntil - Server_SteadyMilliseconds();
        if (longlongLeft <= 0) {
            LOG_TRACE("送信が進まないため接続を閉じます");
            Server_LogConnectionEnd(pstructConnection, D_LONG_LOG_ACCESSKIND_SEND_STALLED, "%ld 秒間送信が進みませんでした",
                                    D_LONG_SERVER_SEND_STALL_SECONDS);
            return -1;
        }
        long longSlice = longlongLeft < D_LONG_SERVER_WAIT_SLICE_MILLISECONDS ? static_cast<long>(longlongLeft)
                                                                              : D_LONG_SERVER_WAIT_SLICE_MILLISECONDS;
        if (Platform_SocketWait(pstructConnection->socketClient, D_LONG_PLATFORM_READY_WRITE, longSlice) < 0) {
            Log_TraceSystemFailure(__func__, __LINE__, "poll", Platform_GetLastSocketError());
            return -1;
        }
    }
    return 0;
}

void Server_ServeConnection(Server_Connection *pstructConnection) {
    LOG_SCOPE_VOID();
    Server_Request structRequest;
    for (;;) {
        if (Server_ReceiveRequest(pstructConnection, &structRequest) != 0) break;
        LOG_TRACEF("受信完了(ヘッダ長=%ld, ボディ長=%ld)", structRequest.longHeaderLength, structRequest.longBodyLength);
        LOG_TRACEF("リクエスト：%s)", structRequest.charAccumulation);

        Server_Answer structAnswer;
        if (Server_CreateAnswer(&pstructConnection->structSession, structRequest.charAccumulation,
                                structRequest.longHeaderLength, structRequest.longBodyLength, &structAnswer) != 0) {
            break;
        }
        int intSent = Server_SendAnswer(pstructConnection, &structAnswer);
        long longResponseKind = structAnswer.longKind;
        Server_ReleaseAnswer(&structAnswer);
        if (intSent != 0) break;
        LOG_TRACE("送受信正常終了");
        if (Server_KeepsConnection(longResponseKind) == 0) break;
    }
    // The peer learns of the end at once; the socket itself is closed by its owner, the accepting thread.
    Platform_SocketShutdown(pstructConnection->socketClient);
    pstructConnection->atomiclonglongIdleSince.store(D_LONGLONG_SERVER_IDLE_BUSY);
    pstructConnection->atomiclongDone.store(1);
}
