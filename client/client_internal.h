// What the client's two halves (the envelope in client.cpp, sealed commands in client_sealed.cpp) share
// inside the library.
#pragma once

#include "client/client.h"

// Waits for the server and receives into the buffer: bytes received, 0 when it closed, -1 on an error
// or after D_LONG_CLIENT_RECEIVE_WAIT_SECONDS of silence.
long Client_Receive(Platform_Socket socketServer, unsigned char *pucharBuffer, long longSize);
// Ends the exchange and gives the outcome: always -1.
int Client_FailExchange(Client_Exchange *pstructExchange, long *plongOutcome, long longOutcome);
// Connects, sends the request and receives the answer's header, which must be a 200 with a length of at
// least longlongMinimum; the bytes after the header stay in the exchange's buffer. 0, or -1 with the
// outcome and the connection closed.
int Client_ReceiveAnswerHeader(const char *pcharHost, long longPort, const char *pcharRequest, long longRequestLength,
                               long long longlongMinimum, Client_Exchange *pstructExchange,
                               long long *plonglongContentLength, long *plongOutcome);
// Receives exactly longLength bytes of the answer: first what the buffer holds. 0, or -1.
int Client_ReceiveExactly(Client_Exchange *pstructExchange, unsigned char *pucharBytes, long longLength);

// The sealed half of Client_ReceivePayload and Client_EndExchange.
long Client_ReceiveSealedPayload(Client_Exchange *pstructExchange, unsigned char *pucharBuffer, long longSize);
void Client_ReleaseSealedReader(Client_Exchange *pstructExchange);
