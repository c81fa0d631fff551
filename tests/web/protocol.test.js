// The page's protocol code under node's test runner: the envelope against the cipher's own known cases,
// the listing parser and the command lines on CP932 names whose trail byte is 0x5C (and with blanks), the
// ticket's answer, the legacy transport
// on a stand-in fetch, and the resumed download.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';

import { downloadFile } from '../../resources/web/download.js';
import {
  createDecipherer, decipher, decodeName, encipher, getCommand, lsCommand, parseListing, parseTicket, passwordBytes,
  PasswordMismatch, REQUEST_LIMIT, ticketCommand, ticketUrl,
} from '../../resources/web/protocol.js';
import { STATUS } from '../../resources/web/sealed.js';
import { FAILURE, legacyTransport, TransportError } from '../../resources/web/transport.js';

const hex = (text) => (text === '-' ? new Uint8Array(0) : Uint8Array.from(Buffer.from(text, 'hex')));
const cp932 = (...parts) => Uint8Array.from(Buffer.concat(parts.map((part) => (typeof part === 'string' ? Buffer.from(part, 'latin1') : Buffer.from(part)))));

const cases = readFileSync(new URL('../fixtures/envelope_cases.txt', import.meta.url), 'latin1')
  .split('\n')
  .filter((line) => line !== '' && !line.startsWith('#'))
  .map((line) => line.split(' ').map(hex));

test('the envelope gives the cipher\'s known bytes and deciphers them, whole or piece by piece', () => {
  assert.equal(cases.length, 10);
  assert.ok(cases.some(([password]) => password.length > 16), 'a password longer than 16 bytes');
  for (const [password, sessionKey, payload, envelope] of cases) {
    assert.deepEqual(encipher(payload, password, sessionKey), envelope);
    assert.deepEqual(decipher(envelope, password), payload);
    const decipherPiece = createDecipherer(password);
    const pieces = [...envelope].map((byte) => [...decipherPiece(Uint8Array.of(byte))]);
    assert.deepEqual(Uint8Array.from(pieces.flat()), payload);
  }
});

test('a long answer deciphers the same in pieces of any size and alignment', () => {
  const [password, sessionKey] = cases[6];
  const payload = Uint8Array.from({ length: 300001 }, (_, i) => (i * 131 + (i >> 9)) & 0xff);
  const envelope = encipher(payload, password, sessionKey);
  const decipherPiece = createDecipherer(password);
  const out = [];
  const sizes = [1, 3, 18, 4096, 7, 65537, 2];
  for (let at = 0, n = 0; at < envelope.length; n++) {
    const size = sizes[n % sizes.length];
    out.push(...decipherPiece(envelope.slice(at, at + size)));
    at += size;
  }
  assert.deepEqual(Uint8Array.from(out), payload);
});

test('an answer under another password, or shorter than its head, does not decipher', () => {
  const [password, sessionKey, payload] = cases[0];
  const envelope = encipher(payload, password, sessionKey);
  assert.throws(() => decipher(envelope, Uint8Array.of(0x62)), PasswordMismatch);
  assert.throws(() => decipher(envelope.subarray(0, 17), password), PasswordMismatch);
  assert.equal(passwordBytes(''), null);
  assert.equal(passwordBytes('パス'), null);
  assert.deepEqual(passwordBytes('tarimuso'), new TextEncoder().encode('tarimuso'));
});

// The protocol's conformance cases, shared with the C++ protocol test: a text there is bytes, one
// character (U+0000-U+00FF) each.
const conformance = JSON.parse(readFileSync(new URL('../fixtures/command_lines.json', import.meta.url), 'utf8'));
const bytesOf = (text) => Uint8Array.from(Buffer.from(text, 'latin1'));

test('the page keeps to the protocol\'s cases: limits, status bytes, command lines, listings and ticket answers', () => {
  assert.equal(REQUEST_LIMIT, conformance.limits.request);
  assert.deepEqual(STATUS, conformance.status);
  for (const { path, offset, ls, get, page_ticket: ticket } of conformance.commands) {
    assert.deepEqual(lsCommand(bytesOf(path)), bytesOf(ls));
    assert.deepEqual(getCommand(bytesOf(path), Number(offset)), bytesOf(get));
    assert.deepEqual(ticketCommand(bytesOf(path)), bytesOf(ticket));
  }
  const expected = (fields) => {
    const [name, type, size, time, path, logical] = fields.map(bytesOf);
    const folder = decodeName(type) === '<DIR>';
    return {
      name: decodeName(name), folder, parent: folder && decodeName(name) === '..',
      size: folder || size.length === 0 ? null : Number(decodeName(size)), time: decodeName(time), path, logical: decodeName(logical),
    };
  };
  for (const { text, entries } of conformance.listings) assert.deepEqual(parseListing(bytesOf(text)), entries.map(expected), JSON.stringify(text));
  // sorvane-client refuses these texts whole; the page leaves out each line of another shape.
  for (const { text, page_entries: entries } of conformance.bad_listings) assert.deepEqual(parseListing(bytesOf(text)), entries.map(expected), JSON.stringify(text));
  for (const { answer, ticket, size, mtime } of conformance.tickets) {
    const want = ticket === null ? null : { ticket, size: Number(size), mtime: Number(mtime) };
    assert.deepEqual(parseTicket(bytesOf(answer)), want, JSON.stringify(answer));
  }
});

