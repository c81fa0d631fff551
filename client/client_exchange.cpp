// sorvane-client: the exchange with a server, whatever the command's protocol: the connection, the
// answer's header, its body's bytes as they come, and the payload through the reader that the protocol's
// half of the client attached.
#include <cstring>

#include "client/client_exchange.h"

namespace {

// The longest answer header that is taken, in bytes; the rest of the buffer takes what follows it.
constexpr long D_LONG_CLIENT_ANSWER_HEADER_MAX = 4078;
// Waits for the server and receives into the buffer: bytes received, 0 when it closed, -1 on an error
// or after D_LONG_CLIENT_RECEIVE_WAIT_SECONDS of silence.
long Client_Receive(Platform_Socket socketServer, unsigned char *pucharBuffer, long longSize) {
    // The wait comes before each receive so that a server that falls silent ends the exchange
    // after D_LONG_CLIENT_RECEIVE_WAIT_SECONDS (300 s, passed as 300000 ms) instead of blocking.
    // Any outcome of the wait other than readable, a timeout or an error, gives -1.
    if (Platform_SocketWait(socketServer, D_LONG_PLATFORM_READY_READ, D_LONG_CLIENT_RECEIVE_WAIT_SECONDS * 1000) !=
        D_LONG_PLATFORM_READY_READ) {
        return -1;
    }
    // Once the socket is readable, a closed connection comes back as 0, which callers tell apart
    // from -1.
    return Platform_SocketReceive(socketServer, reinterpret_cast<char *>(pucharBuffer), longSize);
}


// The first position from longIndex on, before longEnd, that is not a blank or a TAB.
long Client_SkipBlanks(const char *pcharBytes, long longIndex, long longEnd) {
    while (longIndex < longEnd && (pcharBytes[longIndex] == ' ' || pcharBytes[longIndex] == '\t')) ++longIndex;
    // Gives longEnd when only blanks remain, so a value that is all blanks leaves nothing to read.
    return longIndex;
}

}  // namespace

long Client_FindHeaderEnd(const char *pcharBytes, long longLength) {
    for (long longIndex = 0; longIndex + 4 <= longLength; ++longIndex) {
        if (memcmp(pcharBytes + longIndex, "\r\n\r\n", 4) == 0) return longIndex + 4;
    }
    return -1;
}

int Client_ParseAnswerHeader(const char *pcharBytes, long longHeaderLength, Client_AnswerHeader *pstructHeader) {
    // "HTTP/1.x NNN", then a blank or the end of the line.
    if (longHeaderLength < 12 || memcmp(pcharBytes, "HTTP/1.", 7) != 0 || pcharBytes[7] < '0' || pcharBytes[7] > '9' ||
        pcharBytes[8] != ' ') {
        return -1;
    }
    // The three digits build the status one at a time: "404" gives 4, then 40, then 404.
    long longStatus = 0;
    for (long longIndex = 9; longIndex < 12; ++longIndex) {
        if (pcharBytes[longIndex] < '0' || pcharBytes[longIndex] > '9') return -1;
        longStatus = longStatus * 10 + (pcharBytes[longIndex] - '0');
    }
    if (pcharBytes[12] != ' ' && pcharBytes[12] != '\r') return -1;

    // Stays -1 when no line carries Content-Length, so a caller's minimum can refuse an answer
    // without a length.
    long long longlongContentLength = -1;
    static const char charName[] = "content-length:";
    const long longNameLength = static_cast<long>(sizeof(charName) - 1);
    long longLineStart = 0;
    // Each line runs up to its CR LF. The status line is scanned too but cannot match the name.
    // The blank line that ends the header is read as an empty line, and after it longLineStart
    // reaches longHeaderLength.
    while (longLineStart < longHeaderLength) {
        long longLineEnd = longLineStart;
        while (longLineEnd + 1 < longHeaderLength &&
               !(pcharBytes[longLineEnd] == '\r' && pcharBytes[longLineEnd + 1] == '\n')) {
            ++longLineEnd;
        }
        // A line with no CR LF before the header's end stops the scan.
        if (longLineEnd + 1 >= longHeaderLength) break;
        // The name is matched by folding only A–Z to lower case, so "Content-Length:" and
        // "CONTENT-LENGTH:" both match. A line shorter than the name cannot match.
        bool boolMatch = longLineEnd - longLineStart >= longNameLength;
        for (long longIndex = 0; boolMatch && longIndex < longNameLength; ++longIndex) {
            char charByte = pcharBytes[longLineStart + longIndex];
            if (charByte >= 'A' && charByte <= 'Z') charByte = static_cast<char>(charByte - 'A' + 'a');
            boolMatch = charByte == charName[longIndex];
        }
        if (boolMatch) {
            long longIndex = longLineStart + longNameLength;
            longIndex = Client_SkipBlanks(pcharBytes, longIndex, longLineEnd);
            long long longlongValue = 0;
            long longDigits = 0;
            while (longIndex < longLineEnd && pcharBytes[longIndex] >= '0' && pcharBytes[longIndex] <= '9') {
                longlongValue = longlongValue * 10 + (pcharBytes[longIndex] - '0');
                // A value above D_LONGLONG_CLIENT_CONTENT_MAX is refused as soon as a digit takes
                // it past the limit.
                if (longlongValue > D_LONGLONG_CLIENT_CONTENT_MAX) return -1;
                ++longIndex;
                ++longDigits;
            }
            longIndex = Client_SkipBlanks(pcharBytes, longIndex, longLineEnd);
            // At least one digit is required, and only blanks may follow it: "12 " is taken, while
            // "12x" and an empty value are refused.
            if (longDigits == 0 || longIndex != longLineEnd) return -1;
            // Repeated Content-Length lines must agree: two lines of "5" are taken, while "5" and
            // "6" make the header malformed.
            if (longlongContentLength != -1 && longlongContentLength != longlongValue) return -1;
            longlongContentLength = longlongValue;
        }
        longLineStart = longLineEnd + 2;
    }
    pstructHeader->longHeaderLength = longHeaderLength;
    pstructHeader->longStatus = longStatus;
    pstructHeader->longlongContentLength = longlongContentLength;
    return 0;
}

