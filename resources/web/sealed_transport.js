// The sealed transport: POST /sealed.cgi with the command sealed under the access key; the answer's
// chunks are opened as they arrive and its status byte becomes a failure of its own. The same run() as
// the legacy transport (transport.js), so the page and the download use either.

import { REQUEST_LIMIT } from './protocol.js';
import { AnswerNotAuthentic, createOpener, deriveKeys, NONCE_LENGTH, plainLength, sealRequest, STATUS } from './sealed.js';
import { answerFailure, BROWSER_HEADER_BUDGET, FAILURE, nextPiece, send, stallWatch, TransportError } from './transport.js';

// What a status byte other than 0 means.
const STATUS_FAILURE = {
  [STATUS.NOT_FOUND]: FAILURE.NOT_FOUND,
  [STATUS.MALFORMED]: FAILURE.MALFORMED,
  [STATUS.NOT_FILE]: FAILURE.NOT_FILE,
  [STATUS.READ_ERROR]: FAILURE.READ_ERROR,
  [STATUS.TICKETS_OFF]: FAILURE.TICKETS_OFF,
};

//   accessKey: the 32 bytes; environment: { fetch, fillRandom, sealedUrl, probeUrl }
export function sealedTransport(accessKey, environment) {
  const keys = deriveKeys(accessKey);
  const sending = { ...environment, commandUrl: environment.sealedUrl };
  return {
    name: 'sealed',
    async run(command, { signal, onLength, onData }) {
      const nonce = new Uint8Array(NONCE_LENGTH);
      environment.fillRandom(nonce);
      const body = sealRequest(keys, nonce, command);
      if (body.length + BROWSER_HEADER_BUDGET > REQUEST_LIMIT) throw new TransportError(FAILURE.TOO_LONG);
      const watch = stallWatch(signal);
      try {
        let response;
        try {
          response = await send(sending, body, watch);
        } catch (error) {
          // A sealed request that the server does not answer did not open with its key (or the address
          // is locked out after too many of them).
          if (error instanceof TransportError && error.kind === FAILURE.REFUSED) throw new TransportError(FAILURE.KEY);
          throw error;
        }
        const length = Number(response.headers.get('Content-Length'));
        if (response.status !== 200) throw answerFailure(response.status);
        if (!response.body || !response.headers.has('Content-Length') || plainLength(length) < 1) {
          throw new TransportError(FAILURE.BROKEN, 'not an answer');
        }
        // Only the answer to this very request opens: its chunks are bound to the request's nonce.
        const open = createOpener(keys, nonce, length);
        await receive(response.body.getReader(), open, plainLength(length), watch, onLength, onData);
      } finally {
        watch.stop();
      }
    },
  };
}

// Reads the answer to its end: the status byte first, then the result handed out piece by piece.
async function receive(reader, open, plain, watch, onLength, onData) {
  let status = -1;
  let given = 0;
  const fail = (kind) => {
    reader.cancel().catch(() => {});
    return new TransportError(kind);
  };
  for (let piece; (piece = await nextPiece(reader, watch)) !== null; ) {
    let opened;
    try {
      opened = open(piece);
    } catch (error) {
      throw fail(error instanceof AnswerNotAuthentic ? FAILURE.TAMPERED : FAILURE.BROKEN);
    }
    for (let bytes of opened) {
      if (status < 0 && bytes.length > 0) {
        status = bytes[0];
        if (status !== STATUS.OK) throw fail(STATUS_FAILURE[status] || FAILURE.BROKEN);
        onLength(plain - 1);
        bytes = bytes.subarray(1);
        given = 1;
      }
      given += bytes.length;
      if (bytes.length > 0) onData(bytes);
    }
  }
  if (status < 0 || given !== plain) throw new TransportError(FAILURE.BROKEN, 'short answer');
}
