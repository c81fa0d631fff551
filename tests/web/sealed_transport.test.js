// The page's sealed transport on a stand-in fetch that plays the server with node's own ChaCha20-Poly1305:
// answers opened piece by piece, each status byte as its failure, a changed byte, a key the server does
// not take, a download of several chunks that breaks off and resumes, and answers to other requests handed
// in place of ours.
import assert from 'node:assert/strict';
import { createDecipheriv, hkdfSync, randomFillSync } from 'node:crypto';
import { test } from 'node:test';

import { startDownload } from '../../resources/web/download.js';
import { getCommand, lsCommand } from '../../resources/web/protocol.js';
import { sealChunk, PIECE_LENGTH, deriveKeys } from '../../resources/web/sealed.js';
import { sealedTransport } from '../../resources/web/sealed_transport.js';
import { FAILURE, TransportError } from '../../resources/web/transport.js';

const KEY = Uint8Array.from({ length: 32 }, (_, i) => (i * 7 + 3) & 0xff);
const ascii = (text) => new TextEncoder().encode(text);

// The server's side: opens the request with kc (node's OpenSSL), gives the command line to the handler,
// and seals its { status, result } into the answer to that request; the answer's body comes in pieces of
// `piece` bytes. Each answer is kept in `answers`, as one between the two could capture it.
function fakeServer(handler, { key = KEY, piece = 7000, cutAfter = Infinity } = {}) {
  const kc = Buffer.from(hkdfSync('sha256', key, Buffer.alloc(0), 'sorvane sealed c2s', 32));
  const server = { commands: [], answers: [], reachable: true };
  server.fetch = async (url, options) => {
    if (url === '/web/') {
      if (!server.reachable) throw new TypeError('unreachable');
      return new Response('page');
    }
    assert.equal(url, '/sealed.cgi');
    const body = Buffer.from(options.body);
    const decipher = createDecipheriv('chacha20-poly1305', kc, body.subarray(0, 12), { authTagLength: 16 });
    decipher.setAAD(ascii('sorvane sealed request'), { plaintextLength: body.length - 28 });
    decipher.setAuthTag(body.subarray(body.length - 16));
    let command;
    try {
      command = Buffer.concat([decipher.update(body.subarray(12, body.length - 16)), decipher.final()]).toString('latin1');
    } catch (error) {
      throw new TypeError('closed without an answer');
    }
    if (!server.reachable) throw new TypeError('unreachable');
    server.commands.push(command);
    const { status, result = new Uint8Array(0), change } = handler(command);
    const plain = Uint8Array.from([status, ...result]);
    const answer = seal(plain, body.subarray(0, 12));
    if (change !== undefined) answer[change] ^= 1;
    server.answers.push(answer);
    return new Response(stream(answer, piece, cutAfter), { headers: { 'Content-Length': String(answer.length) } });
  };
  return server;
}

function seal(plain, requestNonce) {
  const keys = deriveKeys(KEY);
  const base = Uint8Array.from({ length: 12 }, (_, i) => 200 - i);
  const count = plain.length === 0 ? 1 : Math.ceil(plain.length / PIECE_LENGTH);
  const parts = [base];
  for (let i = 0; i < count; i++) {
    const piece = plain.subarray(i * PIECE_LENGTH, (i + 1) * PIECE_LENGTH);
    parts.push(sealChunk(keys, requestNonce, base, i, i === count - 1, piece));
  }
  return Uint8Array.from(Buffer.concat(parts));
}

function stream(bytes, piece, cutAfter) {
  let at = 0;
  return new ReadableStream({
    pull(controller) {
      if (at >= cutAfter) {
        controller.error(new TypeError('connection reset'));
        return;
      }
      if (at >= bytes.length) {
        controller.close();
        return;
      }
      const end = Math.min(at + piece, bytes.length, cutAfter);
      controller.enqueue(bytes.slice(at, end));
      at = end;
    },
  });
}

const environmentOf = (server) => ({
  fetch: server.fetch, fillRandom: (bytes) => randomFillSync(bytes), sealedUrl: '/sealed.cgi', probeUrl: '/web/',
});

async function failureOf(promise) {
  try {
    await promise;
  } catch (error) {
    assert.ok(error instanceof TransportError, String(error));
    return error.kind;
  }
  return 'no failure';
}

