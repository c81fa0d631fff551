// Connections and the server's threads: the accepting thread (server_thread.cpp) and the worker that
// serves one connection (server_connection.cpp).
#pragma once

#include <atomic>

#include "platform/platform.h"
#include "server/server.h"
#include "server/server_session.h"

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

// Hands an event to the host's sink. 0, or -1 when there is no sink.
int Server_ReportEvent(const Server_Event *pstructEvent);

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
