/*
 * Enciphers a payload under a password by adding one key number to every byte, modulo 256, behind
 * a head that holds a session key drawn from the clock and two check bytes. The key number is the
 * session-key byte picked by the password's length plus the password's first byte; the check
 * bytes, offset by it, let the reading side reject a wrong password before it allocates.
 * Crypt_Encrypt and Crypt_Decrypt handle a whole buffer in one call and hand back a calloc'd
 * buffer that the caller owns. For a stream, Crypt_BeginEnvelope or Crypt_OpenEnvelope gives the
 * key number, and Crypt_EncryptPiece or Crypt_DecryptPiece then handles each piece with it.
 * Crypt_SetClock swaps the clock that seeds the draw.
 */
#include "crypt/crypt.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "log/log.h"

namespace {

// The generator: the linear congruential generator of the classic C runtime's rand() (multiplier
// 214013, increment 2531011, the 15 bits 16-30 of the state as the value). Its state lives only for
// one draw of a session key, so calls on different threads never share it.
constexpr uint32_t D_UINT32_CRYPT_LCG_MULTIPLIER = 214013U;
constexpr uint32_t D_UINT32_CRYPT_LCG_INCREMENT = 2531011U;
// Taking each generator value mod 255 keeps every session-key byte in 0..254.
constexpr long D_LONG_CRYPT_KEYBYTE_MODULUS = 255;

time_t Crypt_SystemClock(void) { return time(nullptr); }

// Atomic, so a Crypt_SetClock on one thread and a draw on another never see a torn pointer; each
// draw loads it once.
std::atomic<Crypt_ClockFunction> atomicpfnClock{Crypt_SystemClock};

// The state wraps modulo 2^32 through unsigned overflow. From state 0 the next state is 2531011,
// and 2531011 >> 16 is 38, so the value returned is 38.
long Crypt_NextValue(uint32_t *puint32State) {
    *puint32State = *puint32State * D_UINT32_CRYPT_LCG_MULTIPLIER + D_UINT32_CRYPT_LCG_INCREMENT;
    return static_cast<long>((*puint32State >> 16) & 0x7FFFU);
}

// The session-key byte that keys a password of sizePasswordLength bytes (1 or more). A password longer
// than the session key would point one place past it; "mod 16" brings it back to byte 0.
long Crypt_KeyIndex(size_t sizePasswordLength) {
    // With the 16-byte session key, a length of 5 gives 16 % 5 = 1, so byte 1. A length of 16
    // gives byte 0. A length of 20 gives 16 % 20 = 16, which the outer mod turns into 0. A length
    // of 0 would divide by zero, so every caller rejects an empty password first.
    return static_cast<long>((D_LONG_CRYPT_SESSIONKEY_LENGTH % sizePasswordLength) %
                             D_LONG_CRYPT_SESSIONKEY_LENGTH);
}

unsigned char Crypt_KeyNumber(const unsigned char *pucharSessionKey, const char *pcharPassword,
                               size_t sizePasswordLength) {
    long longIndex = Crypt_KeyIndex(sizePasswordLength);
    // The sum wraps modulo 256: a session byte of 200 and a password starting with 'h' (104) give
    // 304 - 256 = 48.
    return static_cast<unsigned char>(pucharSessionKey[longIndex] + static_cast<unsigned char>(pcharPassword[0]));
}

// Adds ucharDelta to every byte, modulo 256, sixteen bytes at a time where it can: the loop stays
// vectorised whatever the optimisation level. pucharTo may be pucharFrom.
typedef unsigned char Crypt_Vector __attribute__((vector_size(16)));
constexpr long D_LONG_CRYPT_VECTOR = static_cast<long>(sizeof(Crypt_Vector));

void Crypt_AddToBytes(unsigned char *pucharTo, const unsigned char *pucharFrom, long longLength,
                       unsigned char ucharDelta) {
    Crypt_Vector vectorDelta;
    for (long longLane = 0; longLane < D_LONG_CRYPT_VECTOR; ++longLane) vectorDelta[longLane] = ucharDelta;
    long longIndex = 0;
    // The loop takes four vectors per turn, then single vectors, then single bytes. For 100 bytes,
    // one 64-byte turn covers 0..63, two 16-byte turns cover 64..95, and the byte loop finishes
    // 96..99. The memcpy loads and stores let both buffers have any alignment.
    for (; longIndex + 4 * D_LONG_CRYPT_VECTOR <= longLength; longIndex += 4 * D_LONG_CRYPT_VECTOR) {
        Crypt_Vector vectorBytes0, vectorBytes1, vectorBytes2, vectorBytes3;
        memcpy(&vectorBytes0, pucharFrom + longIndex, sizeof(Crypt_Vector));
        memcpy(&vectorBytes1, pucharFrom + longIndex + D_LONG_CRYPT_VECTOR, sizeof(Crypt_Vector));
        memcpy(&vectorBytes2, pucharFrom + longIndex + 2 * D_LONG_CRYPT_VECTOR, sizeof(Crypt_Vector));
        memcpy(&vectorBytes3, pucharFrom + longIndex + 3 * D_LONG_CRYPT_VECTOR, sizeof(Crypt_Vector));
        vectorBytes0 += vectorDelta;
        vectorBytes1 += vectorDelta;
        vectorBytes2 += vectorDelta;
        vectorBytes3 += vectorDelta;
        memcpy(pucharTo + longIndex, &vectorBytes0, sizeof(Crypt_Vector));
        memcpy(pucharTo + longIndex + D_LONG_CRYPT_VECTOR, &vectorBytes1, sizeof(Crypt_Vector));
        memcpy(pucharTo + longIndex + 2 * D_LONG_CRYPT_VECTOR, &vectorBytes2, sizeof(Crypt_Vector));
        memcpy(pucharTo + longIndex + 3 * D_LONG_CRYPT_VECTOR, &vectorBytes3, sizeof(Crypt_Vector));
    }
    for (; longIndex + D_LONG_CRYPT_VECTOR <= longLength; longIndex += D_LONG_CRYPT_VECTOR) {
        Crypt_Vector vectorBytes;
        memcpy(&vectorBytes, pucharFrom + longIndex, sizeof(vectorBytes));
        vectorBytes += vectorDelta;
        memcpy(pucharTo + longIndex, &vectorBytes, sizeof(vectorBytes));
    }
    for (; longIndex < longLength; ++longIndex) {
        pucharTo[longIndex] = static_cast<unsigned char>(pucharFrom[longIndex] + ucharDelta);
    }
}

// Writes the opening of an envelope (session key and check bytes) and gives its key number.
unsigned char Crypt_WriteHead(const unsigned char *pucharSessionKey, const char *pcharPassword,
                               unsigned char *pucharHead) {
    size_t sizePasswordLength = strlen(pcharPassword);
    unsigned char ucharKeyNumber = Crypt_KeyNumber(pucharSessionKey, pcharPassword, sizePasswordLength);
    memcpy(pucharHead, pucharSessionKey, D_LONG_CRYPT_SESSIONKEY_LENGTH);
    // Each check constant is stored plus the key number, so only a reader that rebuilds the same
    // key number gets the constants back.
    pucharHead[D_LONG_CRYPT_SESSIONKEY_LENGTH] = static_cast<unsigned char>(D_UCHAR_CRYPT_CHECK_1 + ucharKeyNumber);
    pucharHead[D_LONG_CRYPT_SESSIONKEY_LENGTH + 1] = static_cast<unsigned char>(D_UCHAR_CRYPT_CHECK_2 + ucharKeyNumber);
    // Lengths only: the session key and the key number together would give away the password's first byte.
    LOG_TRACEF("パスワード長=%ld", static_cast<long>(sizePasswordLength));
    return ucharKeyNumber;
}

}  // namespace