test('the sealed transport gives the result, and each status and refusal as its failure', async () => {
  const listing = ascii('a.txt\t\t5\t2026/01/01 00:00:00\t/s/a.txt\t/s/a.txt\r\n');
  let server = fakeServer(() => ({ status: 0, result: listing }));
  const got = [];
  let announced = -1;
  await sealedTransport(KEY, environmentOf(server)).run(lsCommand(ascii('/')), {
    onLength: (length) => { announced = length; },
    onData: (bytes) => got.push(...bytes),
  });
  assert.deepEqual(server.commands, ['ls\t/\r\n']);
  assert.equal(announced, listing.length);
  assert.deepEqual(Uint8Array.from(got), listing);

  const quiet = { onLength() {}, onData() {} };
  const cases = [[1, FAILURE.NOT_FOUND], [2, FAILURE.MALFORMED], [3, FAILURE.NOT_FILE], [4, FAILURE.READ_ERROR], [5, FAILURE.TICKETS_OFF],
    [9, FAILURE.BROKEN]];
  for (const [status, kind] of cases) {
    server = fakeServer(() => ({ status }));
    assert.equal(await failureOf(sealedTransport(KEY, environmentOf(server)).run(lsCommand(ascii('/x')), quiet)), kind, String(status));
  }
  server = fakeServer(() => ({ status: 0, result: listing, change: 14 }));
  assert.equal(await failureOf(sealedTransport(KEY, environmentOf(server)).run(lsCommand(ascii('/')), quiet)), FAILURE.TAMPERED);
  server = fakeServer(() => ({ status: 0 }), { key: new Uint8Array(32) });
  assert.equal(await failureOf(sealedTransport(KEY, environmentOf(server)).run(lsCommand(ascii('/')), quiet)), FAILURE.KEY);
  server.reachable = false;
  assert.equal(await failureOf(sealedTransport(KEY, environmentOf(server)).run(lsCommand(ascii('/')), quiet)), FAILURE.UNREACHABLE);
});

test('a download of several chunks that breaks off resumes from the bytes it holds', async () => {
  const file = Uint8Array.from({ length: 3 * PIECE_LENGTH + 500 }, (_, i) => (i * 31 + (i >> 11)) & 0xff);
  let calls = 0;
  const server = fakeServer((command) => {
    const offset = Number(command.split('\t')[2]);
    return { status: 0, result: file.subarray(offset) };
  });
  const environment = environmentOf(server);
  const fetchOnce = environment.fetch;
  // The first answer breaks off inside the second chunk; the next ones are whole.
  environment.fetch = async (url, options) => {
    if (url !== '/sealed.cgi' || calls++ > 0) return fetchOnce(url, options);
    const first = await fetchOnce(url, options);
    const bytes = new Uint8Array(await first.arrayBuffer());
    return new Response(stream(bytes, 5000, 12 + 65552 + 3000), { headers: { 'Content-Length': String(bytes.length) } });
  };
  const clock = { now: () => 0, sleep: async () => {} };
  const blob = await startDownload(sealedTransport(KEY, environment), ascii('/s/f'), file.length, {
    clock, onProgress() {}, onRetry() {}, onPaused() {},
  }).result;
  assert.deepEqual(new Uint8Array(await blob.arrayBuffer()), file);
  assert.deepEqual(server.commands, ['get\t/s/f\t0\r\n', `get\t/s/f\t${PIECE_LENGTH - 1}\r\n`]);
  assert.equal(getCommand(ascii('/s/f'), 5 * 2 ** 30).length, 'get\t/s/f\t5368709120\r\n'.length);
});

test('an authentic answer to another request is refused as tampered, and none of it is handed out', async () => {
  const doc = Uint8Array.from({ length: 2 * PIECE_LENGTH + 300 }, (_, i) => (i * 13 + 1) & 0xff);
  const other = ascii('the other file');
  const server = fakeServer((command) => {
    const [, path, offset] = command.split('\t');
    return { status: 0, result: (path === '/s/doc.txt' ? doc : other).subarray(Number(offset)) };
  });
  const environment = environmentOf(server);
  const transport = sealedTransport(KEY, environment);
  const got = [];
  const collect = { onLength() {}, onData: (bytes) => got.push(...bytes) };
  // Answers captured on the way: other.txt whole, doc.txt from offset 0.
  await transport.run(getCommand(ascii('/s/other.txt'), 0), collect);
  await transport.run(getCommand(ascii('/s/doc.txt'), 0), collect);
  const [otherAnswer, docAnswer] = server.answers;
  got.length = 0;
  // Between page and server, the captured answer is handed back in place of the one to each request: a
  // swapped file, a resume spliced with the answer from offset 0, and a request replayed as it was sent.
  let handOver = null;
  let sent = null;
  environment.fetch = async (url, options) => {
    const response = await server.fetch(url, options);
    sent = options.body;
    if (url !== '/sealed.cgi' || handOver === null) return response;
    return new Response(stream(handOver, 3000, Infinity), { headers: { 'Content-Length': String(handOver.length) } });
  };
  const relayed = sealedTransport(KEY, environment);
  for (const [name, command, captured] of [
    ['swapped', getCommand(ascii('/s/doc.txt'), 0), otherAnswer],
    ['spliced resume', getCommand(ascii('/s/doc.txt'), 1000), docAnswer],
  ]) {
    handOver = captured;
    assert.equal(await failureOf(relayed.run(command, collect)), FAILURE.TAMPERED, name);
    assert.deepEqual(got, [], name);
  }
  // The request replayed: the server answers it again, and that answer opens only for the original one.
  handOver = null;
  await relayed.run(getCommand(ascii('/s/doc.txt'), PIECE_LENGTH), collect);
  got.length = 0;
  await server.fetch('/sealed.cgi', { method: 'POST', body: sent });
  handOver = server.answers[server.answers.length - 1];
  assert.equal(await failureOf(relayed.run(getCommand(ascii('/s/doc.txt'), PIECE_LENGTH), collect)), FAILURE.TAMPERED);
  assert.deepEqual(got, []);
});
