// sorvane-client's exchange layer inside the library: a connection, the answer's header, and the bytes
// of its body, for the readers of the two kinds of commands (the envelope in client.cpp, sealed commands
// in client_sealed.cpp), which name their protocol; this layer names none.
#pragma once

#include "client/client.h"

// Ends the exchange and gives the outcome: always -1.
int Client_FailExchange(Client_Exchange *pstructExchange, long *plongOutcome, long longOutcome);
// Connects, sends the request and receives the answer's header, which must be a 200 with a length of at
// least longlongMinimum; the bytes after the header stay in the exchange's buffer. 0, or -1 with the
// outcome (UNREACHABLE, REFUSED or BAD_ANSWER) and the connection closed.
int Client_ReceiveAnswerHeader(const char *pcharHost, long longPort, const char *pcharRequest, long longRequestLength,
                               long long longlongMinimum, Client_Exchange *pstructExchange,
                               long long *plonglongContentLength, long *plongOutcome);
// Receives exactly longLength bytes of the answer: first what the buffer holds. 0, or -1.
int Client_ReceiveExactly(Client_Exchange *pstructExchange, unsigned char *pucharBytes, long longLength);
// Receives up to longLength bytes of the answer: what the buffer holds, else one receive. The bytes
// given, or -1 when the connection closed, broke or fell silent.
long Client_ReceiveSome(Client_Exchange *pstructExchange, unsigned char *pucharBytes, long longLength);
// Hands the answer's payload to a reader with its state (released with the exchange).
void Client_AttachReader(Client_Exchange *pstructExchange, const Client_PayloadReader *pstructReader,
                         void *pvoidState);
