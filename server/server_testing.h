// Entry points for the tests and the fuzz targets only; the server itself calls none of them: answers
// gathered into one buffer, and the guard's and the tickets' clocks.
#pragma once

#include "server/server_answer.h"
#include "server/server_session.h"

// Copies the whole answer into one new buffer of longlongLength bytes and one uncounted zero byte, by
// the same chunks as Server_SendAnswer. On 0 the caller owns *ppucharWhole (release with free). -1 when
// it cannot be allocated, does not fit the wire's signed 32 bits, or the stream breaks off.
int Server_GatherAnswer(Server_Answer *pstructAnswer, unsigned char **ppucharWhole, long *plongLength);

// Server_CreateAnswer gathered into one buffer. The request buffer may be changed. On 0 the caller owns
// *ppcharResponse (release with free).
int Server_CreateResponse(const Server_Session *pstructSession, char *pcharRequest, long longHeaderLength,
                          long longBodyLength, char **ppcharResponse, long *plongResponseLength,
                          long *plongResponseKind);

// Server_ProcessCommand gathered into one envelope. On 0 the caller owns *ppucharBody (release with free).
int Server_PostProcess(const Server_Session *pstructSession, char *pcharRequest, long longHeaderLength,
                       long longBodyLength, unsigned char **ppucharBody, long *plongBodyLength);

// The guard's clock in whole seconds (a steady clock), and forgetting every address; for tests.
typedef long long (*Server_GuardClockFunction)(void);
void Server_SetGuardClock(Server_GuardClockFunction pfnClock);
void Server_ResetGuard(void);
// The tickets' clock in whole seconds (a steady clock); for tests.
void Server_SetTicketClock(Server_GuardClockFunction pfnClock);
