// The routes: one complete request of a session turned into its answer (server_router.cpp).
#pragma once

#include "server/server_answer.h"
#include "server/server_session.h"

// Response kinds: they decide whether the connection stays open after the answer.
constexpr long D_LONG_SERVER_RESPONSEKIND_BAD_REQUEST = 0;
constexpr long D_LONG_SERVER_RESPONSEKIND_DOWNLOAD_PAGE = 1;
constexpr long D_LONG_SERVER_RESPONSEKIND_DESCRIPTOR = 2;
constexpr long D_LONG_SERVER_RESPONSEKIND_ARCHIVE = 3;
constexpr long D_LONG_SERVER_RESPONSEKIND_COMMAND = 4;
constexpr long D_LONG_SERVER_RESPONSEKIND_SEALED = 5;
constexpr long D_LONG_SERVER_RESPONSEKIND_WEB_PAGE = 6;
constexpr long D_LONG_SERVER_RESPONSEKIND_WEB_REDIRECT = 7;
// Refusals of the page's and the commands' routes: a Host that names another server (421), a command
// from a page of another site (403).
constexpr long D_LONG_SERVER_RESPONSEKIND_MISDIRECTED = 8;
constexpr long D_LONG_SERVER_RESPONSEKIND_CROSS_SITE = 9;
// A file fetched by its download ticket (GET or HEAD /f/TICKET/NAME), or that ticket's refusal.
constexpr long D_LONG_SERVER_RESPONSEKIND_TICKET_FILE = 10;

// 1 when the connection stays open for a further request after an answer of the kind, 0 when it ends.
int Server_KeepsConnection(long longResponseKind);

// Turns one complete request of the session into its answer: the route decides everything that can
// fail. The request buffer may be changed. On 0 the caller owns *pstructAnswer (Server_ReleaseAnswer); on
// -1 it is empty.
int Server_CreateAnswer(const Server_Session *pstructSession, char *pcharRequest, long longHeaderLength,
                        long longBodyLength, Server_Answer *pstructAnswer);
