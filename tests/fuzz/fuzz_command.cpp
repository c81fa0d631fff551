// Command processing: the input is a command's payload, enciphered with the password as a peer would
// (or, when the first byte is odd, taken as the envelope itself), posted to /ftp.cgi over the small
// published tree. An answer must decipher with the password; nothing outside the tree is read.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "crypt/crypt.h"
#include "fuzz_fixture.h"
#include "protocol/protocol.h"
#include "server/server_answer.h"
#include "server/server_router.h"
#include "server/server_testing.h"
#include "tests/unit/test_session.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pucharData, size_t sizeData) {
    Fuzz_Setup();
    if (sizeData == 0 || sizeData > static_cast<size_t>(D_LONG_PROTOCOL_REQUEST_BUFFER)) return 0;
    const unsigned char *pucharBody = pucharData + 1;
    long longBody = static_cast<long>(sizeData - 1);
    unsigned char *pucharEnvelope = nullptr;
    if ((pucharData[0] & 1) == 0) {
        const unsigned char ucharSessionKey[D_LONG_CRYPT_SESSIONKEY_LENGTH] = {1, 2, 3, 4, 5, 6, 7, 8,
                                                                               9, 10, 11, 12, 13, 14, 15, 16};
        if (Crypt_EncryptWithSessionKey(pucharBody, longBody, D_CHARS_FUZZ_PASSWORD, ucharSessionKey, &pucharEnvelope,
                                         &longBody) != 0) {
            return 0;
        }
        pucharBody = pucharEnvelope;
    }
    char charRequest[D_LONG_PROTOCOL_REQUEST_BUFFER * 2];
    int intHeader = snprintf(charRequest, sizeof(charRequest), "POST /ftp.cgi HTTP/1.1\r\nContent-Length: %ld\r\n\r\n",
                             longBody);
    memcpy(charRequest + intHeader, pucharBody, static_cast<size_t>(longBody));
    charRequest[intHeader + longBody] = '\0';
    free(pucharEnvelope);

    Server_Answer structAnswer;
    memset(&structAnswer, 0, sizeof(structAnswer));
    if (Server_CreateAnswer(Test_Session().Get(), charRequest, intHeader, longBody, &structAnswer) != 0) return 0;
    unsigned char *pucharWhole = nullptr;
    long longWhole = 0;
    if (Server_GatherAnswer(&structAnswer, &pucharWhole, &longWhole) == 0) {
        const char *pcharBodyStart = strstr(reinterpret_cast<char *>(pucharWhole), "\r\n\r\n");
        FUZZ_ASSERT(pcharBodyStart != nullptr);
        long longHead = static_cast<long>(pcharBodyStart + 4 - reinterpret_cast<char *>(pucharWhole));
        unsigned char *pucharPayload = nullptr;
        long longPayload = 0;
        FUZZ_ASSERT(Crypt_Decrypt(pucharWhole + longHead, longWhole - longHead, D_CHARS_FUZZ_PASSWORD, &pucharPayload,
                                   &longPayload) == 0);
        // The tree's one secret lies beside the share, never in it.
        FUZZ_ASSERT(longPayload < 13 || memmem(pucharPayload, static_cast<size_t>(longPayload), "not published", 13) ==
                                            nullptr);
        free(pucharPayload);
        free(pucharWhole);
    }
    Server_ReleaseAnswer(&structAnswer);
    return 0;
}
