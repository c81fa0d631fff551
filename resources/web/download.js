// A file's download through a transport: "get" from offset 0, and, when the connection breaks, "get"
// again from the offset already held, so that a long download survives a short loss of the network.

import { getCommand } from './protocol.js';
import { FAILURE, TransportError } from './transport.js';

// Failures after which asking again may help.
const RETRIED = new Set([FAILURE.BROKEN, FAILURE.UNREACHABLE]);

// Pieces are gathered into a Blob of about this size, so the browser can keep them out of memory.
const BLOB_PART_BYTES = 16 * 1024 * 1024;

// Downloads the file at path (the listing's bytes) of the size the listing gave (null when unknown).
//   options: { signal, attempts, retryDelay(attempt) -> milliseconds, onProgress(received, total),
//              onRetry(attempt) }
// Gives a Blob of the whole file. Rejects with the TransportError of the last attempt; a failure that
// asking again cannot mend (refused, wrong password, cancelled) ends it at once.
export async function downloadFile(transport, path, size, options) {
  const parts = [];
  let pending = [];
  let pendingBytes = 0;
  let offset = 0;
  let total = size;
  let failures = 0;
  const flush = () => {
    if (pendingBytes === 0) return;
    parts.push(new Blob(pending));
    pending = [];
    pendingBytes = 0;
  };
  for (;;) {
    if (total !== null && offset >= total) break;
    const start = offset;
    try {
      await transport.run(getCommand(path, offset), {
        signal: options.signal,
        onLength(length) {
          if (length !== null) total = start + length;
        },
        onData(bytes) {
          pending.push(bytes);
          pendingBytes += bytes.length;
          offset += bytes.length;
          failures = 0;
          if (pendingBytes >= BLOB_PART_BYTES) flush();
          options.onProgress(offset, total);
        },
      });
      break;
    } catch (error) {
      if (!(error instanceof TransportError) || !RETRIED.has(error.kind) || failures >= options.attempts) throw error;
      failures++;
      options.onRetry(failures);
      await delay(options.retryDelay(failures), options.signal);
    }
  }
  flush();
  return new Blob(parts);
}

function delay(milliseconds, signal) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(resolve, milliseconds);
    if (signal) {
      signal.addEventListener('abort', () => {
        clearTimeout(timer);
        reject(new TransportError(FAILURE.ABORTED));
      }, { once: true });
    }
  });
}
