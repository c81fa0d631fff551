// The commands: the envelope's route /ftp.cgi (server_command.cpp) and the sealed route /sealed.cgi
// (server_sealed.cpp), with what both share.
#pragma once

#include "config/config.h"
#include "protocol/protocol.h"
#include "server/server_answer.h"
#include "server/server_session.h"

// Carries out a command posted to /ftp.cgi into the body of its answer: the envelope's opening in the
// head, then the listing (enciphered in place) or the file of a "get" (enciphered chunk by chunk). On 0 the caller owns *pstructBody
// (Server_ReleaseAnswer); on -1 it is empty.
int Server_ProcessCommand(const Server_Session *pstructSession, char *pcharRequest, long longHeaderLength,
                          long longBodyLength, Server_Answer *pstructBody);

// Carries out a sealed command posted to /sealed.cgi into the body of its answer (head: the base nonce;
// stream: the status byte and the result, sealed chunk by chunk). -1, and no answer at all, when there is
// no access key or the request does not authenticate; every other outcome is an answer with its status.
// On 0 the caller owns *pstructBody (Server_ReleaseAnswer); on -1 it is empty.
int Server_ProcessSealedCommand(const Server_Session *pstructSession, char *pcharRequest, long longHeaderLength,
                                long longBodyLength, Server_Answer *pstructBody);

// A command line is read by the protocol's grammar (protocol/protocol.h), which gives its two readings
// without touching any file: Protocol_ParseCommandLine with the fault traced. 0, or -1 (traced). Both
// routes read their commands so.
int Server_ReadCommand(const char *pcharLine, long long longlongMaxOffset, Protocol_CommandLine *pstructCommand);
// The reading of a parsed command that is carried out: the long one when the publication test passes it
// and it names a folder (ls) or something other than a folder (get) that exists; else the short one; else
// the long one when it is not published (it then fails as such, whether or not anything is there). A
// ticket's path is taken like a get's. Only
// a published path is looked at on the disk. nullptr (traced) when none fits: the line cannot be read.
const Protocol_CommandReading *Server_ChooseCommandReading(const Protocol_CommandLine *pstructCommand,
                                                           const Config_SharedFolder *pstructSharedFolderList);

// Writes the access-log entry "対象パス = <path>" of the kind (listing or download), cut on a whole
// character if it must be.
void Server_LogTargetPath(const char *pcharPath, long longKind);

// The first step of every "get", envelope or sealed: the download's access-log entry, then the test that
// the path lies in a shared folder (only files inside them are given out). 0 when it does, -1 when not.
int Server_CheckDownloadPath(const char *pcharPath, const Config_SharedFolder *pstructSharedFolderList);
