/*
 * Implements the sealed-command cryptography on libgcrypt: access keys and their base64url text,
 * HKDF-SHA256 key derivation, and ChaCha20-Poly1305 sealing of requests and of answer chunks. The
 * functions that use the library first pass through a once-only start-up whose result all threads
 * share. They then use the helpers in the anonymous namespace. Crypt_Hmac underlies Crypt_Hkdf,
 * and Crypt_OpenAead sets the key, nonce and aad for both Crypt_SealInPlace and Crypt_OpenInPlace.
 * Requests use the client-to-server key with a fixed aad. Answer chunks use the server-to-client
 * key with a per-chunk nonce and aad from Crypt_ChunkNonceAndAad, and the length helpers convert
 * between plaintext and answer-body lengths.
 */
#include "crypt/sealed.h"

#include <gcrypt.h>

#include <cstring>
#include <mutex>

#include "log/log.h"

namespace {

// The info strings of the two HKDF expansions. Keys derived with different info come out
// different, so requests and answers never share a key.
constexpr char D_CHARS_CRYPT_SEALED_INFO_C2S[] = "sorvane sealed c2s";
constexpr char D_CHARS_CRYPT_SEALED_INFO_S2C[] = "sorvane sealed s2c";
// The fixed aad of every request; a request body carries no aad of its own.
constexpr char D_CHARS_CRYPT_SEALED_REQUEST_AAD[] = "sorvane sealed request";
// Indexed by a 6-bit value; the last two characters make this the URL-safe alphabet.
constexpr char D_CHARS_CRYPT_BASE64URL[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr long D_LONG_CRYPT_HASH_LENGTH = 32;
// HKDF's expand counter is one byte starting at 1, so at most 255 blocks of 32 bytes (8,160 bytes)
// can be produced.
constexpr long D_LONG_CRYPT_HKDF_MAX_BLOCKS = 255;
// A chunk's aad: its index as 8 bytes big-endian and the last-chunk flag.
// A chunk's aad: the request's nonce, the chunk's index and its last flag.
constexpr long D_LONG_CRYPT_CHUNK_AAD_LENGTH = D_LONG_CRYPT_SEALED_NONCE_LENGTH + 8 + 1;

// Shared by all threads. call_once runs the start-up once and its outcome stays in
// intLibraryResult. A failed start-up is not retried, so every later call also gets -1.
std::once_flag onceflagLibrary;
int intLibraryResult = -1;

void Crypt_InitializeOnce(void) {
    // gcry_check_version must be the first libgcrypt call. It returns nullptr when the linked
    // library is older than the headers built against.
    if (gcry_check_version(GCRYPT_VERSION) == nullptr) {
        LOG_TRACEF("gcry_check_version 異常終了 (必要=%s)", GCRYPT_VERSION);
        return;
    }
    // Secure memory is turned off before initialisation is declared finished, because the
    // library's settings are fixed after INITIALIZATION_FINISHED.
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    if (gcry_cipher_test_algo(GCRY_CIPHER_CHACHA20) != 0 || gcry_md_test_algo(GCRY_MD_SHA256) != 0) {
        LOG_TRACE("gcry_cipher_test_algo 異常終了 (ChaCha20 または SHA-256 なし)");
        return;
    }
    LOG_TRACEF("libgcrypt %s", gcry_check_version(nullptr));
    // Set only after every check has passed.
    intLibraryResult = 0;
}

// The library's error as one trace line: the call that failed and the library's text.
void Crypt_TraceError(const char *pcharFunction, long longLine, const char *pcharCall, gcry_error_t errorCode) {
    Log_OutputTraceLogFormat(pcharFunction, longLine, "%s 異常終了 (%s)", pcharCall, gcry_strerror(errorCode));
}

// HMAC-SHA256 of the parts, one after the other, into 32 bytes. 0 or -1.
int Crypt_Hmac(const unsigned char *pucharKey, long longKeyLength, const unsigned char *const *ppucharParts,
                const long *plongPartLengths, long longParts, unsigned char *pucharOutput) {
    gcry_md_hd_t hdMac = nullptr;
    gcry_error_t errorCode = gcry_md_open(&hdMac, GCRY_MD_SHA256, GCRY_MD_FLAG_HMAC);
    if (errorCode != 0) {
        Crypt_TraceError(__func__, __LINE__, "gcry_md_open", errorCode);
        return -1;
    }
    errorCode = gcry_md_setkey(hdMac, pucharKey, static_cast<size_t>(longKeyLength));
    if (errorCode != 0) {
        Crypt_TraceError(__func__, __LINE__, "gcry_md_setkey", errorCode);
        gcry_md_close(hdMac);
        return -1;
    }
    // Feeding the parts in turn gives the same MAC as one concatenated buffer. HKDF relies on this
    // to hash T(i-1) ‖ info ‖ counter without building that buffer.
    for (long longPart = 0; longPart < longParts; ++longPart) {
        gcry_md_write(hdMac, ppucharParts[longPart], static_cast<size_t>(plongPartLengths[longPart]));
    }
    // gcry_md_read points into the handle's state, so the digest must be copied out before
    // gcry_md_close releases it.
    memcpy(pucharOutput, gcry_md_read(hdMac, GCRY_MD_SHA256), D_LONG_CRYPT_HASH_LENGTH);
    gcry_md_close(hdMac);
    return 0;
}

// Opens ChaCha20-Poly1305 with the key, the nonce and the aad. nullptr on failure.
gcry_cipher_hd_t Crypt_OpenAead(const unsigned char *pucharKey, const unsigned char *pucharNonce,
                                 const unsigned char *pucharAad, long longAadLength) {
    gcry_cipher_hd_t hdCipher = nullptr;
    // The Poly1305 mode of ChaCha20 is the ChaCha20-Poly1305 AEAD. The aad must be given before
    // any data is enciphered or deciphered, which is why it is set here, right after the key and
    // nonce.
    gcry_error_t errorCode = gcry_cipher_open(&hdCipher, GCRY_CIPHER_CHACHA20, GCRY_CIPHER_MODE_POLY1305, 0);
    if (errorCode != 0) {
        Crypt_TraceError(__func__, __LINE__, "gcry_cipher_open", errorCode);
        return nullptr;
    }
    // Records the first failing step by name. The else-if chain skips the later steps, and the
    // handle is closed exactly once.
    const char *pcharCall = nullptr;
    if ((errorCode = gcry_cipher_setkey(hdCipher, pucharKey, D_LONG_CRYPT_SEALED_KEY_LENGTH)) != 0) {
        pcharCall = "gcry_cipher_setkey";
    } else if ((errorCode = gcry_cipher_setiv(hdCipher, pucharNonce, D_LONG_CRYPT_SEALED_NONCE_LENGTH)) != 0) {
        pcharCall = "gcry_cipher_setiv";
    } else if ((errorCode = gcry_cipher_authenticate(hdCipher, pucharAad, static_cast<size_t>(longAadLength))) != 0) {
        pcharCall = "gcry_cipher_authenticate";
    }
    if (pcharCall != nullptr) {
        Crypt_TraceError(__func__, __LINE__, pcharCall, errorCode);
        gcry_cipher_close(hdCipher);
        return nullptr;
    }
    return hdCipher;
}

// Enciphers the bytes in place and writes the tag. 0 or -1.
int Crypt_SealInPlace(const unsigned char *pucharKey, const unsigned char *pucharNonce, const unsigned char *pucharAad,
                       long longAadLength, unsigned char *pucharData, long longLength, unsigned char *pucharTag) {
    gcry_cipher_hd_t hdCipher = Crypt_OpenAead(pucharKey, pucharNonce, pucharAad, longAadLength);
    if (hdCipher == nullptr) return -1;
    gcry_error_t errorCode = 0;
    const char *pcharCall = nullptr;
    // Empty data skips encipherment, so the tag then covers the aad alone, as for the lone empty
    // piece of an empty answer.
    if (longLength > 0 &&
        (errorCode = gcry_cipher_encrypt(hdCipher, pucharData, static_cast<size_t>(longLength), nullptr, 0)) != 0) {
        pcharCall = "gcry_cipher_encrypt";
    } else if ((errorCode = gcry_cipher_gettag(hdCipher, pucharTag, D_LONG_CRYPT_SEALED_TAG_LENGTH)) != 0) {
        pcharCall = "gcry_cipher_gettag";
    }
    // Closed on both paths before any error is traced.
    gcry_cipher_close(hdCipher);
    if (pcharCall != nullptr) {
        Crypt_TraceError(__func__, __LINE__, pcharCall, errorCode);
        return -1;
    }
    return 0;
}

// Deciphers the bytes in place and checks the tag; on any failure the bytes are zeroed. 0 or -1.
int Crypt_OpenInPlace(const unsigned char *pucharKey, const unsigned char *pucharNonce, const unsigned char *pucharAad,
                       long longAadLength, unsigned char *pucharData, long longLength, const unsigned char *pucharTag) {
    gcry_cipher_hd_t hdCipher = Crypt_OpenAead(pucharKey, pucharNonce, pucharAad, longAadLength);
    gcry_error_t errorCode = 0;
    // A failed Crypt_OpenAead is traced here with error code 0; its own failure was already traced
    // inside it.
    const char *pcharCall = hdCipher == nullptr ? "Crypt_OpenAead" : nullptr;
    // Deciphering happens before the tag is checked, so unauthenticated plaintext briefly sits in
    // pucharData. That is why every failure path below zeroes it.
    if (pcharCall == nullptr && longLength > 0 &&
        (errorCode = gcry_cipher_decrypt(hdCipher, pucharData, static_cast<size_t>(longLength), nullptr, 0)) != 0) {
        pcharCall = "gcry_cipher_decrypt";
    } else if (pcharCall == nullptr &&
               (errorCode = gcry_cipher_checktag(hdCipher, pucharTag, D_LONG_CRYPT_SEALED_TAG_LENGTH)) != 0) {
        pcharCall = "gcry_cipher_checktag";
    }
    if (hdCipher != nullptr) gcry_cipher_close(hdCipher);
    if (pcharCall != nullptr) {
        if (longLength > 0) memset(pucharData, 0, static_cast<size_t>(longLength));
        Crypt_TraceError(__func__, __LINE__, pcharCall, errorCode);
        return -1;
    }
    return 0;
}

// Chunk i's nonce (the base nonce with i XORed into its last 8 bytes, big-endian) and aad.
void Crypt_ChunkNonceAndAad(const unsigned char *pucharRequestNonce, const unsigned char *pucharBaseNonce,
                             uint64_t uint64Index, long longLast, unsigned char *pucharNonce,
                             unsigned char *pucharAad) {
    // Example: index 1 flips only the last nonce byte and sets aad byte 19 to 1. The first 4 nonce
    // bytes never change, and the 8-byte index keeps the chunk nonces of one answer distinct.
    memcpy(pucharNonce, pucharBaseNonce, D_LONG_CRYPT_SEALED_NONCE_LENGTH);
    memcpy(pucharAad, pucharRequestNonce, D_LONG_CRYPT_SEALED_NONCE_LENGTH);
    for (long longByte = 0; longByte < 8; ++longByte) {
        unsigned char ucharIndexByte = static_cast<unsigned char>(uint64Index >> (8 * (7 - longByte)));
        pucharNonce[D_LONG_CRYPT_SEALED_NONCE_LENGTH - 8 + longByte] ^= ucharIndexByte;
        pucharAad[D_LONG_CRYPT_SEALED_NONCE_LENGTH + longByte] = ucharIndexByte;
    }
    // The flag is aad byte 20 (12 + 8), the last of the 21.
    pucharAad[D_LONG_CRYPT_CHUNK_AAD_LENGTH - 1] = longLast != 0 ? 1 : 0;
}

bool Crypt_PieceFits(long longPieceLength) {
    // Zero is allowed, for the lone empty piece of an empty plaintext.
    return longPieceLength >= 0 && longPieceLength <= D_LONG_CRYPT_SEALED_PIECE_LENGTH;
}

}  // namespace

int Crypt_InitializeLibrary(void) {
    // Every caller waits for the single run to finish, then reads the shared result.
    std::call_once(onceflagLibrary, Crypt_InitializeOnce);
    return intLibraryResult;
}

int Crypt_RandomBytes(unsigned char *pucharBuffer, long longLength) {
    // A zero length passes and fills nothing.
    if (pucharBuffer == nullptr || longLength < 0 || Crypt_InitializeLibrary() != 0) return -1;
    gcry_randomize(pucharBuffer, static_cast<size_t>(longLength), GCRY_STRONG_RANDOM);
    return 0;
}

int Crypt_NewAccessKey(unsigned char *pucharKey) {
    int intResult = -1;
    LOG_SCOPE(intResult);
    if (pucharKey == nullptr || Crypt_InitializeLibrary() != 0) {
        return intResult;
    }
    gcry_randomize(pucharKey, D_LONG_CRYPT_SEALED_KEY_LENGTH, GCRY_STRONG_RANDOM);
    intResult = 0;
    return intResult;
}

int Crypt_EncodeBase64Url(const unsigned char *pucharBytes, long longLength, char *pcharText, size_t sizeText) {
    if (pucharBytes == nullptr || pcharText == nullptr || longLength < 0 ||
        static_cast<size_t>((longLength * 4 + 2) / 3) + 1 > sizeText) {
        return -1;
    }
    long longOut = 0;
    for (long longIndex = 0; longIndex < longLength; longIndex += 3) {
        // The last group may hold 1 or 2 bytes; the missing bytes enter the 24-bit group as zeros.
        long longTake = longLength - longIndex < 3 ? longLength - longIndex : 3;
        unsigned long ulongGroup = 0;
        for (long longByte = 0; longByte < 3; ++longByte) {
            ulongGroup = (ulongGroup << 8) | (longByte < longTake ? pucharBytes[longIndex + longByte] : 0U);
        }
        // A group of t bytes gives t + 1 characters, taken 6 bits at a time at shifts 18, 12, 6
        // and 0. So 3 bytes give 4 characters and 1 byte gives 2.
        for (long longChar = 0; longChar <= longTake; ++longChar) {
            pcharText[longOut++] = D_CHARS_CRYPT_BASE64URL[(ulongGroup >> (18 - 6 * longChar)) & 0x3FU];
        }
    }
    pcharText[longOut] = '\0';
    return 0;
}

int Crypt_EncodeAccessKey(const unsigned char *pucharKey, char *pcharText, size_t sizeText) {
    return Crypt_EncodeBase64Url(pucharKey, D_LONG_CRYPT_SEALED_KEY_LENGTH, pcharText, sizeText);
}

int Crypt_DecodeAccessKey(const char *pcharText, unsigned char *pucharKey) {
    // strnlen with a limit of 44 tells an exact 43-character text from a longer one without
    // reading past it.
    if (pcharText == nullptr || pucharKey == nullptr ||
        strnlen(pcharText, D_LONG_CRYPT_SEALED_KEYTEXT_LENGTH + 1) != D_LONG_CRYPT_SEALED_KEYTEXT_LENGTH) {
        return -1;
    }
    // Decodes into a local buffer first, so *pucharKey stays untouched when a later character or
    // the leftover bits refuse the text.
    unsigned char ucharKey[D_LONG_CRYPT_SEALED_KEY_LENGTH + 2];
    unsigned long ulongBits = 0;
    long longBitCount = 0;
    long longOut = 0;
    for (long longIndex = 0; longIndex < D_LONG_CRYPT_SEALED_KEYTEXT_LENGTH; ++longIndex) {
        const char *pcharFound = strchr(D_CHARS_CRYPT_BASE64URL, pcharText[longIndex]);
        // strchr also matches the alphabet's terminating NUL, so a NUL character must be refused
        // explicitly.
        if (pcharText[longIndex] == '\0' || pcharFound == nullptr) return -1;
        ulongBits = (ulongBits << 6) | static_cast<unsigned long>(pcharFound - D_CHARS_CRYPT_BASE64URL);
        longBitCount += 6;
        // Each time 8 bits have collected, one byte is emitted and its bits are masked off, so
        // ulongBits never holds more than 13 bits.
        if (longBitCount >= 8) {
            longBitCount -= 8;
            ucharKey[longOut++] = static_cast<unsigned char>(ulongBits >> longBitCount);
            ulongBits &= (1UL << longBitCount) - 1;
        }
    }
    // 43 characters carry 258 bits: the two left over must be zero.
    if (ulongBits != 0) return -1;
    memcpy(pucharKey, ucharKey, D_LONG_CRYPT_SEALED_KEY_LENGTH);
    // The local copy holds key material and is wiped before returning.
    memset(ucharKey, 0, sizeof(ucharKey));
    return 0;
}

int Crypt_Hkdf(const unsigned char *pucharInput, long longInputLength, const unsigned char *pucharSalt,
                long longSaltLength, const unsigned char *pucharInfo, long longInfoLength, unsigned char *pucharOutput,
                long longOutputLength) {
    // The 255 * 32 limit keeps the one-byte counter from wrapping to 0.
    if (pucharInput == nullptr || longInputLength < 0 || (pucharSalt == nullptr && longSaltLength != 0) ||
        longSaltLength < 0 || (pucharInfo == nullptr && longInfoLength != 0) || longInfoLength < 0 ||
        pucharOutput == nullptr || longOutputLength < 0 ||
        longOutputLength > D_LONG_CRYPT_HKDF_MAX_BLOCKS * D_LONG_CRYPT_HASH_LENGTH || Crypt_InitializeLibrary() != 0) {
        LOG_TRACE("パラメータエラー");
        return -1;
    }
    // An absent salt is a hash length of zeros.
    unsigned char ucharZeroSalt[D_LONG_CRYPT_HASH_LENGTH] = {0};
    if (longSaltLength == 0) {
        pucharSalt = ucharZeroSalt;
        longSaltLength = D_LONG_CRYPT_HASH_LENGTH;
    }
    unsigned char ucharPrk[D_LONG_CRYPT_HASH_LENGTH];
    const unsigned char *pucharExtract[] = {pucharInput};
    const long longExtract[] = {longInputLength};
    // Extract step: PRK = HMAC(salt, input), 32 bytes.
    if (Crypt_Hmac(pucharSalt, longSaltLength, pucharExtract, longExtract, 1, ucharPrk) != 0) return -1;

    unsigned char ucharBlock[D_LONG_CRYPT_HASH_LENGTH];
    // T(0) is empty. The first round passes ucharBlock with length 0, so its unset contents are
    // never hashed.
    long longBlockLength = 0;
    int intResult = 0;
    // Each round computes T(i) = HMAC(PRK, T(i-1) ‖ info ‖ i) and copies only as much as is still
    // needed. For example, 40 bytes take 32 from T(1) and 8 from T(2).
    for (long longDone = 0, longCounter = 1; longDone < longOutputLength && intResult == 0; ++longCounter) {
        unsigned char ucharCounter = static_cast<unsigned char>(longCounter);
        const unsigned char *pucharParts[] = {ucharBlock, pucharInfo, &ucharCounter};
        const long longParts[] = {longBlockLength, longInfoLength, 1};
        intResult = Crypt_Hmac(ucharPrk, D_LONG_CRYPT_HASH_LENGTH, pucharParts, longParts, 3, ucharBlock);
        longBlockLength = D_LONG_CRYPT_HASH_LENGTH;
        long longTake = longOutputLength - longDone < longBlockLength ? longOutputLength - longDone : longBlockLength;
        memcpy(pucharOutput + longDone, ucharBlock, static_cast<size_t>(longTake));
        longDone += longTake;
    }
    // The intermediate keys are wiped before returning.
    memset(ucharPrk, 0, sizeof(ucharPrk));
    memset(ucharBlock, 0, sizeof(ucharBlock));
    return intResult;
}

int Crypt_DeriveSealedKeys(const unsigned char *pucharAccessKey, Crypt_SealedKeys *pstructKeys) {
    int intResult = -1;
    LOG_SCOPE(intResult);
    // An empty salt (nullptr, 0) selects the zero salt in Crypt_Hkdf. The two calls differ only in
    // their info text.
    if (pucharAccessKey == nullptr || pstructKeys == nullptr ||
        Crypt_Hkdf(pucharAccessKey, D_LONG_CRYPT_SEALED_KEY_LENGTH, nullptr, 0,
                    reinterpret_cast<const unsigned char *>(D_CHARS_CRYPT_SEALED_INFO_C2S),
                    static_cast<long>(strlen(D_CHARS_CRYPT_SEALED_INFO_C2S)), pstructKeys->ucharClientToServer,
                    D_LONG_CRYPT_SEALED_KEY_LENGTH) != 0 ||
        Crypt_Hkdf(pucharAccessKey, D_LONG_CRYPT_SEALED_KEY_LENGTH, nullptr, 0,
                    reinterpret_cast<const unsigned char *>(D_CHARS_CRYPT_SEALED_INFO_S2C),
                    static_cast<long>(strlen(D_CHARS_CRYPT_SEALED_INFO_S2C)), pstructKeys->ucharServerToClient,
                    D_LONG_CRYPT_SEALED_KEY_LENGTH) != 0) {
        return intResult;
    }
    intResult = 0;
    return intResult;
}

int Crypt_SealRequest(const Crypt_SealedKeys *pstructKeys, const unsigned char *pucharNonce,
                       const unsigned char *pucharCommand, long longCommandLength, unsigned char *pucharBody) {
    if (pstructKeys == nullptr || pucharNonce == nullptr || (pucharCommand == nullptr && longCommandLength != 0) ||
        longCommandLength < 0 || pucharBody == nullptr || Crypt_InitializeLibrary() != 0) {
        LOG_TRACE("パラメータエラー");
        return -1;
    }
    // Body layout: nonce (12) ‖ ciphertext (n) ‖ tag (16), n + 28 bytes in all.
    memcpy(pucharBody, pucharNonce, D_LONG_CRYPT_SEALED_NONCE_LENGTH);
    unsigned char *pucharSealed = pucharBody + D_LONG_CRYPT_SEALED_NONCE_LENGTH;
    // memmove rather than memcpy, because the command may already lie inside the body buffer, even
    // at its own offset. It is then enciphered in place there.
    if (longCommandLength > 0) memmove(pucharSealed, pucharCommand, static_cast<size_t>(longCommandLength));
    return Crypt_SealInPlace(pstructKeys->ucharClientToServer, pucharNonce,
                              reinterpret_cast<const unsigned char *>(D_CHARS_CRYPT_SEALED_REQUEST_AAD),
                              static_cast<long>(strlen(D_CHARS_CRYPT_SEALED_REQUEST_AAD)), pucharSealed,
                              longCommandLength, pucharSealed + longCommandLength);
}

int Crypt_OpenRequest(const Crypt_SealedKeys *pstructKeys, const unsigned char *pucharBody, long longBodyLength,
                       unsigned char *pucharCommand, long longCommandSize, long *plongCommandLength) {
    // This is negative when the body is shorter than nonce plus tag, which is refused below.
    long longCommandLength = longBodyLength - D_LONG_CRYPT_SEALED_REQUEST_OVERHEAD;
    if (pstructKeys == nullptr || pucharBody == nullptr || longCommandLength < 0 || pucharCommand == nullptr ||
        longCommandSize < longCommandLength || plongCommandLength == nullptr || Crypt_InitializeLibrary() != 0) {
        LOG_TRACE("パラメータエラー");
        return -1;
    }
    const unsigned char *pucharSealed = pucharBody + D_LONG_CRYPT_SEALED_NONCE_LENGTH;
    // The ciphertext is copied out and deciphered in the caller's buffer, so the body stays as
    // received. The body's first 12 bytes serve as the nonce, and the tag follows the ciphertext.
    if (longCommandLength > 0) memcpy(pucharCommand, pucharSealed, static_cast<size_t>(longCommandLength));
    if (Crypt_OpenInPlace(pstructKeys->ucharClientToServer, pucharBody,
                           reinterpret_cast<const unsigned char *>(D_CHARS_CRYPT_SEALED_REQUEST_AAD),
                           static_cast<long>(strlen(D_CHARS_CRYPT_SEALED_REQUEST_AAD)), pucharCommand,
                           longCommandLength, pucharSealed + longCommandLength) != 0) {
        return -1;
    }
    *plongCommandLength = longCommandLength;
    return 0;
}

long long Crypt_SealedAnswerLength(long long longlongPlainLength) {
    if (longlongPlainLength < 0) return -1;
    // An empty plaintext still has one chunk, so its tag exists. For example, 0 gives 12 + 16 =
    // 28, 65,536 gives 65,564, and 65,537 gives two chunks and 12 + 65,537 + 32 = 65,581.
    long long longlongChunks = longlongPlainLength == 0
                                   ? 1
                                   : (longlongPlainLength + D_LONG_CRYPT_SEALED_PIECE_LENGTH - 1) /
                                         D_LONG_CRYPT_SEALED_PIECE_LENGTH;
    return D_LONG_CRYPT_SEALED_NONCE_LENGTH + longlongPlainLength + longlongChunks * D_LONG_CRYPT_SEALED_TAG_LENGTH;
}

long long Crypt_SealedPlainLength(long long longlongAnswerLength) {
    long long longlongChunked = longlongAnswerLength - D_LONG_CRYPT_SEALED_NONCE_LENGTH;
    // Fewer than 16 bytes after the nonce cannot hold even one tag.
    if (longlongChunked < D_LONG_CRYPT_SEALED_TAG_LENGTH) return -1;
    long long longlongFull = longlongChunked / D_LONG_CRYPT_SEALED_CHUNK_LENGTH;
    long long longlongRest = longlongChunked % D_LONG_CRYPT_SEALED_CHUNK_LENGTH;
    // A short last chunk holds at least its tag; an empty one only stands alone.
    if (longlongRest == 0) return longlongFull * D_LONG_CRYPT_SEALED_PIECE_LENGTH;
    if (longlongRest < D_LONG_CRYPT_SEALED_TAG_LENGTH) return -1;
    // A bare 16-byte rest after full chunks would be an empty last piece following full ones,
    // which Crypt_SealedAnswerLength never produces.
    if (longlongRest == D_LONG_CRYPT_SEALED_TAG_LENGTH && longlongFull > 0) return -1;
    // Trace: 65,581 leaves 65,569 after the nonce, one full chunk of 65,552 and a rest of 17, so
    // 65,536 + 1 = 65,537.
    return longlongFull * D_LONG_CRYPT_SEALED_PIECE_LENGTH + longlongRest - D_LONG_CRYPT_SEALED_TAG_LENGTH;
}

int Crypt_SealChunk(const Crypt_SealedKeys *pstructKeys, const unsigned char *pucharRequestNonce,
                     const unsigned char *pucharBaseNonce, uint64_t uint64Index, long longLast,
                     unsigned char *pucharPiece, long longPieceLength, unsigned char *pucharTag) {
    if (pstructKeys == nullptr || pucharRequestNonce == nullptr || pucharBaseNonce == nullptr ||
        (pucharPiece == nullptr && longPieceLength != 0) || !Crypt_PieceFits(longPieceLength) ||
        pucharTag == nullptr || Crypt_InitializeLibrary() != 0) {
        LOG_TRACE("パラメータエラー");
        return -1;
    }
    unsigned char ucharNonce[D_LONG_CRYPT_SEALED_NONCE_LENGTH];
    unsigned char ucharAad[D_LONG_CRYPT_CHUNK_AAD_LENGTH];
    // The nonce and aad depend on the index, the last flag and the request nonce, so sealing and
    // opening must pass the same three values to agree.
    Crypt_ChunkNonceAndAad(pucharRequestNonce, pucharBaseNonce, uint64Index, longLast, ucharNonce, ucharAad);
    return Crypt_SealInPlace(pstructKeys->ucharServerToClient, ucharNonce, ucharAad, D_LONG_CRYPT_CHUNK_AAD_LENGTH,
                              pucharPiece, longPieceLength, pucharTag);
}

int Crypt_OpenChunk(const Crypt_SealedKeys *pstructKeys, const unsigned char *pucharRequestNonce,
                     const unsigned char *pucharBaseNonce, uint64_t uint64Index, long longLast,
                     unsigned char *pucharPiece, long longPieceLength, const unsigned char *pucharTag) {
    if (pstructKeys == nullptr || pucharRequestNonce == nullptr || pucharBaseNonce == nullptr ||
        (pucharPiece == nullptr && longPieceLength != 0) || !Crypt_PieceFits(longPieceLength) ||
        pucharTag == nullptr || Crypt_InitializeLibrary() != 0) {
        LOG_TRACE("パラメータエラー");
        return -1;
    }
    unsigned char ucharNonce[D_LONG_CRYPT_SEALED_NONCE_LENGTH];
    unsigned char ucharAad[D_LONG_CRYPT_CHUNK_AAD_LENGTH];
    Crypt_ChunkNonceAndAad(pucharRequestNonce, pucharBaseNonce, uint64Index, longLast, ucharNonce, ucharAad);
    // Uses the server-to-client key, as Crypt_SealChunk does. On failure, Crypt_OpenInPlace zeroes
    // the piece.
    return Crypt_OpenInPlace(pstructKeys->ucharServerToClient, ucharNonce, ucharAad, D_LONG_CRYPT_CHUNK_AAD_LENGTH,
                              pucharPiece, longPieceLength, pucharTag);
}
