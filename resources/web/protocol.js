// The command protocol of /ftp.cgi as the page speaks it: the envelope, the command lines and the
// listing text. Everything here works on bytes (Uint8Array); names are CP932 on the wire and are decoded
// only for display, never encoded again.

// Envelope: 16 session-key bytes in clear, then "O" + K, "K" + K and the payload, each byte + K (mod 256).
export const SESSION_KEY_LENGTH = 16;
export const HEADER_LENGTH = 18;
const CHECK_1 = 0x4f;
const CHECK_2 = 0x4b;

// The server's largest request (request line, header lines, blank line and body together). The
// protocol's own numbers live in the C++ protocol layer; tests/fixtures/command_lines.json holds them and
// the node tests compare this one with it.
export const REQUEST_LIMIT = 1023;

// The key number: session key byte (16 mod L) mod 16 plus the password's first byte, for a password of
// any length L.
export function keyNumber(sessionKey, password) {
  return (sessionKey[(SESSION_KEY_LENGTH % password.length) % SESSION_KEY_LENGTH] + password[0]) & 0xff;
}

// 16 random session-key bytes; the first is never 0, since the server refuses an envelope that begins
// with 0. fillRandom fills a Uint8Array (crypto.getRandomValues).
export function newSessionKey(fillRandom) {
  const sessionKey = new Uint8Array(SESSION_KEY_LENGTH);
  do {
    fillRandom(sessionKey);
  } while (sessionKey[0] === 0);
  return sessionKey;
}

// The envelope of the payload under the password (both Uint8Array).
export function encipher(payload, password, sessionKey) {
  const envelope = new Uint8Array(HEADER_LENGTH + payload.length);
  envelope.set(sessionKey, 0);
  envelope[16] = CHECK_1;
  envelope[17] = CHECK_2;
  envelope.set(payload, HEADER_LENGTH);
  const k = keyNumber(sessionKey, password);
  for (let i = SESSION_KEY_LENGTH; i < envelope.length; i++) envelope[i] = (envelope[i] + k) & 0xff;
  return envelope;
}

export class PasswordMismatch extends Error {}

// Deciphers an answer as its bytes arrive. Each call takes the next piece of the envelope and gives back
// the payload bytes in it (the piece itself, shifted in place, or a part of it). Throws PasswordMismatch
// when the check bytes do not come out as "OK".
export function createDecipherer(password) {
  const head = new Uint8Array(HEADER_LENGTH);
  let headLength = 0;
  let k = -1;
  return function decipherPiece(piece) {
    let start = 0;
    if (k < 0) {
      start = Math.min(HEADER_LENGTH - headLength, piece.length);
      head.set(piece.subarray(0, start), headLength);
      headLength += start;
      if (headLength < HEADER_LENGTH) return piece.subarray(0, 0);
      k = keyNumber(head, password);
      if (((head[16] - k) & 0xff) !== CHECK_1 || ((head[17] - k) & 0xff) !== CHECK_2) throw new PasswordMismatch();
    }
    const payload = piece.subarray(start);
    subtractFromEach(payload, k);
    return payload;
  };
}

// Subtracts k (mod 256) from every byte, four bytes at a time where the bytes lie on a 4-byte boundary:
// with the top bit of each byte set in x and cleared in k, no byte borrows from its neighbour, and the
// XOR puts the right top bits back.
function subtractFromEach(bytes, k) {
  const high = 0x80808080;
  const kk = Math.imul(k, 0x01010101);
  let i = 0;
  const aligned = (4 - (bytes.byteOffset % 4)) % 4;
  for (; i < Math.min(aligned, bytes.length); i++) bytes[i] = (bytes[i] - k) & 0xff;
  if (i === bytes.length) return;
  const words = new Uint32Array(bytes.buffer, bytes.byteOffset + i, (bytes.length - i) >> 2);
  for (let w = 0; w < words.length; w++) {
    const x = words[w];
    words[w] = ((x | high) - (kk & ~high)) ^ ((x ^ ~kk) & high);
  }
  for (i += words.length * 4; i < bytes.length; i++) bytes[i] = (bytes[i] - k) & 0xff;
}