// ソ = 83 5C, 表 = 95 5C: a trail byte that equals the Windows separator.
const SOFT = [0x83, 0x5c, 0x83, 0x74, 0x83, 0x67];
const SHEET = [0x95, 0x5c, 0x8c, 0x76, 0x8e, 0x5a];
const PLAN = [0x97, 0x5c, 0x92, 0xe8, 0x95, 0x5c, 0x2e, 0x74, 0x78, 0x74]; // 予定表.txt

test('listings keep every path as the bytes that came, and name them for display', () => {
  const root = cp932(SOFT, '\t<DIR>\t\t\tC:\\', SOFT, '\t/', SOFT, '\r\n', SHEET, '\t<DIR>\t\t\tD:\\data\\', SHEET, '\t/', SHEET, '\r\n');
  const [soft, sheet] = parseListing(root);
  assert.deepEqual([soft.name, soft.folder, soft.logical, soft.size], ['ソフト', true, '/ソフト', null]);
  assert.deepEqual(soft.path, cp932('C:\\', SOFT));
  assert.deepEqual([sheet.name, sheet.logical], ['表計算', '/表計算']);
  assert.deepEqual(sheet.path, cp932('D:\\data\\', SHEET));

  const folder = cp932(
    '..\t<DIR>\t\t\t\t/\r\n',
    PLAN, '\t\t1234\t2024/01/05 09:03:07\tC:\\', SOFT, '\\', PLAN, '\t/', SOFT, '/', PLAN, '\r\n',
    'a b\t\t0\t2024/01/05 09:03:07\tC:\\', SOFT, '\\a b\t/', SOFT, '/a b\r\n',
    'broken line\r\n',
  );
  const [up, plan, blank, ...rest] = parseListing(folder);
  assert.equal(rest.length, 0, 'a line of another shape is left out');
  assert.deepEqual([up.name, up.parent, up.path.length, up.logical], ['..', true, 0, '/']);
  assert.deepEqual([plan.name, plan.folder, plan.size, plan.time], ['予定表.txt', false, 1234, '2024/01/05 09:03:07']);
  assert.deepEqual(plan.path, cp932('C:\\', SOFT, '\\', PLAN));
  assert.equal(blank.size, 0);

  assert.deepEqual(lsCommand(soft.path), cp932('ls\tC:\\', SOFT, '\r\n'));
  assert.deepEqual(getCommand(plan.path, 4096), cp932('get\tC:\\', SOFT, '\\', PLAN, '\t4096\r\n'));
  assert.deepEqual(ticketCommand(blank.path), cp932('ticket C:\\', SOFT, '\\a b\r\n'));
});

test('a ticket answer gives the ticket, a size past 4 GiB and the time; an answer of another shape none', () => {
  const ticket = 'AbCdEfGhIjKlMnOpQr-_09';
  const answer = (text) => new TextEncoder().encode(text);
  assert.deepEqual(parseTicket(answer(`${ticket} 6442450944 1700000000\r\n`)), { ticket, size: 6442450944, mtime: 1700000000 });
  assert.deepEqual(parseTicket(answer(`${ticket} 0 0\r\n`)), { ticket, size: 0, mtime: 0 });
  for (const wrong of [
    `${ticket} 12 1700000000`, // no line end
    `${ticket.slice(1)} 12 1700000000\r\n`, // 21 characters
    `${ticket}A 12 1700000000\r\n`,
    `${ticket.slice(0, 21)}+ 12 1700000000\r\n`, // base64, not base64url
    `${ticket} -12 1700000000\r\n`,
    `${ticket} 12\r\n`,
    `${ticket}  12 1700000000\r\n`,
    `${ticket} 99999999999999999 1700000000\r\n`, // past what a number holds exactly
    '',
  ]) {
    assert.equal(parseTicket(answer(wrong)), null, JSON.stringify(wrong));
  }
  // The name is only for the browser: any character goes, percent-encoded as UTF-8.
  assert.equal(ticketUrl(ticket, '予定 表#1?.txt', false), `/f/${ticket}/%E4%BA%88%E5%AE%9A%20%E8%A1%A8%231%3F.txt`);
  assert.equal(ticketUrl(ticket, 'a.bin', true), `/f/${ticket}/a.bin?dl=1`);
});