void Crypt_SetClock(Crypt_ClockFunction pfnClock) {
    // A null argument puts back the system clock, so the stored pointer is never null when a draw
    // calls it.
    atomicpfnClock.store(pfnClock != nullptr ? pfnClock : Crypt_SystemClock);
}

void Crypt_DrawSessionKey(time_t timeSeconds, unsigned char *pucharSessionKey) {
    LOG_SCOPE_VOID();
    // The seed is the seconds alone, so two draws within the same second give the same session
    // key.
    uint32_t uint32State = static_cast<uint32_t>(timeSeconds);
    // A first byte of 0 would make the envelope look absent to the deciphering side; such draws are
    // skipped. The draw stays a function of the second alone.
    long longValue = 0;
    do {
        longValue = Crypt_NextValue(&uint32State) % D_LONG_CRYPT_KEYBYTE_MODULUS;
    } while (longValue == 0);
    pucharSessionKey[0] = static_cast<unsigned char>(longValue);
    for (long longIndex = 1; longIndex < D_LONG_CRYPT_SESSIONKEY_LENGTH; ++longIndex) {
        pucharSessionKey[longIndex] =
            static_cast<unsigned char>(Crypt_NextValue(&uint32State) % D_LONG_CRYPT_KEYBYTE_MODULUS);
    }
}