// Ends the exchange (reader released, socket closed) and sets the outcome. It returns -1 so that
// every failure path can return its result directly.
int Client_FailExchange(Client_Exchange *pstructExchange, long *plongOutcome, long longOutcome) {
    Client_EndExchange(pstructExchange);
    *plongOutcome = longOutcome;
    return -1;
}

// Zeroing comes first and the socket is marked invalid, so that Client_FailExchange on any later
// path closes only a socket that was opened. A Content-Length below longlongMinimum, including a
// missing one (-1), is refused as BAD_ANSWER.
int Client_ReceiveAnswerHeader(const char *pcharHost, long longPort, const char *pcharRequest, long longRequestLength,
                               long long longlongMinimum, Client_Exchange *pstructExchange,
                               long long *plonglongContentLength, long *plongOutcome) {
    memset(pstructExchange, 0, sizeof(*pstructExchange));
    pstructExchange->socketServer = D_SOCKET_PLATFORM_INVALID;
    pstructExchange->longSealedStatus = -1;
    if (Platform_SocketConnect(pcharHost, longPort, &pstructExchange->socketServer) != 0) {
        // The system error is saved at once, before closing or anything else can replace it.
        pstructExchange->ulongSystemError = Platform_GetLastSocketError();
        pstructExchange->socketServer = D_SOCKET_PLATFORM_INVALID;
        return Client_FailExchange(pstructExchange, plongOutcome, D_LONG_CLIENT_EXIT_UNREACHABLE);
    }
    // A send may take only part of the request, so the loop continues from longSent until every
    // byte is out.
    for (long longSent = 0; longSent < longRequestLength;) {
        long longResult =
            Platform_SocketSend(pstructExchange->socketServer, pcharRequest + longSent, longRequestLength - longSent);
        // A server that closes before it has the whole command has refused it.
        if (longResult <= 0) return Client_FailExchange(pstructExchange, plongOutcome, D_LONG_CLIENT_EXIT_REFUSED);
        longSent += longResult;
    }

    // The header; what came in after it stays in the buffer.
    unsigned char *pucharBuffer = pstructExchange->ucharBuffer;
    static_assert(D_LONG_CLIENT_ANSWER_HEADER_MAX < sizeof(pstructExchange->ucharBuffer), "the buffer holds a header");
    long longReceived = 0;
    long longHeaderLength = -1;
    while (longHeaderLength < 0) {
        // A header that has not ended within D_LONG_CLIENT_ANSWER_HEADER_MAX bytes is refused.
        // This keeps room in the 4096-byte buffer for what follows it.
        if (longReceived >= D_LONG_CLIENT_ANSWER_HEADER_MAX) {
            return Client_FailExchange(pstructExchange, plongOutcome, D_LONG_CLIENT_EXIT_BAD_ANSWER);
        }
        long longResult = Client_Receive(pstructExchange->socketServer, pucharBuffer + longReceived,
                                         D_LONG_CLIENT_ANSWER_HEADER_MAX - longReceived);
        if (longResult <= 0) {
            // Closed without a byte: the server's way of refusing a command.
            return Client_FailExchange(pstructExchange, plongOutcome,
                                       longReceived == 0 ? D_LONG_CLIENT_EXIT_REFUSED : D_LONG_CLIENT_EXIT_BAD_ANSWER);
        }
        longReceived += longResult;
        // The search runs again over everything received so far, because the blank line may
        // straddle two receives.
        longHeaderLength = Client_FindHeaderEnd(reinterpret_cast<const char *>(pucharBuffer), longReceived);
    }
    Client_AnswerHeader structHeader;
    if (Client_ParseAnswerHeader(reinterpret_cast<const char *>(pucharBuffer), longHeaderLength, &structHeader) != 0) {
        return Client_FailExchange(pstructExchange, plongOutcome, D_LONG_CLIENT_EXIT_BAD_ANSWER);
    }
    pstructExchange->longStatus = structHeader.longStatus;
    // Only status 200 starts a payload. Any other status is BAD_ANSWER, with the status kept in
    // longStatus for the caller.
    if (structHeader.longStatus != 200 || structHeader.longlongContentLength < longlongMinimum) {
        return Client_FailExchange(pstructExchange, plongOutcome, D_LONG_CLIENT_EXIT_BAD_ANSWER);
    }
    // Body bytes that arrived with the header lie between longBufferStart and longBufferEnd. The
    // readers below hand these out before touching the socket.
    pstructExchange->longBufferStart = longHeaderLength;
    pstructExchange->longBufferEnd = longReceived;
    *plonglongContentLength = structHeader.longlongContentLength;
    return 0;
}

