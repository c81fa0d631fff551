// The one control path of the server, for both hosts (the tray program and the console host): start with
// the settings' check, stop, restart with config.ini read again, and a failure of the current server
// thread taken as a stop, and the words of the server's events. Each host gives only its reaction: how it
// shows the server's state, how it tells the user, and how it hands the server's events over to its own
// thread.
//
// Threads: everything here runs on the host's thread (the one that runs its message loop or terminal
// loop), except the sink that Server_StartServer is given, which runs on the server's threads (the
// accepting thread and the connections' workers) and only hands over.
#pragma once

#include "server/server.h"

// 1 while the server is started, 0 while it is stopped; the tray menu's items follow it.
extern long longServerRunning;

// What a host does; every member is required.
struct MainWindow_ServerHost {
    // On a server's thread: hands a copy of the server's event and the generation it belongs to over to
    // the host's thread, which gives it to MainWindow_ServerEvent. The record is valid only during the call.
    void (*pfnHandOver)(const Server_Event *pstructEvent, long longGeneration);
    // Tells the user (a balloon, a line on the terminal) the words of an event of the kind
    // (D_LONG_SERVER_EVENT_...; FAILED for a failure, also for a start that the settings refuse).
    void (*pfnShowNotice)(long longEvent, const char *pcharTitle, const char *pcharText);
    // Shows the server's state: 1 started, 0 stopped.
    void (*pfnShowState)(long longRunning);
};

// The host's reactions; called once before anything else of this file. The record is copied.
void MainWindow_SetServerHost(const MainWindow_ServerHost *pstructHost);

// Starts the server with the address and port of the settings, unless it runs already (then 0). The
// settings are checked first: values that cannot be listened on are told to the user and nothing starts.
// 0 when the server thread runs (it reports through the host whether it listens), -1 when it does not.
int MainWindow_StartServer(void);
// Stops the server and waits for its thread. Always 0.
int MainWindow_StopServer(void);
// Stops the server, reads config.ini again and starts with what it says. A reload that fails is told to
// the user with the key and value at fault, and the server stays stopped. 0, or -1 when it stays stopped.
int MainWindow_RestartServer(void);

// On the host's thread: an event that the server handed over. Its words are shown; a failure of the
// server thread of the current start brings the server to stopped (a failure of an earlier one that
// comes late changes nothing).
void MainWindow_ServerEvent(const Server_Event *pstructEvent, long longGeneration);