// A stand-in for the server's command route over fetch: each posted envelope is deciphered, answered by
// answer(command) with { payload } (enciphered under serverPassword and sent in pieces, broken off after
// breakAfter bytes when given) or { refuse: true }; the page's probe is answered while reachable.
function fakeServer(password, answer, serverPassword = password) {
  const server = { commands: [], reachable: true };
  server.fetch = async (url, options) => {
    if (options.signal && options.signal.aborted) throw new DOMException('aborted', 'AbortError');
    if (url === '/web/') {
      if (!server.reachable) throw new TypeError('Failed to fetch');
      return new Response('page');
    }
    assert.equal(url, '/ftp.cgi');
    assert.equal(options.method, 'POST');
    // The referrer stays on our own origin (with none, WebKit sends "Origin: null", which the server refuses).
    assert.equal(options.referrerPolicy, 'same-origin');
    assert.equal(options.credentials, 'omit');
    if (!server.reachable) throw new TypeError('Failed to fetch');
    const command = new TextDecoder('latin1').decode(decipher(options.body, password));
    server.commands.push(command);
    const reply = answer(command);
    if (reply.refuse) throw new TypeError('Failed to fetch');
    const envelope = encipher(reply.payload, serverPassword, Uint8Array.of(7, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
    const limit = reply.breakAfter ?? envelope.length;
    let at = 0;
    const body = new ReadableStream({
      pull(controller) {
        if (at < limit) {
          controller.enqueue(envelope.slice(at, Math.min(limit, at + 1000)));
          at += 1000;
        } else if (limit < envelope.length) {
          controller.error(new TypeError('network error'));
        } else {
          controller.close();
        }
      },
    });
    return new Response(body, { headers: { 'Content-Length': String(envelope.length) } });
  };
  return server;
}

const PASSWORD = new TextEncoder().encode('K0123456789abcdefghi');
const environmentOf = (server) => ({ fetch: server.fetch, fillRandom: (bytes) => bytes.fill(0x42), commandUrl: '/ftp.cgi', probeUrl: '/web/' });

async function failureOf(promise) {
  try {
    await promise;
  } catch (error) {
    assert.ok(error instanceof TransportError, String(error));
    return error.kind;
  }
  assert.fail('the request did not fail');
}

test('the legacy transport tells an answer, a refusal, an unreachable server, another password and a request too long', async () => {
  const listing = cp932(SOFT, '\t<DIR>\t\t\tC:\\', SOFT, '\t/', SOFT, '\r\n');
  let server = fakeServer(PASSWORD, () => ({ payload: listing }));
  const got = [];
  let announced = -1;
  await legacyTransport(PASSWORD, environmentOf(server)).run(lsCommand(cp932('/')), {
    onLength: (length) => { announced = length; },
    onData: (bytes) => got.push(...bytes),
  });
  assert.deepEqual(server.commands, ['ls\t/\r\n']);
  assert.equal(announced, listing.length);
  assert.deepEqual(Uint8Array.from(got), listing);

  const quiet = { onLength() {}, onData() {} };
  server = fakeServer(PASSWORD, () => ({ refuse: true }));
  assert.equal(await failureOf(legacyTransport(PASSWORD, environmentOf(server)).run(lsCommand(cp932('/x')), quiet)), FAILURE.REFUSED);
  server.reachable = false;
  assert.equal(await failureOf(legacyTransport(PASSWORD, environmentOf(server)).run(lsCommand(cp932('/x')), quiet)), FAILURE.UNREACHABLE);
  server = fakeServer(PASSWORD, () => ({ payload: listing }), new TextEncoder().encode('other'));
  assert.equal(await failureOf(legacyTransport(PASSWORD, environmentOf(server)).run(lsCommand(cp932('/')), quiet)), FAILURE.PASSWORD);
  assert.equal(await failureOf(legacyTransport(PASSWORD, environmentOf(server)).run(lsCommand(new Uint8Array(400).fill(0x41)), quiet)), FAILURE.TOO_LONG);
  const aborted = new AbortController();
  aborted.abort();
  assert.equal(await failureOf(legacyTransport(PASSWORD, environmentOf(server)).run(lsCommand(cp932('/')), { ...quiet, signal: aborted.signal })), FAILURE.ABORTED);
});

test('a download that breaks off asks again from the offset it holds and ends byte-exact', async () => {
  const file = Uint8Array.from({ length: 250000 }, (_, i) => (i * 7 + (i >> 8)) & 0xff);
  const path = cp932('C:\\', SOFT, '\\', PLAN);
  const breaks = [100000, 3000, null];
  const server = fakeServer(PASSWORD, (command) => {
    const offset = Number(command.split('\t')[2]);
    const breakAt = breaks.shift();
    return { payload: file.subarray(offset), breakAfter: breakAt === null ? undefined : 18 + breakAt };
  });
  const retries = [];
  const blob = await downloadFile(legacyTransport(PASSWORD, environmentOf(server)), path, file.length, {
    attempts: 3, retryDelay: () => 0, onProgress() {}, onRetry: (attempt) => retries.push(attempt),
  });
  assert.deepEqual(new Uint8Array(await blob.arrayBuffer()), file);
  const asked = server.commands.map((command) => command.split('\t')[2]);
  assert.deepEqual(asked, ['0\r\n', '100000\r\n', '103000\r\n']);
  assert.ok(server.commands.every((command) => command.startsWith(new TextDecoder('latin1').decode(cp932('get\t', path, '\t')))));
  assert.deepEqual(retries, [1, 1], 'every answer that brought bytes starts the count of attempts again');
});
