// A sealed command that opens with the key: the input is the command's plaintext (up to its first NUL),
// sealed as the client seals it with a fixed access key and posted to /sealed.cgi over the small
// published tree. Every such request is answered, the answer opens for it with the key, and nothing
// outside the tree is given out.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "client/client.h"
#include "config/config.h"
#include "crypt/sealed.h"
#include "fuzz_fixture.h"
#include "platform/platform.h"
#include "protocol/protocol.h"
#include "server/server_answer.h"
#include "server/server_router.h"
#include "server/server_testing.h"
#include "tests/unit/test_session.h"

namespace {

constexpr unsigned char D_UCHARS_FUZZ_ACCESS_KEY[D_LONG_CRYPT_SEALED_KEY_LENGTH] = {
    0x53, 0x6f, 0x72, 0x76, 0x61, 0x6e, 0x65, 0x20, 0x66, 0x75, 0x7a, 0x7a, 0x20, 0x6b, 0x65, 0x79,
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f};

// The settings take their access key from access.key beside the executable: the fixed key is written
// there when it does not hold it yet.
void Fuzz_SetAccessKey(void) {
    FUZZ_ASSERT(Crypt_InitializeLibrary() == 0);
    unsigned char ucharLoaded[D_LONG_CRYPT_SEALED_KEY_LENGTH];
    if (Config_LoadAccessKey() == 0 && Config_CopyAccessKey(ucharLoaded) == 0 &&
        memcmp(ucharLoaded, D_UCHARS_FUZZ_ACCESS_KEY, sizeof(ucharLoaded)) == 0) {
        return;
    }
    char charFolder[512];
    char charText[D_LONG_CRYPT_SEALED_KEYTEXT_LENGTH + 1];
    FUZZ_ASSERT(Platform_GetExecutableFolder(charFolder, sizeof(charFolder)) == 0);
    FUZZ_ASSERT(Crypt_EncodeAccessKey(D_UCHARS_FUZZ_ACCESS_KEY, charText, sizeof(charText)) == 0);
    Fuzz_WriteFile((std::string(charFolder) + "/access.key").c_str(), charText);
    FUZZ_ASSERT(Config_LoadAccessKey() == 0 && Config_CopyAccessKey(ucharLoaded) == 0 &&
                memcmp(ucharLoaded, D_UCHARS_FUZZ_ACCESS_KEY, sizeof(ucharLoaded)) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pucharData, size_t sizeData) {
    static bool boolKeySet = false;
    Fuzz_Setup();
    if (!boolKeySet) {
        Fuzz_SetAccessKey();
        boolKeySet = true;
    }
    std::string stringCommand(reinterpret_cast<const char *>(pucharData), sizeData);
    stringCommand.resize(strlen(stringCommand.c_str()));
    char *pcharRequest = nullptr;
    long longRequest = 0;
    // A command too long for the server's request is not sealed at all.
    if (Client_BuildSealedRequest("127.0.0.1", 8080, D_UCHARS_FUZZ_ACCESS_KEY, stringCommand.c_str(), &pcharRequest,
                                  &longRequest) != 0) {
        return 0;
    }
    const char *pcharBody = strstr(pcharRequest, "\r\n\r\n");
    FUZZ_ASSERT(pcharBody != nullptr);
    long longHeader = static_cast<long>(pcharBody + 4 - pcharRequest);
    unsigned char ucharRequestNonce[D_LONG_CRYPT_SEALED_NONCE_LENGTH];
    memcpy(ucharRequestNonce, pcharRequest + longHeader, sizeof(ucharRequestNonce));

    Server_Answer structAnswer;
    memset(&structAnswer, 0, sizeof(structAnswer));
    FUZZ_ASSERT(Server_CreateAnswer(Test_Session().Get(), pcharRequest, longHeader, longRequest - longHeader,
                                    &structAnswer) == 0);
    free(pcharRequest);
    unsigned char *pucharWhole = nullptr;
    long longWhole = 0;
    FUZZ_ASSERT(Server_GatherAnswer(&structAnswer, &pucharWhole, &longWhole) == 0);
    Server_ReleaseAnswer(&structAnswer);
    const char *pcharAnswerBody = strstr(reinterpret_cast<char *>(pucharWhole), "\r\n\r\n");
    FUZZ_ASSERT(pcharAnswerBody != nullptr && strncmp(reinterpret_cast<char *>(pucharWhole), "HTTP/1.1 200 ", 13) == 0);
    long longAnswerHeader = static_cast<long>(pcharAnswerBody + 4 - reinterpret_cast<char *>(pucharWhole));
    unsigned char ucharStatus = 0xFF;
    unsigned char *pucharPlain = nullptr;
    long long longlongPlain = 0;
    FUZZ_ASSERT(Client_OpenSealedBody(D_UCHARS_FUZZ_ACCESS_KEY, ucharRequestNonce, pucharWhole + longAnswerHeader,
                                      longWhole - longAnswerHeader, &ucharStatus, &pucharPlain, &longlongPlain) == 0);
    FUZZ_ASSERT(ucharStatus <= D_UCHAR_PROTOCOL_STATUS_READ_ERROR);
    FUZZ_ASSERT(ucharStatus == D_UCHAR_PROTOCOL_STATUS_OK || longlongPlain == 0);
    // The tree's one secret lies beside the share, never in it.
    FUZZ_ASSERT(longlongPlain < 13 ||
                memmem(pucharPlain, static_cast<size_t>(longlongPlain), "not published", 13) == nullptr);
    free(pucharPlain);
    free(pucharWhole);
    return 0;
}
