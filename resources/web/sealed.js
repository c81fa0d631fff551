// Sealed commands as the page speaks them (the server's crypt/sealed.h has the same rules): the access
// key, the two keys derived from it, the sealed request, and the answer opened chunk by chunk as its bytes
// arrive. The cipher and the hashes are the audited @noble packages, bundled into the page at build time;
// WebCrypto is not used, since browsers leave it out on plain-HTTP pages of the local network.
//
//   kc = HKDF-SHA256(access key, salt empty, "sorvane sealed c2s", 32), ks the same with "... s2c"
//   request = nonce (12) ‖ ChaCha20-Poly1305(kc, nonce, aad "sorvane sealed request", command line)
//   answer  = base nonce (12) ‖ chunk 0 ‖ chunk 1 ‖ …; the plaintext (status byte, then the result) is cut
//             into pieces of 65,536 bytes, the last shorter (empty only when it is the only one); chunk i is
//             ChaCha20-Poly1305(ks, base nonce XOR i (12 bytes big-endian), aad = the request's nonce (12) ‖
//             i (8 bytes big-endian) ‖ 1 for the last chunk else 0, piece) with its 16-byte tag. The request's
//             nonce binds the answer to the request that asked for it: the answer to any other request
//             (another file or offset, or the same one sent earlier) does not open.

import { chacha20poly1305 } from '@noble/ciphers/chacha.js';
import { hkdf } from '@noble/hashes/hkdf.js';
import { sha256 } from '@noble/hashes/sha2.js';

export const KEY_LENGTH = 32;
export const KEY_TEXT_LENGTH = 43;
export const NONCE_LENGTH = 12;
export const TAG_LENGTH = 16;
export const PIECE_LENGTH = 65536;
export const CHUNK_LENGTH = PIECE_LENGTH + TAG_LENGTH;
export const REQUEST_OVERHEAD = NONCE_LENGTH + TAG_LENGTH;

// The status byte that leads an answer's plaintext. TICKETS_OFF: the PC hands out no download tickets
// (file contents travel sealed only), so the file is to be fetched with "get".
export const STATUS = { OK: 0, NOT_FOUND: 1, MALFORMED: 2, NOT_FILE: 3, READ_ERROR: 4, TICKETS_OFF: 5 };

const ASCII = new TextEncoder();
const INFO_C2S = ASCII.encode('sorvane sealed c2s');
const INFO_S2C = ASCII.encode('sorvane sealed s2c');
const REQUEST_AAD = ASCII.encode('sorvane sealed request');
const ALPHABET = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_';

// The 32 bytes of an access key written as 43 characters of base64url without padding; the last
// character's two unused bits must be 0, so that one key has one text. null for anything else.
export function decodeKey(text) {
  if (typeof text !== 'string' || text.length !== KEY_TEXT_LENGTH) return null;
  const key = new Uint8Array(KEY_LENGTH + 1);
  let bits = 0;
  let count = 0;
  let at = 0;
  for (const character of text) {
    const value = ALPHABET.indexOf(character);
    if (value < 0) return null;
    bits = (bits << 6) | value;
    count += 6;
    if (count >= 8) {
      count -= 8;
      key[at++] = (bits >> count) & 0xff;
      bits &= (1 << count) - 1;
    }
  }
  return bits === 0 ? key.slice(0, KEY_LENGTH) : null;
}

export function encodeKey(key) {
  let text = '';
  for (let i = 0; i < key.length; i += 3) {
    const group = (key[i] << 16) | ((key[i + 1] ?? 0) << 8) | (key[i + 2] ?? 0);
    const characters = Math.min(3, key.length - i) + 1;
    for (let c = 0; c < characters; c++) text += ALPHABET[(group >> (18 - 6 * c)) & 0x3f];
  }
  return text;
}

// HKDF with HMAC-SHA256; an empty salt is 32 zero bytes.
export function hkdfSha256(input, salt, info, length) {
  return hkdf(sha256, input, salt.length > 0 ? salt : undefined, info, length);
}

// The request key (c2s) and the answer key (s2c) of an access key.
export function deriveKeys(accessKey) {
  const none = new Uint8Array(0);
  return { c2s: hkdfSha256(accessKey, none, INFO_C2S, KEY_LENGTH), s2c: hkdfSha256(accessKey, none, INFO_S2C, KEY_LENGTH) };
}