// The payload of a whole envelope; an envelope shorter than its head does not decipher.
export function decipher(envelope, password) {
  if (envelope.length < HEADER_LENGTH) throw new PasswordMismatch();
  return createDecipherer(password)(Uint8Array.from(envelope)).slice();
}

// The password as the server holds it: visible ASCII characters, one byte each (the settings admit
// letters and digits). null when it is empty or holds anything else.
export function passwordBytes(text) {
  if (text.length === 0 || !/^[\x21-\x7e]+$/.test(text)) return null;
  return new TextEncoder().encode(text);
}

const ASCII = new TextEncoder();

function join(...parts) {
  const bytes = new Uint8Array(parts.reduce((sum, part) => sum + part.length, 0));
  let at = 0;
  for (const part of parts) {
    bytes.set(part, at);
    at += part.length;
  }
  return bytes;
}

// "ls", TAB, path, CR LF: the path is the listing's bytes as they came.
export function lsCommand(path) {
  return join(ASCII.encode('ls\t'), path, ASCII.encode('\r\n'));
}

// "get", TAB, path, TAB, offset, CR LF.
export function getCommand(path, offset) {
  return join(ASCII.encode('get\t'), path, ASCII.encode(`\t${offset}\r\n`));
}

// "ticket", blank, path, CR LF: asks for a ticket that lets the browser fetch the file by plain HTTP.
export function ticketCommand(path) {
  return join(ASCII.encode('ticket '), path, ASCII.encode('\r\n'));
}

// The answer to "ticket": "TICKET SIZE MTIME" CR LF in ASCII, the ticket 22 characters of base64url,
// the size in bytes and the time in seconds since 1970 (after a '-' for a file written before then), of 1
// to 16 digits each. { ticket, size, mtime }, or null when the answer is of another shape.
export function parseTicket(bytes) {
  const text = String.fromCharCode(...bytes.subarray(0, 80));
  const fields = bytes.length <= 80 && /^([A-Za-z0-9_-]{22}) ([0-9]{1,16}) (-?[0-9]{1,16})\r\n$/.exec(text);
  if (!fields) return null;
  const [size, mtime] = [Number(fields[2]), Number(fields[3])];
  if (!Number.isSafeInteger(size) || !Number.isSafeInteger(mtime)) return null;
  return { ticket: fields[1], size, mtime };
}

// The address of a ticket's file: the name only for the browser (the file's name when saved), and
// ?dl=1 asks the server to have it saved rather than shown.
export function ticketUrl(ticket, name, download) {
  return `/f/${ticket}/${encodeURIComponent(name)}${download ? '?dl=1' : ''}`;
}

const CP932 = new TextDecoder('shift_jis');

// The text of CP932 bytes, for display only.
export function decodeName(bytes) {
  return CP932.decode(bytes);
}

// The entries of a listing text: one line per entry, six fields split by TAB, ended by CR LF. TAB, CR
// and LF never occur inside a CP932 character, so the bytes are split as they are. Each entry keeps its
// physical path as bytes, for the next command. A line of another shape is left out.
export function parseListing(bytes) {
  const entries = [];
  let lineStart = 0;
  for (let i = 0; i + 1 < bytes.length; i++) {
    if (bytes[i] !== 0x0d || bytes[i + 1] !== 0x0a) continue;
    const entry = parseLine(bytes.subarray(lineStart, i));
    if (entry !== null) entries.push(entry);
    lineStart = i + 2;
    i++;
  }
  return entries;
}

function parseLine(line) {
  const fields = [];
  let fieldStart = 0;
  for (let i = 0; i <= line.length; i++) {
    if (i === line.length || line[i] === 0x09) {
      fields.push(line.subarray(fieldStart, i));
      fieldStart = i + 1;
    }
  }
  if (fields.length !== 6 || fields[0].length === 0) return null;
  const [name, type, size, time, path, logical] = fields;
  const folder = decodeName(type) === '<DIR>';
  return {
    name: decodeName(name),
    folder,
    parent: folder && decodeName(name) === '..',
    size: folder || size.length === 0 ? null : Number(decodeName(size)),
    time: decodeName(time),
    path: path.slice(),
    logical: decodeName(logical),
  };
}
