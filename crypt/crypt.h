// Payload cipher: the password-keyed envelope of the command endpoint, shared with the phone-side client.
//
// Envelope (its length comes from the carrier; no length field, no terminator):
//   bytes 0-15   session key, in clear
//   byte 16      0x4F ('O') + K
//   byte 17      0x4B ('K') + K
//   bytes 18-    payload, each byte + K
// All arithmetic wraps modulo 256. The key number K is (session key[(16 mod L) mod 16] + password[0])
// modulo 256, with L the password's length in bytes; for L from 1 to 16 the outer "mod 16" changes
// nothing, and a longer password uses session key byte 0.
#pragma once

#include <ctime>

constexpr long D_LONG_CRYPT_SESSIONKEY_LENGTH = 16;
constexpr long D_LONG_CRYPT_HEADER_LENGTH = 18;
constexpr unsigned char D_UCHAR_CRYPT_CHECK_1 = 0x4F;
constexpr unsigned char D_UCHAR_CRYPT_CHECK_2 = 0x4B;
// Longest payload whose envelope length still fits the wire's signed 32-bit lengths.
constexpr long D_LONG_CRYPT_MAX_PAYLOAD_LENGTH = 0x7FFFFFFFL - D_LONG_CRYPT_HEADER_LENGTH;

// Puts longPayloadLength bytes (pucharPayload may be nullptr when the length is 0) into a new envelope
// keyed by the NUL-terminated password and a session key drawn from the clock's current second.
// On success *ppucharEnvelope owns a calloc'ed buffer of longPayloadLength + 18 bytes (the caller
// frees it) and *plongEnvelopeLength holds that length. 0, or -1 with the output places untouched.
int Crypt_Encrypt(const unsigned char *pucharPayload, long longPayloadLength, const char *pcharPassword,
                   unsigned char **ppucharEnvelope, long *plongEnvelopeLength);

// Takes the payload out of an envelope of longEnvelopeLength bytes. On success *ppucharPayload owns a
// calloc'ed buffer of exactly longEnvelopeLength - 18 bytes without a terminating NUL (nullptr for an
// empty payload) and *plongPayloadLength holds that length. An envelope whose first byte is 0 is refused.
// 0, or -1 with the output places untouched.
int Crypt_Decrypt(const unsigned char *pucharEnvelope, long longEnvelopeLength, const char *pcharPassword,
                   unsigned char **ppucharPayload, long *plongPayloadLength);

// Pieces of an envelope, for answers that are enciphered or deciphered as they travel: every payload
// byte is shifted by the same key number, so the payload can be handled piece by piece.

// Writes the opening of a new envelope (session key drawn from the clock's current second, the two
// check bytes) into pucharHead (18 bytes) and gives the key number of its payload. 0, or -1 (empty
// password) with nothing written.
int Crypt_BeginEnvelope(const char *pcharPassword, unsigned char *pucharHead, unsigned char *pucharKeyNumber);

// Reads the key number of an envelope from its opening (18 bytes). 0, or -1 when the opening is refused
// as by Crypt_Decrypt (first byte 0, empty password, check bytes that do not decipher).
int Crypt_OpenEnvelope(const unsigned char *pucharHead, const char *pcharPassword, unsigned char *pucharKeyNumber);

// Enciphers or deciphers longLength payload bytes with the key number, from pucharFrom into pucharTo
// (the same place, or places that do not overlap).
void Crypt_EncryptPiece(unsigned char *pucharTo, const unsigned char *pucharFrom, long longLength,
                         unsigned char ucharKeyNumber);
void Crypt_DecryptPiece(unsigned char *pucharTo, const unsigned char *pucharFrom, long longLength,
                         unsigned char ucharKeyNumber);

// The parts below are what Crypt_Encrypt is made of; they are open for tests.

// Crypt_Encrypt with the session key given instead of drawn.
int Crypt_EncryptWithSessionKey(const unsigned char *pucharPayload, long longPayloadLength,
                                 const char *pcharPassword, const unsigned char *pucharSessionKey,
                                 unsigned char **ppucharEnvelope, long *plongEnvelopeLength);

// Draws the 16 session-key bytes for the second timeSeconds: the generator is seeded with the second,
// every byte is a draw modulo 255 (never 255), and the first byte is drawn again while it would be 0,
// since an envelope starting with 0 is refused by the deciphering side.
void Crypt_DrawSessionKey(time_t timeSeconds, unsigned char *pucharSessionKey);

// The clock that gives Crypt_Encrypt its second; nullptr puts time() back.
typedef time_t (*Crypt_ClockFunction)(void);
void Crypt_SetClock(Crypt_ClockFunction pfnClock);
