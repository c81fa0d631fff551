// The built-in HTTP server as its hosts (the tray, the console) see it: start, stop, and the events it
// reports. An accepting thread, and each accepted connection served by a worker thread of its own, one
// request at a time (server_connection.h).
#pragma once

#include "platform/platform.h"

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