// Drains the buffered bytes first, then receives until exactly longLength bytes are in. For
// example, 10 buffered bytes and a request for 18 copy 10, then receive 8. A close, an error or
// silence gives -1, and the bytes already taken stay consumed.
int Client_ReceiveExactly(Client_Exchange *pstructExchange, unsigned char *pucharBytes, long longLength) {
    long longDone = 0;
    long longPending = pstructExchange->longBufferEnd - pstructExchange->longBufferStart;
    if (longPending > 0) {
        longDone = longPending < longLength ? longPending : longLength;
        memcpy(pucharBytes, pstructExchange->ucharBuffer + pstructExchange->longBufferStart, static_cast<size_t>(longDone));
        pstructExchange->longBufferStart += longDone;
    }
    while (longDone < longLength) {
        long longGot = Client_Receive(pstructExchange->socketServer, pucharBytes + longDone, longLength - longDone);
        if (longGot <= 0) return -1;
        longDone += longGot;
    }
    return 0;
}

// Takes from only one source per call: the buffered bytes, else a single receive. A closed
// connection counts as -1 because the caller asks only while payload bytes are still due.
long Client_ReceiveSome(Client_Exchange *pstructExchange, unsigned char *pucharBytes, long longLength) {
    long longPending = pstructExchange->longBufferEnd - pstructExchange->longBufferStart;
    if (longPending > 0) {
        long longGot = longPending < longLength ? longPending : longLength;
        memcpy(pucharBytes, pstructExchange->ucharBuffer + pstructExchange->longBufferStart, static_cast<size_t>(longGot));
        pstructExchange->longBufferStart += longGot;
        return longGot;
    }
    long longGot = Client_Receive(pstructExchange->socketServer, pucharBytes, longLength);
    return longGot > 0 ? longGot : -1;
}

// From here, Client_ReceivePayload reads through this reader and Client_EndExchange calls its
// pfnRelease.
void Client_AttachReader(Client_Exchange *pstructExchange, const Client_PayloadReader *pstructReader,
                         void *pvoidState) {
    pstructExchange->pstructReader = pstructReader;
    pstructExchange->pvoidReaderState = pvoidState;
}

// The request is capped to what the payload still owes: with a length of 100, 90 received and
// longSize 4096, only 10 bytes are asked for. A complete payload, or no reader, gives 0.
long Client_ReceivePayload(Client_Exchange *pstructExchange, unsigned char *pucharBuffer, long longSize) {
    long long longlongRemaining = pstructExchange->longlongPayloadLength - pstructExchange->longlongPayloadReceived;
    if (longlongRemaining <= 0 || pstructExchange->pstructReader == nullptr) return 0;
    long longWanted = longSize < longlongRemaining ? longSize : static_cast<long>(longlongRemaining);
    long longGot = pstructExchange->pstructReader->pfnReceive(pstructExchange, pucharBuffer, longWanted);
    // A reader's 0 is treated like its -1, because bytes were still due.
    if (longGot <= 0) return -1;
    pstructExchange->longlongPayloadReceived += longGot;
    return longGot;
}

// The reader is released before the socket closes, and the cleared fields make a second call do
// nothing.
void Client_EndExchange(Client_Exchange *pstructExchange) {
    if (pstructExchange->pstructReader != nullptr) pstructExchange->pstructReader->pfnRelease(pstructExchange);
    pstructExchange->pstructReader = nullptr;
    pstructExchange->pvoidReaderState = nullptr;
    if (pstructExchange->socketServer != D_SOCKET_PLATFORM_INVALID) {
        Platform_SocketClose(pstructExchange->socketServer);
        pstructExchange->socketServer = D_SOCKET_PLATFORM_INVALID;
    }
}