int Crypt_EncryptWithSessionKey(const unsigned char *pucharPayload, long longPayloadLength,
                                 const char *pcharPassword, const unsigned char *pucharSessionKey,
                                 unsigned char **ppucharEnvelope, long *plongEnvelopeLength) {
    int intResult = -1;
    LOG_SCOPE(intResult);
    // A null payload passes only with length 0. The password must be non-empty because its length
    // feeds a modulus and its first byte feeds the key number.
    if ((pucharPayload == nullptr && longPayloadLength != 0) || longPayloadLength < 0 ||
        longPayloadLength > D_LONG_CRYPT_MAX_PAYLOAD_LENGTH || pucharSessionKey == nullptr ||
        ppucharEnvelope == nullptr || plongEnvelopeLength == nullptr || pcharPassword == nullptr ||
        pcharPassword[0] == '\0') {
        LOG_TRACE("パラメータエラー");
        return intResult;
    }
    LOG_TRACEF("入力データ 長さ=%ld", longPayloadLength);
    // The head comes first and the enciphered payload follows it. On success the caller owns this
    // buffer and frees it.
    long longEnvelopeLength = longPayloadLength + D_LONG_CRYPT_HEADER_LENGTH;
    unsigned char *pucharEnvelope =
        static_cast<unsigned char *>(calloc(static_cast<size_t>(longEnvelopeLength), sizeof(unsigned char)));
    if (pucharEnvelope == nullptr) {
        LOG_TRACE("calloc 異常終了");
        return intResult;
    }
    unsigned char ucharKeyNumber = Crypt_WriteHead(pucharSessionKey, pcharPassword, pucharEnvelope);
    if (longPayloadLength > 0) {
        // Skipped for an empty payload, so a null pucharPayload is never read.
        Crypt_AddToBytes(pucharEnvelope + D_LONG_CRYPT_HEADER_LENGTH, pucharPayload, longPayloadLength,
                          ucharKeyNumber);
    }

    *ppucharEnvelope = pucharEnvelope;
    *plongEnvelopeLength = longEnvelopeLength;
    intResult = 0;
    return intResult;
}

int Crypt_Encrypt(const unsigned char *pucharPayload, long longPayloadLength, const char *pcharPassword,
                   unsigned char **ppucharEnvelope, long *plongEnvelopeLength) {
    int intResult = -1;
    LOG_SCOPE(intResult);
    unsigned char ucharSessionKey[D_LONG_CRYPT_SESSIONKEY_LENGTH];
    Crypt_DrawSessionKey(atomicpfnClock.load()(), ucharSessionKey);
    if (Crypt_EncryptWithSessionKey(pucharPayload, longPayloadLength, pcharPassword, ucharSessionKey,
                                     ppucharEnvelope, plongEnvelopeLength) != 0) {
        return intResult;
    }
    intResult = 0;
    return intResult;
}

