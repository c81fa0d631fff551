// Transports: how one command goes to the server and how its answer comes back, piece by piece.
//
// A transport is an object with
//   run(command, { signal, onLength(payloadLength), onData(bytes) }) -> Promise
// that sends the command line (bytes), calls onLength once with the length of the answer's payload when
// the answer begins (null when the server does not say), then onData with the payload's plain bytes in
// order, and resolves when the answer is complete. It rejects with a TransportError. Another transport
// (another endpoint, another cipher) stands beside this one with the same run().

import { createDecipherer, encipher, HEADER_LENGTH, newSessionKey, PasswordMismatch, REQUEST_LIMIT } from './protocol.js';

export const FAILURE = {
  REFUSED: 'refused', // the server closed the connection without an answer
  PASSWORD: 'password', // the answer does not decipher with our password
  UNREACHABLE: 'unreachable', // nothing answers at the server's address
  BROKEN: 'broken', // the answer began and broke off, or is no command's answer
  ABORTED: 'aborted', // the user cancelled
  TOO_LONG: 'too-long', // the request would not fit the server's limit
  LEGACY_OFF: 'legacy-off', // the server does not take the password's envelope (it answers 400)
  KEY: 'key', // sealed: the server closed without an answer, so it does not take our key
  TAMPERED: 'tampered', // sealed: a chunk of the answer does not authenticate
  NOT_FOUND: 'not-found', // sealed status 1: not published or not found
  MALFORMED: 'malformed', // sealed status 2: the command (or the offset) cannot be taken
  NOT_FILE: 'not-file', // sealed status 3: not a file
  READ_ERROR: 'read-error', // sealed status 4: the server cannot read the file
  TICKETS_OFF: 'tickets-off', // sealed status 5: the PC hands out no tickets; files come sealed
  ADDRESS: 'address', // 421 or 403: the server takes no commands by this address (another name for the PC)
};

// The failure of an answer that is not 200: the refusals of the server's Host and cross-site checks do
// not pass by asking again; anything else is taken as broken.
export function answerFailure(status) {
  if (status === 421 || status === 403) return new TransportError(FAILURE.ADDRESS, `HTTP ${status}`);
  return new TransportError(FAILURE.BROKEN, `HTTP ${status}`);
}

export class TransportError extends Error {
  constructor(kind, detail) {
    super(detail || kind);
    this.kind = kind;
  }
}

// What Chromium puts in front of the body of the command POST (request line and header lines, measured
// by the browser test), with room for a longer user agent and language list.
export const BROWSER_HEADER_BUDGET = 640;

// An answer that brings no byte for this long is taken as broken.
export const STALL_MILLISECONDS = 30000;

// No cookies and no cache headers: the request must stay small. (Cookies are not kept apart by port:
// another program on the PC could give the host name a cookie that no longer fits the request.) The
// referrer goes to our own origin only: with 'no-referrer' an engine that follows the fetch standard to
// the letter (WebKit: Safari) sends "Origin: null" with a POST, which the server takes for another
// site's page and refuses.
// Without credentials the browser sends the commands on connections of their own, not on the one that
// brought the page; page.html asks for one in advance, so the first listing does not wait for its setup.
const REQUEST_OPTIONS = { credentials: 'omit', referrerPolicy: 'same-origin', mode: 'same-origin' };

// The legacy transport: POST /ftp.cgi with the command in an envelope of the password.
//   password: Uint8Array; environment: { fetch, fillRandom, commandUrl, probeUrl }
export function legacyTransport(password, environment) {
  return {
    name: 'legacy',
    async run(command, { signal, onLength, onData }) {
      const envelope = encipher(command, password, newSessionKey(environment.fillRandom));
      if (envelope.length + BROWSER_HEADER_BUDGET > REQUEST_LIMIT) throw new TransportError(FAILURE.TOO_LONG);
      const watch = stallWatch(signal);
      try {
        const response = await send(environment, envelope, watch);
        const length = Number(response.headers.get('Content-Length'));
        // With the envelope switched off, the server answers its route like any bad request.
        if (response.status === 400) throw new TransportError(FAILURE.LEGACY_OFF);
        if (response.status !== 200) throw answerFailure(response.status);
        if (!response.body) throw new TransportError(FAILURE.BROKEN, 'no body');
        const known = response.headers.has('Content-Length') && Number.isFinite(length) && length >= HEADER_LENGTH;
        onLength(known ? length - HEADER_LENGTH : null);
        const received = await receive(response.body.getReader(), createDecipherer(password), watch, onData);
        if (received < HEADER_LENGTH || (known && received !== length)) throw new TransportError(FAILURE.BROKEN, 'short answer');
      } finally {
        watch.stop();
      }
    },
  };
}

// Aborts the request when the user cancels, or when no byte has come for STALL_MILLISECONDS.
export function stallWatch(signal) {
  const controller = new AbortController();
  let stalled = false;
  let timer = 0;
  const cancel = () => controller.abort();
  const poke = () => {
    clearTimeout(timer);
    timer = setTimeout(() => {
      stalled = true;
      controller.abort();
    }, STALL_MILLISECONDS);
  };
  if (signal) signal.addEventListener('abort', cancel);
  if (signal && signal.aborted) cancel();
  poke();
  return {
    signal: controller.signal,
    poke,
    failure: () => (signal && signal.aborted ? FAILURE.ABORTED : stalled ? FAILURE.BROKEN : null),
    stop() {
      clearTimeout(timer);
      if (signal) signal.removeEventListener('abort', cancel);
    },
  };
}

// Posts the envelope. The browser cannot tell a refusal (the server closes without an answer) from an
// unreachable server: when the post fails, a request for the page tells which.
export async function send(environment, envelope, watch) {
  try {
    return await environment.fetch(environment.commandUrl, { ...REQUEST_OPTIONS, method: 'POST', body: envelope, signal: watch.signal });
  } catch (error) {
    const failure = watch.failure();
    if (failure) throw new TransportError(failure);
    throw new TransportError((await reachable(environment, watch.signal)) ? FAILURE.REFUSED : FAILURE.UNREACHABLE);
  }
}

async function reachable(environment, signal) {
  try {
    const response = await environment.fetch(environment.probeUrl, { ...REQUEST_OPTIONS, signal });
    await response.arrayBuffer();
    return response.ok;
  } catch (error) {
    return false;
  }
}

// The answer's next bytes as they came, or null at its end; a broken or stalled connection throws.
export async function nextPiece(reader, watch) {
  let piece;
  try {
    piece = await reader.read();
  } catch (error) {
    throw new TransportError(watch.failure() || FAILURE.BROKEN);
  }
  if (piece.done) return null;
  watch.poke();
  return piece.value;
}

// Reads the answer to its end; gives the number of envelope bytes that came.
async function receive(reader, decipherPiece, watch, onData) {
  let received = 0;
  for (let piece; (piece = await nextPiece(reader, watch)) !== null; ) {
    received += piece.length;
    let payload;
    try {
      payload = decipherPiece(piece);
    } catch (error) {
      reader.cancel().catch(() => {});
      throw new TransportError(error instanceof PasswordMismatch ? FAILURE.PASSWORD : FAILURE.BROKEN);
    }
    if (payload.length > 0) onData(payload);
  }
  return received;
}
