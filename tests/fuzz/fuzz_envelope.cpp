// The envelope: any bytes deciphered with any password must fail in order or give a payload of the
// right length; whatever is enciphered must decipher to itself. The first byte gives the password's
// length, the password follows, then the bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "crypt/crypt.h"
#include "fuzz_fixture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pucharData, size_t sizeData) {
    Fuzz_Setup();
    if (sizeData < 1) return 0;
    size_t sizePassword = pucharData[0] % 40;
    if (sizeData < 1 + sizePassword) return 0;
    char charPassword[64];
    memcpy(charPassword, pucharData + 1, sizePassword);
    charPassword[sizePassword] = '\0';
    const unsigned char *pucharBytes = pucharData + 1 + sizePassword;
    long longBytes = static_cast<long>(sizeData - 1 - sizePassword);

    unsigned char *pucharPayload = nullptr;
    long longPayload = -1;
    if (Crypt_Decrypt(pucharBytes, longBytes, charPassword, &pucharPayload, &longPayload) == 0) {
        FUZZ_ASSERT(longPayload == longBytes - D_LONG_CRYPT_HEADER_LENGTH);
        free(pucharPayload);
    }

    unsigned char *pucharEnvelope = nullptr;
    long longEnvelope = 0;
    if (Crypt_Encrypt(pucharBytes, longBytes, charPassword, &pucharEnvelope, &longEnvelope) != 0) {
        FUZZ_ASSERT(charPassword[0] == '\0');
        return 0;
    }
    FUZZ_ASSERT(longEnvelope == longBytes + D_LONG_CRYPT_HEADER_LENGTH);
    pucharPayload = nullptr;
    FUZZ_ASSERT(Crypt_Decrypt(pucharEnvelope, longEnvelope, charPassword, &pucharPayload, &longPayload) == 0);
    FUZZ_ASSERT(longPayload == longBytes && (longBytes == 0 || memcmp(pucharPayload, pucharBytes, longBytes) == 0));
    free(pucharPayload);
    free(pucharEnvelope);
    return 0;
}
