// Request assembly and the router: the input arrives in pieces (the first byte sets their size), is
// assembled as a connection assembles it, and a complete request is answered and the answer
// gathered as it would be sent. Nothing may crash, leak or overrun; an answer has a header.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz_fixture.h"
#include "protocol/protocol.h"
#include "server/server_answer.h"
#include "server/server_request.h"
#include "server/server_router.h"
#include "server/server_testing.h"
#include "tests/unit/test_session.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pucharData, size_t sizeData) {
    Fuzz_Setup();
    if (sizeData == 0) return 0;
    size_t sizePiece = pucharData[0] == 0 ? sizeData : pucharData[0];
    Server_Request structRequest;
    memset(&structRequest, 0, sizeof(structRequest));
    int intAdded = 0;
    for (size_t sizeAt = 1; sizeAt < sizeData && intAdded == 0; sizeAt += sizePiece) {
        size_t sizeTake = sizeData - sizeAt < sizePiece ? sizeData - sizeAt : sizePiece;
        intAdded = Server_AddRequestBytes(&structRequest, reinterpret_cast<const char *>(pucharData + sizeAt),
                                          static_cast<long>(sizeTake));
    }
    if (intAdded != 1) return 0;
    FUZZ_ASSERT(structRequest.longReceived < D_LONG_PROTOCOL_REQUEST_BUFFER);
    FUZZ_ASSERT(structRequest.longHeaderLength >= 4 && structRequest.longHeaderLength <= structRequest.longReceived);

    Server_Answer structAnswer;
    memset(&structAnswer, 0, sizeof(structAnswer));
    if (Server_CreateAnswer(Test_Session().Get(), structRequest.charAccumulation, structRequest.longHeaderLength,
                            structRequest.longBodyLength, &structAnswer) != 0) {
        return 0;
    }
    unsigned char *pucharWhole = nullptr;
    long longWhole = 0;
    if (Server_GatherAnswer(&structAnswer, &pucharWhole, &longWhole) == 0) {
        FUZZ_ASSERT(longWhole >= 9 && memcmp(pucharWhole, "HTTP/1.1 ", 9) == 0);
        free(pucharWhole);
    }
    Server_ReleaseAnswer(&structAnswer);
    return 0;
}
