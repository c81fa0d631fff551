// The accepting thread: it owns the listening socket and the live connections, takes each waiting
// connection unless a cap refuses it, starts a worker for it, collects the workers that have ended, and
// at the stop ends every connection and waits for every worker.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>

#include "log/log.h"
#include "platform/platform.h"
#include "server/server.h"
#include "server/server_connection.h"
#include "server/server_guard.h"
#include "server/server_publication.h"
#include "server/server_ticket.h"

namespace {

// Places for live connections: those counted against the caps, and as many again for those that were
// chosen to give way and have not ended yet.
constexpr long D_LONG_SERVER_CONNECTION_PLACES = 2 * D_LONG_SERVER_MAX_CONNECTIONS;
// A pause before the next accept when the system is out of descriptors or buffers for the moment.
constexpr long D_LONG_SERVER_ACCEPT_BACKOFF_MILLISECONDS = 100;
// The start's access-log entry.
constexpr size_t D_SIZE_SERVER_LOG_TEXT = 64;

struct Server_Parameters {
    long longIpAddress[4];
    long longPortNumber;
};

Server_Parameters structServerParameters;
// The host's sink; a log that cannot be written tells it from whichever thread wrote.
std::atomic<Server_EventSink> atomicpfnServerEventSink{nullptr};
std::thread threadServer;
std::atomic<long> atomiclongServerStop{0};

// One place of the accepting thread's table of live connections: the connection's record and its worker.
struct Server_Place {
    Server_Connection *pstructConnection;  // nullptr for a free place
    std::thread threadWorker;
};
// The table; the accepting thread alone reads and writes it.
Server_Place structServerPlaces[D_LONG_SERVER_CONNECTION_PLACES];

// A record of the event for the server of the parameters.
Server_Event Server_EventOf(long longKind, const Server_Parameters &structParameters) {
    Server_Event structEvent;
    memset(&structEvent, 0, sizeof(structEvent));
    structEvent.longKind = longKind;
    memcpy(structEvent.longIpAddress, structParameters.longIpAddress, sizeof(structEvent.longIpAddress));
    structEvent.longPortNumber = structParameters.longPortNumber;
    return structEvent;
}

// Why a call failed, as the event tells it: a bind that the user can mend in the settings (another
// program's port, an address that is not this machine's), or another failure of the system.
long Server_FailureOf(const char *pcharCall, unsigned long ulongError) {
    if (strcmp(pcharCall, "bind") != 0) return D_LONG_SERVER_FAILURE_SYSTEM;
    switch (Platform_BindErrorKind(ulongError)) {
    case D_LONG_PLATFORM_BINDERROR_ADDRESS_IN_USE: return D_LONG_SERVER_FAILURE_PORT_IN_USE;
    case D_LONG_PLATFORM_BINDERROR_ADDRESS_NOT_HERE: return D_LONG_SERVER_FAILURE_ADDRESS_NOT_HERE;
    default: return D_LONG_SERVER_FAILURE_SYSTEM;
    }
}

// Tells the host that the server could not start listening: the reason, the call that failed and the
// system's code.
void Server_AnnounceFailure(const Server_Parameters &structParameters, const char *pcharCall, unsigned long ulongError) {
    Server_Event structEvent = Server_EventOf(D_LONG_SERVER_EVENT_FAILED, structParameters);
    structEvent.longFailure = Server_FailureOf(pcharCall, ulongError);
    snprintf(structEvent.charFailedCall, sizeof(structEvent.charFailedCall), "%s", pcharCall);
    structEvent.ulongSystemError = ulongError;
    Server_ReportEvent(&structEvent);
}

// Writes the start to the access log ("IP:a.b.c.d , port:n") and tells the host.
void Server_AnnounceStart(const Server_Parameters &structParameters) {
    char charAddress[D_LONG_PLATFORM_ADDRESS_TEXT_SIZE];
    Platform_FormatAddress(structParameters.longIpAddress, charAddress, sizeof(charAddress));
    char charText[D_SIZE_SERVER_LOG_TEXT];
    snprintf(charText, sizeof(charText), "IP:%s , port:%ld", charAddress, structParameters.longPortNumber);
    Log_OutputAccessLog(charText, D_LONG_LOG_ACCESSKIND_SERVER_START);
    Server_Event structEvent = Server_EventOf(D_LONG_SERVER_EVENT_STARTED, structParameters);
    Server_ReportEvent(&structEvent);
}

void Server_AnnounceStop(const Server_Parameters &structParameters) {
    Log_OutputAccessLog("", D_LONG_LOG_ACCESSKIND_SERVER_STOP);
    Server_Event structEvent = Server_EventOf(D_LONG_SERVER_EVENT_STOPPED, structParameters);
    Server_ReportEvent(&structEvent);
}

// Tells the host, once, that a log cannot be written; serving goes on without it. It calls the sink
// itself: a trace entry here would fail again.
void Server_NoticeLogFailure(const char *pcharPath) {
    Server_EventSink pfnSink = atomicpfnServerEventSink.load();
    if (pfnSink == nullptr) return;
    Server_Event structEvent;
    memset(&structEvent, 0, sizeof(structEvent));
    structEvent.longKind = D_LONG_SERVER_EVENT_LOG_FAILED;
    snprintf(structEvent.charPath, sizeof(structEvent.charPath), "%s", pcharPath);
    pfnSink(&structEvent);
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
    char charAddress[D_LONG_PLATFORM_OCTETS_TEXT_SIZE];
    Platform_FormatAddress(structParameters.longIpAddress, charAddress, sizeof(charAddress));
    const char *pcharFailedCall = nullptr;
    if (Platform_SocketBind(socketListen, charAddress, structParameters.longPortNumber) != 0) {
        pcharFailedCall = "bind";
    } else if (Platform_SocketListen(socketListen) != 0) {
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

// Waits for the worker of the place, then closes its socket and gives back its record.
void Server_EndPlace(Server_Place *pstructPlace) {
    pstructPlace->threadWorker.join();
    Server_Connection *pstructConnection = pstructPlace->pstructConnection;
    Platform_SocketShutdown(pstructConnection->socketClient);
    Platform_SocketClose(pstructConnection->socketClient);
    Server_CloseConnection(pstructConnection);
    delete pstructConnection;
    pstructPlace->pstructConnection = nullptr;
}

// Collects the workers that have ended.
void Server_CollectEnded(void) {
    for (Server_Place &structPlace : structServerPlaces) {
        if (structPlace.pstructConnection != nullptr && structPlace.pstructConnection->atomiclongDone.load() != 0) {
            Server_EndPlace(&structPlace);
        }
    }
}

// Ends every connection and waits for every worker: each one's wait ends within its slice, and a
// shutdown of its socket wakes it at once where the system allows.
void Server_EndAll(void) {
    for (Server_Place &structPlace : structServerPlaces) {
        if (structPlace.pstructConnection == nullptr) continue;
        structPlace.pstructConnection->atomiclongEnd.store(1);
        Platform_SocketShutdown(structPlace.pstructConnection->socketClient);
    }
    for (Server_Place &structPlace : structServerPlaces) {
        if (structPlace.pstructConnection != nullptr) Server_EndPlace(&structPlace);
    }
}

// Makes room for a connection beyond a cap: the connection that has idled longest, at least its grace,
// (of the peer when pcharPeer is not nullptr) is told to give way, and no longer counts. One whose
// request has arrived but is not read yet (its worker is slow to wake) has begun and does not give way.
// True when one did.
bool Server_MakeRoom(const char *pcharPeer) {
    long long longlongNow = Server_SteadyMilliseconds();
    for (;;) {
        Server_Connection *pstructOldest = nullptr;
        long long longlongOldest = 0;
        for (Server_Place &structPlace : structServerPlaces) {
            Server_Connection *pstructConnection = structPlace.pstructConnection;
            if (pstructConnection == nullptr) continue;
            if (pcharPeer != nullptr && strcmp(pstructConnection->structSession.charPeerAddress, pcharPeer) != 0) continue;
            long long longlongSince = pstructConnection->atomiclonglongIdleSince.load();
            if (longlongSince < 0 || longlongNow - longlongSince < D_LONG_SERVER_IDLE_GRACE_MILLISECONDS ||
                Platform_SocketWait(pstructConnection->socketClient, D_LONG_PLATFORM_READY_READ, 0) != 0) {
                continue;
            }
            if (pstructOldest == nullptr || longlongSince < longlongOldest) {
                pstructOldest = pstructConnection;
                longlongOldest = longlongSince;
            }
        }
        if (pstructOldest == nullptr) return false;
        // The connection may have begun a request since it was looked at; then another is looked for.
        if (pstructOldest->atomiclonglongIdleSince.compare_exchange_strong(longlongOldest,
                                                                          D_LONGLONG_SERVER_IDLE_GIVE_WAY)) {
            Platform_SocketShutdown(pstructOldest->socketClient);
            return true;
        }
    }
}

// Whether a connection from the peer may be served now: within both caps, or after an idle one gave
// way. Connections that give way or have ended do not count.
bool Server_AdmitConnection(const char *pcharPeer) {
    long longAll = 0;
    long longOfPeer = 0;
    long longFree = 0;
    for (Server_Place &structPlace : structServerPlaces) {
        Server_Connection *pstructConnection = structPlace.pstructConnection;
        if (pstructConnection == nullptr) {
            ++longFree;
            continue;
        }
        if (pstructConnection->atomiclongDone.load() != 0 ||
            pstructConnection->atomiclonglongIdleSince.load() == D_LONGLONG_SERVER_IDLE_GIVE_WAY) {
            continue;
        }
        ++longAll;
        if (strcmp(pstructConnection->structSession.charPeerAddress, pcharPeer) == 0) ++longOfPeer;
    }
    if (longFree == 0) return false;
    if (longOfPeer >= D_LONG_SERVER_MAX_CONNECTIONS_PER_PEER && !Server_MakeRoom(pcharPeer)) return false;
    if (longAll >= D_LONG_SERVER_MAX_CONNECTIONS && longOfPeer < D_LONG_SERVER_MAX_CONNECTIONS_PER_PEER &&
        !Server_MakeRoom(nullptr)) {
        return false;
    }
    return true;
}

// Starts a worker for the accepted socket in a free place. -1 (the socket is the caller's to close) when
// it cannot be readied or no thread can be made.
int Server_StartWorker(Platform_Socket socketClient, const char *pcharPeer) {
    Server_Place *pstructPlace = nullptr;
    for (Server_Place &structPlace : structServerPlaces) {
        if (structPlace.pstructConnection == nullptr) {
            pstructPlace = &structPlace;
            break;
        }
    }
    if (pstructPlace == nullptr) return -1;
    if (Platform_SocketPrepareServed(socketClient) != 0) {
        Log_TraceSystemFailure(__func__, __LINE__, "ioctlsocket", Platform_GetLastSocketError());
        return -1;
    }
    Server_Connection *pstructConnection = new (std::nothrow) Server_Connection;
    if (pstructConnection == nullptr || Server_OpenConnection(socketClient, pcharPeer, pstructConnection) != 0) {
        LOG_TRACE("接続の準備に失敗しました");
        if (pstructConnection != nullptr) Server_CloseConnection(pstructConnection);
        delete pstructConnection;
        return -1;
    }
    try {
        pstructPlace->threadWorker = std::thread(Server_ServeConnection, pstructConnection);
    } catch (const std::system_error &errorThread) {
        LOG_TRACEF("std::thread 異常終了 (%s)", errorThread.what());
        Server_CloseConnection(pstructConnection);
        delete pstructConnection;
        return -1;
    }
    pstructPlace->pstructConnection = pstructConnection;
    return 0;
}

// Takes one waiting connection and starts its worker, or closes it at once when its address is locked
// out or a cap refuses it. -1 only when the listening socket itself has failed; a failure of the one
// connection drops it.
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
    if (!Server_AdmitConnection(charPeer)) {
        LOG_TRACEF("同時接続の上限のため、接続元(%s)の接続を読まずに閉じます", charPeer);
        Server_RecordOverCap(charPeer);
        Platform_SocketClose(socketClient);
        return 0;
    }
    if (Server_StartWorker(socketClient, charPeer) != 0) Platform_SocketClose(socketClient);
    return 0;
}

// Waits for connections and starts their workers until the stop flag is set or the listening socket
// fails; each slice also collects the workers that have ended.
void Server_AcceptLoop(Platform_Socket socketListen) {
    while (atomiclongServerStop.load() == 0) {
        long longReady = Platform_SocketWait(socketListen, D_LONG_PLATFORM_READY_READ, D_LONG_SERVER_WAIT_SLICE_MILLISECONDS);
        if (longReady < 0) {
            Log_TraceSystemFailure(__func__, __LINE__, "select", Platform_GetLastSocketError());
            return;
        }
        Server_CollectEnded();
        if (longReady > 0 && atomiclongServerStop.load() == 0 && Server_AcceptConnection(socketListen) != 0) return;
    }
}

int Server_AcceptThread(Server_Parameters structParameters) {
    int intResult = -1;
    LOG_SCOPE(intResult);
    long longStartup = 0;
    if (Platform_SocketStartup(&longStartup) != 0) {
        LOG_TRACE_FAILED_CALL(D_PCHAR_PLATFORM_SOCKET_STARTUP_CALL, static_cast<unsigned long>(longStartup));
        Server_AnnounceFailure(structParameters, D_PCHAR_PLATFORM_SOCKET_STARTUP_CALL,
                               static_cast<unsigned long>(longStartup));
        return intResult;
    }
    const char *pcharFailedCall = nullptr;
    unsigned long ulongError = 0;
    Platform_Socket socketListen = Server_OpenListener(structParameters, &pcharFailedCall, &ulongError);
    if (socketListen == D_SOCKET_PLATFORM_INVALID) {
        Log_TraceSystemFailure(__func__, __LINE__, pcharFailedCall, ulongError);
        Server_AnnounceFailure(structParameters, pcharFailedCall, ulongError);
        Platform_SocketCleanup();
        return intResult;
    }
    Server_AnnounceStart(structParameters);

    Server_AcceptLoop(socketListen);

    Platform_SocketClose(socketListen);
    Server_EndAll();
    Server_FlushRefusalCounts();
    if (Platform_SocketCleanup() != 0) {
        LOG_TRACE_FAILED_CALL("Platform_SocketCleanup", Platform_GetLastSocketError());
    }
    Server_AnnounceStop(structParameters);
    intResult = 0;
    return intResult;
}

}  // namespace

int Server_StartServer(const long plongIpAddress[4], Server_EventSink pfnEventSink, long longPortNumber) {
    int intResult = -1;
    LOG_SCOPE(intResult);
    if (threadServer.joinable()) {
        LOG_TRACE("サーバスレッド起動済み");
        return intResult;
    }
    for (int intIndex = 0; intIndex < 4; ++intIndex) structServerParameters.longIpAddress[intIndex] = plongIpAddress[intIndex];
    structServerParameters.longPortNumber = longPortNumber;
    atomicpfnServerEventSink.store(pfnEventSink);
    Server_ForgetRealFolders();
    Server_ForgetTickets();
    Log_SetFailureNotice(Server_NoticeLogFailure);
    atomiclongServerStop.store(0);
    try {
        threadServer = std::thread(Server_AcceptThread, structServerParameters);
    } catch (const std::system_error &errorThread) {
        LOG_TRACEF("std::thread 異常終了 (%s)", errorThread.what());
        return intResult;
    }
    intResult = 0;
    return intResult;
}

int Server_StopServer(void) {
    int intResult = -1;
    LOG_SCOPE(intResult);
    if (!threadServer.joinable()) {
        LOG_TRACE("サーバスレッドなし");
        intResult = 0;
        return intResult;
    }
    atomiclongServerStop.store(1);
    threadServer.join();
    intResult = 0;
    return intResult;
}

int Server_ReportEvent(const Server_Event *pstructEvent) {
    int intResult = -1;
    LOG_SCOPE(intResult);
    Server_EventSink pfnSink = atomicpfnServerEventSink.load();
    if (pfnSink == nullptr) {
        return intResult;
    }
    pfnSink(pstructEvent);
    intResult = 0;
    return intResult;
}
