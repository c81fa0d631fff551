// Download tickets (server_ticket.cpp).
// A ticket lets a browser fetch one published file by a plain GET /f/TICKET/NAME, so that it can save,
// stream and seek the file itself; the sealed command "ticket PATH" hands it out. A ticket is 128 random
// bits written as 22 base64url characters, bound to the file's path, size and last-write time, to the
// address that asked for it and to the access key. It ends D_LONG_SERVER_TICKET_SECONDS after it was
// handed out, when the server starts again, when the access key is made anew, and when the file changes;
// when the table is full, the oldest ticket makes room.
#pragma once

#include <cstddef>

#include "protocol/protocol.h"
#include "server/server_answer.h"
#include "server/server_session.h"

constexpr long D_LONG_SERVER_TICKET_SECONDS = 12 * 60 * 60;
constexpr long D_LONG_SERVER_TICKET_TABLE_SIZE = 1024;
// Characters of a ticket that the access log shows.
constexpr long D_LONG_SERVER_TICKET_LOG_PREFIX = 6;

// The file that a ticket gives.
struct Server_TicketFile {
    char charPath[D_LONG_PROTOCOL_PATH_SIZE];
    long long longlongSize;
    long long longlongLastWriteTicks;
};
// Hands out a ticket for the file to the address, bound to the access key of now: its text (and a NUL)
// into pcharTicket, of at least D_LONG_PROTOCOL_TICKET_TEXT_LENGTH + 1 bytes. 0, or -1 when there is no
// access key or no random bytes. Any thread.
int Server_IssueTicket(const Server_TicketFile *pstructFile, const char *pcharPeerAddress, char *pcharTicket);
// The file of a live ticket that the address was given under the access key of now. 0, or -1 when there
// is no such ticket. Any thread.
int Server_RedeemTicket(const char *pcharTicket, const char *pcharPeerAddress, Server_TicketFile *pstructFile);
// Carries out the sealed command "ticket PATH" of the session: a ticket for the published regular file at
// the path, as the protocol's ticket answer (Protocol_FormatTicketAnswer), into *ppcharText (release with
// free; one uncounted NUL) of *plonglongLength bytes. The answer's sealed status (protocol/protocol.h): OK, TICKETS_OFF when the session seals file contents, or why the file is not given.
unsigned char Server_HandOutTicket(const Server_Session *pstructSession, const char *pcharPath, char **ppcharText,
                                   long long *plonglongLength);
// Ends every ticket; the server's start calls it.
void Server_ForgetTickets(void);

// The answer to GET or HEAD /f/TICKET/NAME: the file of a live ticket (whole, or one byte range), with
// the headers that keep it from running in the page's origin; 404 for a ticket that is not live for the
// session's peer, 410 for a file that changed or went, 416 for a range past its end. The header goes into
// pcharHeader. 0, or -1 when the answer cannot be made at all.
int Server_BuildTicketAnswer(const Server_Session *pstructSession, const char *pcharRequest, long longHeaderLength,
                             char *pcharHeader, size_t sizeHeader, Server_Answer *pstructBody);