int Crypt_Decrypt(const unsigned char *pucharEnvelope, long longEnvelopeLength, const char *pcharPassword,
                   unsigned char **ppucharPayload, long *plongPayloadLength) {
    int intResult = -1;
    LOG_SCOPE(intResult);
    // The length is tested before the first byte is read.
    if (pucharEnvelope == nullptr || longEnvelopeLength < D_LONG_CRYPT_HEADER_LENGTH ||
        pucharEnvelope[0] == 0 || ppucharPayload == nullptr || plongPayloadLength == nullptr ||
        pcharPassword == nullptr || pcharPassword[0] == '\0') {
        LOG_TRACE("パラメータエラー");
        return intResult;
    }
    // Lengths only: the session key, the key number and the deciphered check bytes would give away the
    // password's first byte.
    size_t sizePasswordLength = strlen(pcharPassword);
    LOG_TRACEF("入力データ 長さ=%ld, パスワード長=%ld", longEnvelopeLength, static_cast<long>(sizePasswordLength));
    unsigned char ucharKeyNumber = Crypt_KeyNumber(pucharEnvelope, pcharPassword, sizePasswordLength);
    // Subtracting the key number undoes the addition made in Crypt_WriteHead; a wrong password
    // yields a different key number, and the constants do not come back.
    unsigned char ucharCheck1 = static_cast<unsigned char>(pucharEnvelope[D_LONG_CRYPT_SESSIONKEY_LENGTH] -
                                                           ucharKeyNumber);
    unsigned char ucharCheck2 = static_cast<unsigned char>(pucharEnvelope[D_LONG_CRYPT_SESSIONKEY_LENGTH + 1] -
                                                           ucharKeyNumber);
    // The check comes before the allocation: a wrong password costs no buffer.
    if (ucharCheck1 != D_UCHAR_CRYPT_CHECK_1 || ucharCheck2 != D_UCHAR_CRYPT_CHECK_2) {
        LOG_TRACE("チェックデータ異常");
        return intResult;
    }
    LOG_TRACE("チェックデータ一致");

    long longPayloadLength = longEnvelopeLength - D_LONG_CRYPT_HEADER_LENGTH;
    unsigned char *pucharPayload = nullptr;
    // An envelope that is only a head succeeds with a null payload and a length of 0.
    if (longPayloadLength > 0) {
        pucharPayload =
            static_cast<unsigned char *>(calloc(static_cast<size_t>(longPayloadLength), sizeof(unsigned char)));
        if (pucharPayload == nullptr) {
            LOG_TRACE("calloc 異常終了");
            return intResult;
        }
        Crypt_DecryptPiece(pucharPayload, pucharEnvelope + D_LONG_CRYPT_HEADER_LENGTH, longPayloadLength,
                            ucharKeyNumber);
    }

    *ppucharPayload = pucharPayload;
    *plongPayloadLength = longPayloadLength;
    intResult = 0;
    return intResult;
}

int Crypt_BeginEnvelope(const char *pcharPassword, unsigned char *pucharHead, unsigned char *pucharKeyNumber) {
    int intResult = -1;
    LOG_SCOPE(intResult);
    if (pcharPassword == nullptr || pcharPassword[0] == '\0' || pucharHead == nullptr || pucharKeyNumber == nullptr) {
        LOG_TRACE("パラメータエラー");
        return intResult;
    }
    unsigned char ucharSessionKey[D_LONG_CRYPT_SESSIONKEY_LENGTH];
    // pucharHead receives the session key and the two check bytes. The key number goes back to the
    // caller for the Crypt_EncryptPiece calls that follow.
    Crypt_DrawSessionKey(atomicpfnClock.load()(), ucharSessionKey);
    *pucharKeyNumber = Crypt_WriteHead(ucharSessionKey, pcharPassword, pucharHead);
    intResult = 0;
    return intResult;
}

int Crypt_OpenEnvelope(const unsigned char *pucharHead, const char *pcharPassword, unsigned char *pucharKeyNumber) {
    unsigned char *pucharPayload = nullptr;
    long longPayloadLength = 0;
    if (pucharKeyNumber == nullptr ||
        Crypt_Decrypt(pucharHead, D_LONG_CRYPT_HEADER_LENGTH, pcharPassword, &pucharPayload, &longPayloadLength) != 0) {
        return -1;
    }
    *pucharKeyNumber = Crypt_KeyNumber(pucharHead, pcharPassword, strlen(pcharPassword));
    return 0;
}

void Crypt_EncryptPiece(unsigned char *pucharTo, const unsigned char *pucharFrom, long longLength,
                         unsigned char ucharKeyNumber) {
    // Every byte gets the same delta, so a stream can be cut into pieces at any points and still
    // equal a one-call encipherment of the whole under that head.
    Crypt_AddToBytes(pucharTo, pucharFrom, longLength, ucharKeyNumber);
}

void Crypt_DecryptPiece(unsigned char *pucharTo, const unsigned char *pucharFrom, long longLength,
                         unsigned char ucharKeyNumber) {
    // Adding 0x100 - k subtracts k modulo 256. With k = 3, an enciphered 0x44 plus 253 is 0x141,
    // which is kept as 0x41.
    Crypt_AddToBytes(pucharTo, pucharFrom, longLength, static_cast<unsigned char>(0x100 - ucharKeyNumber));
}
