// Sealed commands: the access key, the keys derived from it, and the authenticated encryption of the
// commands that the phone-browser page and sorvane-client post to /sealed.cgi and of their answers.
//
// Access key: 32 random bytes, written as 43 characters of base64url without padding.
// Keys:       kc = HKDF-SHA256(ikm = access key, salt = empty, info = "sorvane sealed c2s", 32 bytes)
//             ks = HKDF-SHA256(ikm = access key, salt = empty, info = "sorvane sealed s2c", 32 bytes)
// Request:    nonce (12 random bytes) ‖ ChaCha20-Poly1305(kc, nonce, aad = "sorvane sealed request",
//             command line) ‖ tag (16 bytes)
// Answer:     base nonce (12 random bytes) ‖ chunk 0 ‖ chunk 1 ‖ ...
//             The plaintext (a status byte, then the result) is cut into pieces of 65,536 bytes, the last
//             one shorter; it is empty only when it is the only one. Chunk i is
//             ChaCha20-Poly1305(ks, nonce = base nonce XOR i as a 12-byte big-endian number,
//             aad = the request's nonce (12 bytes) ‖ i as 8 bytes big-endian ‖ 1 for the last chunk or 0,
//             piece) ‖ tag (16 bytes).
//             The request's nonce binds the answer to the request that asked for it: an authentic answer
//             to another request (another file, another offset, an earlier one replayed) does not open.
//             The last-chunk flag makes a stream cut at a chunk boundary fail to authenticate.
//
// Every function may be called from any thread once Crypt_InitializeLibrary has succeeded; each one
// calls it too, so that a forgotten start-up call still initialises the library once.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr long D_LONG_CRYPT_SEALED_KEY_LENGTH = 32;
// The access key as text, without its NUL.
constexpr long D_LONG_CRYPT_SEALED_KEYTEXT_LENGTH = 43;
constexpr long D_LONG_CRYPT_SEALED_NONCE_LENGTH = 12;
constexpr long D_LONG_CRYPT_SEALED_TAG_LENGTH = 16;
// A request's body without its command line.
constexpr long D_LONG_CRYPT_SEALED_REQUEST_OVERHEAD = D_LONG_CRYPT_SEALED_NONCE_LENGTH + D_LONG_CRYPT_SEALED_TAG_LENGTH;
// The plaintext of one answer chunk at most, and the chunk on the wire.
constexpr long D_LONG_CRYPT_SEALED_PIECE_LENGTH = 65536;
constexpr long D_LONG_CRYPT_SEALED_CHUNK_LENGTH = D_LONG_CRYPT_SEALED_PIECE_LENGTH + D_LONG_CRYPT_SEALED_TAG_LENGTH;

// The status byte that leads an answer's plaintext is the protocol's (protocol/protocol.h).

// Initialises libgcrypt once (version check, no secure memory) and checks that it has ChaCha20-Poly1305
// and HMAC-SHA256. 0, or -1 when the library is older than the one built against or lacks them.
int Crypt_InitializeLibrary(void);

// Fills the buffer from the library's cryptographic generator (seeded from the system's). 0 or -1.
int Crypt_RandomBytes(unsigned char *pucharBuffer, long longLength);

// A new access key of 32 bytes from the same generator. 0 or -1.
int Crypt_NewAccessKey(unsigned char *pucharKey);

// Writes longLength bytes as base64url without padding (4 characters for every 3 bytes, 2 or 3 for a
// last group of 1 or 2) and a NUL. 0, or -1 when that does not fit sizeText.
int Crypt_EncodeBase64Url(const unsigned char *pucharBytes, long longLength, char *pcharText, size_t sizeText);

// Writes the access key as its 43 characters and a NUL. 0, or -1 when sizeText is under 44.
int Crypt_EncodeAccessKey(const unsigned char *pucharKey, char *pcharText, size_t sizeText);
// Reads an access key from exactly 43 base64url characters (then the NUL); the last character's two
// unused bits must be 0, so that one key has one text. 0, or -1 with *pucharKey untouched.
int Crypt_DecodeAccessKey(const char *pcharText, unsigned char *pucharKey);

// HKDF with HMAC-SHA256: extract with the salt (an empty salt is 32 zero bytes), then expand with the
// info into longOutputLength bytes (at most 255 * 32). 0 or -1.
int Crypt_Hkdf(const unsigned char *pucharInput, long longInputLength, const unsigned char *pucharSalt,
                long longSaltLength, const unsigned char *pucharInfo, long longInfoLength, unsigned char *pucharOutput,
                long longOutputLength);

// The two directions' keys of an access key.
struct Crypt_SealedKeys {
    unsigned char ucharClientToServer[D_LONG_CRYPT_SEALED_KEY_LENGTH];  // kc: requests
    unsigned char ucharServerToClient[D_LONG_CRYPT_SEALED_KEY_LENGTH];  // ks: answers
};
int Crypt_DeriveSealedKeys(const unsigned char *pucharAccessKey, Crypt_SealedKeys *pstructKeys);

// Seals a command line of longCommandLength bytes with the given nonce into pucharBody, which holds
// longCommandLength + 28 bytes. 0 or -1.
int Crypt_SealRequest(const Crypt_SealedKeys *pstructKeys, const unsigned char *pucharNonce,
                       const unsigned char *pucharCommand, long longCommandLength, unsigned char *pucharBody);
// Opens a request body: on 0 the command line's longBodyLength - 28 bytes are in pucharCommand (which
// holds at least that many) and their count in *plongCommandLength. -1 when the body is too short, the
// buffer too small, or the body does not authenticate; then nothing of it is left in pucharCommand.
int Crypt_OpenRequest(const Crypt_SealedKeys *pstructKeys, const unsigned char *pucharBody, long longBodyLength,
                       unsigned char *pucharCommand, long longCommandSize, long *plongCommandLength);

// The answer body's length for a plaintext of longlongPlainLength bytes (status byte included): the base
// nonce, the plaintext and one tag per chunk. -1 for a negative length.
long long Crypt_SealedAnswerLength(long long longlongPlainLength);
// The plaintext's length that an answer body of longlongAnswerLength bytes carries, or -1 when no
// plaintext gives that length.
long long Crypt_SealedPlainLength(long long longlongAnswerLength);

// Seals piece i of the answer to the request of pucharRequestNonce (its 12 bytes) in place
// (longPieceLength bytes, at most 65,536) and writes its 16-byte tag. longLast is 1 for the last chunk,
// 0 otherwise. 0 or -1.
int Crypt_SealChunk(const Crypt_SealedKeys *pstructKeys, const unsigned char *pucharRequestNonce,
                     const unsigned char *pucharBaseNonce, uint64_t uint64Index, long longLast,
                     unsigned char *pucharPiece, long longPieceLength, unsigned char *pucharTag);
// Opens chunk i in place against its tag, as the answer to the request that was sent with
// pucharRequestNonce. 0; or -1 when it does not authenticate (changed, out of place, or the answer to
// another request), and then the piece is zeroed, so that nothing unauthenticated is ever used.
int Crypt_OpenChunk(const Crypt_SealedKeys *pstructKeys, const unsigned char *pucharRequestNonce,
                     const unsigned char *pucharBaseNonce, uint64_t uint64Index, long longLast,
                     unsigned char *pucharPiece, long longPieceLength, const unsigned char *pucharTag);