// The body of a request: the nonce (12 fresh random bytes), then the sealed command line with its tag.
export function sealRequest(keys, nonce, command) {
  const sealed = chacha20poly1305(keys.c2s, nonce, REQUEST_AAD).encrypt(command);
  const body = new Uint8Array(NONCE_LENGTH + sealed.length);
  body.set(nonce, 0);
  body.set(sealed, NONCE_LENGTH);
  return body;
}

// The answer body's length for a plaintext of plainLength bytes, and back: -1 when no plaintext has
// an answer of that length.
export function answerLength(plainLength) {
  const chunks = plainLength === 0 ? 1 : Math.ceil(plainLength / PIECE_LENGTH);
  return NONCE_LENGTH + plainLength + chunks * TAG_LENGTH;
}

export function plainLength(length) {
  const chunked = length - NONCE_LENGTH;
  if (!Number.isSafeInteger(length) || chunked < TAG_LENGTH) return -1;
  const full = Math.floor(chunked / CHUNK_LENGTH);
  const rest = chunked % CHUNK_LENGTH;
  if (rest === 0) return full * PIECE_LENGTH;
  if (rest < TAG_LENGTH || (rest === TAG_LENGTH && full > 0)) return -1;
  return full * PIECE_LENGTH + rest - TAG_LENGTH;
}

// A chunk that does not authenticate: the answer was changed on its way, or is not under our key.
export class AnswerNotAuthentic extends Error {}

// Chunk i's nonce and aad in the answer to the request sent with requestNonce.
function chunkNonceAndAad(requestNonce, base, index, last) {
  if (requestNonce.length !== NONCE_LENGTH) throw new Error('not a request nonce');
  const nonce = Uint8Array.from(base);
  const aad = new Uint8Array(NONCE_LENGTH + 9);
  aad.set(requestNonce, 0);
  const view = new DataView(aad.buffer);
  view.setUint32(NONCE_LENGTH, Math.floor(index / 2 ** 32));
  view.setUint32(NONCE_LENGTH + 4, index >>> 0);
  aad[NONCE_LENGTH + 8] = last ? 1 : 0;
  for (let i = 0; i < 8; i++) nonce[4 + i] ^= aad[NONCE_LENGTH + i];
  return { nonce, aad };
}

// Seals one piece of the answer to a request (for tests and tools; the server seals the answers).
export function sealChunk(keys, requestNonce, base, index, last, piece) {
  const { nonce, aad } = chunkNonceAndAad(requestNonce, base, index, last);
  return chacha20poly1305(keys.s2c, nonce, aad).encrypt(piece);
}

// Opens an answer body of length bytes, the answer to the request sent with requestNonce, as it arrives.
// The returned function takes the next bytes of the body (any size) and gives back the plaintext that
// they complete, in order (the status byte first), as an array of Uint8Array; it throws
// AnswerNotAuthentic when a chunk does not authenticate (changed, cut, or the answer to another request),
// and Error when the length is not an answer's or more bytes come than it announced.
export function createOpener(keys, requestNonce, length) {
  if (plainLength(length) < 0) throw new Error('not a sealed answer length');
  if (requestNonce.length !== NONCE_LENGTH) throw new Error('not a request nonce');
  const bound = Uint8Array.from(requestNonce);
  const base = new Uint8Array(NONCE_LENGTH);
  let baseHave = 0;
  let left = length - NONCE_LENGTH;
  let index = 0;
  let chunk = new Uint8Array(Math.min(left, CHUNK_LENGTH));
  let chunkHave = 0;
  return function openBytes(bytes) {
    const plain = [];
    let at = 0;
    if (baseHave < NONCE_LENGTH) {
      at = Math.min(NONCE_LENGTH - baseHave, bytes.length);
      base.set(bytes.subarray(0, at), baseHave);
      baseHave += at;
    }
    while (at < bytes.length) {
      if (left === 0) throw new Error('more bytes than the answer announced');
      const take = Math.min(chunk.length - chunkHave, bytes.length - at);
      chunk.set(bytes.subarray(at, at + take), chunkHave);
      chunkHave += take;
      at += take;
      if (chunkHave < chunk.length) break;
      const last = left <= CHUNK_LENGTH;
      const { nonce, aad } = chunkNonceAndAad(bound, base, index, last);
      try {
        plain.push(chacha20poly1305(keys.s2c, nonce, aad).decrypt(chunk));
      } catch (error) {
        throw new AnswerNotAuthentic();
      }
      left -= chunk.length;
      index++;
      chunk = new Uint8Array(Math.min(left, CHUNK_LENGTH));
      chunkHave = 0;
    }
    return plain;
  };
}
