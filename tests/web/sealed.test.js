// The page's sealed commands under node's test runner, against the known answers that the server's unit
// tests read too (tests/fixtures/sealed_vectors.json, worked out apart from both): the keys, the access
// key's text, the request, the answer's chunks, and answers that were cut, changed or meant for another
// request.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';

import {
  AnswerNotAuthentic, answerLength, CHUNK_LENGTH, createOpener, decodeKey, deriveKeys, encodeKey, hkdfSha256, PIECE_LENGTH,
  plainLength, sealChunk, sealRequest,
} from '../../resources/web/sealed.js';

const vectors = JSON.parse(readFileSync(new URL('../fixtures/sealed_vectors.json', import.meta.url), 'utf8'));
const hex = (text) => Uint8Array.from(Buffer.from(text, 'hex'));
const toHex = (bytes) => Buffer.from(bytes).toString('hex');
const keys = deriveKeys(hex(vectors.access_key.key));
const base = hex(vectors.answer_base_nonce);
// The fixture's answers answer its request.
const requestNonce = hex(vectors.request.nonce);

function plainOf(answer) {
  if (answer.plain !== undefined) return hex(answer.plain);
  return Uint8Array.from({ length: answer.plain_length }, (_, i) => (vectors.pattern_multiplier * i + vectors.pattern_addend) & 0xff);
}

// The whole answer body of a plaintext, and its chunks' tags.
function sealAnswer(plain, bound = requestNonce) {
  const count = plain.length === 0 ? 1 : Math.ceil(plain.length / PIECE_LENGTH);
  const parts = [base];
  const tags = [];
  for (let i = 0; i < count; i++) {
    const piece = plain.subarray(i * PIECE_LENGTH, (i + 1) * PIECE_LENGTH);
    const sealed = sealChunk(keys, bound, base, i, i === count - 1, piece);
    parts.push(sealed);
    tags.push(toHex(sealed.subarray(sealed.length - 16)));
  }
  return { body: Uint8Array.from(Buffer.concat(parts)), tags };
}

// Feeds the body to an opener in pieces of the given sizes, in turn; gives the plaintext.
function openInPieces(body, sizes, length = body.length, bound = requestNonce) {
  const open = createOpener(keys, bound, length);
  const out = [];
  for (let at = 0, n = 0; at < body.length; n++) {
    const size = sizes[n % sizes.length];
    for (const piece of open(body.subarray(at, at + size))) out.push(piece);
    at += size;
  }
  return Uint8Array.from(Buffer.concat(out));
}

test('HKDF and the two keys give the known answers', () => {
  for (const item of vectors.hkdf) {
    assert.equal(toHex(hkdfSha256(hex(item.ikm), hex(item.salt), hex(item.info), item.length)), item.okm, item.name);
  }
  assert.equal(toHex(keys.c2s), vectors.access_key.kc);
  assert.equal(toHex(keys.s2c), vectors.access_key.ks);
});

test('the access key has one text of 43 characters', () => {
  assert.equal(toHex(decodeKey(vectors.access_key.text)), vectors.access_key.key);
  assert.equal(encodeKey(hex(vectors.access_key.key)), vectors.access_key.text);
  for (const text of vectors.key_texts_refused) assert.equal(decodeKey(text), null, text);
});

test('the request seals to the known body', () => {
  const body = sealRequest(keys, hex(vectors.request.nonce), hex(vectors.request.command));
  assert.equal(toHex(body), vectors.request.body);
});

test('answers frame into the known chunks and open in pieces of any size', () => {
  for (const answer of vectors.answers) {
    const plain = plainOf(answer);
    assert.equal(answerLength(plain.length), answer.answer_length, answer.name);
    assert.equal(plainLength(answer.answer_length), plain.length, answer.name);
    const { body, tags } = sealAnswer(plain);
    assert.deepEqual(tags, answer.tags, answer.name);
    if (answer.answer !== undefined) assert.equal(toHex(body), answer.answer, answer.name);
    else assert.equal(createHash('sha256').update(body).digest('hex'), answer.answer_sha256, answer.name);
    assert.deepEqual(openInPieces(body, [body.length]), plain, answer.name);
    assert.deepEqual(openInPieces(body, [1, 5, 12, 4096, 65551, 65553, 7]), plain, answer.name);
  }
  for (const length of vectors.answer_lengths_refused) assert.equal(plainLength(length), -1, String(length));
  assert.equal(plainLength(answerLength(5 * 2 ** 30 + 3)), 5 * 2 ** 30 + 3);
});

test('a changed byte, a cut at a chunk boundary or chunks swapped do not open', () => {
  const plain = plainOf(vectors.answers.find((answer) => answer.plain_length === 3 * PIECE_LENGTH));
  const { body } = sealAnswer(plain);
  const changed = Uint8Array.from(body);
  changed[12 + CHUNK_LENGTH + 100] ^= 1;
  assert.throws(() => openInPieces(changed, [9000]), AnswerNotAuthentic);
  // Two whole chunks announced as the whole answer: the second was not sealed as the last one.
  const cut = body.subarray(0, 12 + 2 * CHUNK_LENGTH);
  assert.throws(() => openInPieces(cut, [cut.length]), AnswerNotAuthentic);
  const swapped = Uint8Array.from(body);
  swapped.set(body.subarray(12 + CHUNK_LENGTH, 12 + 2 * CHUNK_LENGTH), 12);
  swapped.set(body.subarray(12, 12 + CHUNK_LENGTH), 12 + CHUNK_LENGTH);
  assert.throws(() => openInPieces(swapped, [swapped.length]), AnswerNotAuthentic);
  assert.throws(() => openInPieces(body, [body.length], body.length - 1), Error);
});

test('an answer opens only for the request that asked for it', () => {
  const other = Uint8Array.from(requestNonce);
  other[11] ^= 1;
  for (const answer of vectors.answers) {
    const { body } = sealAnswer(plainOf(answer));
    assert.throws(() => openInPieces(body, [body.length], body.length, other), AnswerNotAuthentic, answer.name);
  }
});
