// What a connection is served with: the settings of the moment it was accepted (server_connection.cpp).
#pragma once

#include "config/config.h"
#include "platform/platform.h"
#include "server/server_request.h"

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
