// A file's download through a transport, kept through outages: "get" from offset 0, and when the
// connection breaks, "get" again from the offset already held, after a pause that grows with each
// attempt. When no byte has come for RETRY_BUDGET_MILLISECONDS the download pauses, still holding what it
// received, until it is resumed (from that offset) or cancelled. Nothing here touches the browser: the
// download worker runs it, and the tests run it on a stand-in transport and clock.

import { getCommand } from './protocol.js';
import { FAILURE, TransportError } from './transport.js';

// Failures after which asking again may help: the connection broke, or nothing answers at the address.
// Any other (the key or password refused, the file gone, an answer that does not authenticate) ends the
// download at once.
const RETRIED = new Set([FAILURE.BROKEN, FAILURE.UNREACHABLE]);

// How long the attempts go on without a byte coming before the download pauses.
export const RETRY_BUDGET_MILLISECONDS = 2 * 60 * 1000;

// The pause before attempt n (1, 2, ...): 1 s, 2 s, 4 s, 8 s, then 15 s each.
export function retryDelay(attempt) {
  return Math.min(1000 * 2 ** (attempt - 1), 15000);
}

// What is received is gathered into Blobs of about this size, which the browser may keep out of memory.
export const BLOB_PART_BYTES = 16 * 1024 * 1024;

const CHANGED = 'the file changed';

// The clock of the browser (or of a worker).
export const realClock = {
  now: () => Date.now(),
  // Resolves after milliseconds, or at once when the signal aborts.
  sleep(milliseconds, signal) {
    return new Promise((resolve) => {
      const done = () => {
        clearTimeout(timer);
        signal.removeEventListener('abort', done);
        resolve();
      };
      const timer = setTimeout(done, milliseconds);
      signal.addEventListener('abort', done);
    });
  },
};

// Starts the download of the file at path (the listing's bytes) of the size the listing gave (null when
// unknown).
//   options: { clock (realClock), budget (RETRY_BUDGET_MILLISECONDS), partBytes (BLOB_PART_BYTES),
//              onProgress(received, total), onRetry(attempt, nextInMs), onPaused(received, total) }
// total is null while the size is not known. Gives { result, cancel(), resume() }: result resolves with a
// Blob of the whole file, or rejects with a TransportError (FAILURE.ABORTED after cancel()); resume()
// goes on after onPaused, and does nothing otherwise.
export function startDownload(transport, path, size, options) {
  const clock = options.clock || realClock;
  const budget = options.budget ?? RETRY_BUDGET_MILLISECONDS;
  const partBytes = options.partBytes || BLOB_PART_BYTES;
  const controller = new AbortController();
  const parts = [];
  let pending = [];
  let pendingBytes = 0;
  let offset = 0;
  // The size that the first answer gave; an answer from a later offset must agree with it.
  let answered = null;
  let total = size;
  let wake = null;

  const keep = (bytes) => {
    pending.push(bytes);
    pendingBytes += bytes.length;
    offset += bytes.length;
    if (pendingBytes >= partBytes) flush();
  };
  const flush = () => {
    if (pendingBytes === 0) return;
    parts.push(new Blob(pending));
    pending = [];
    pendingBytes = 0;
  };
  const aborted = () => new TransportError(FAILURE.ABORTED);

  async function run() {
    let attempt = 0;
    let lastByte = clock.now();
    for (;;) {
      if (controller.signal.aborted) throw aborted();
      // Done when an answer's size is all there; the listing's size alone is not taken for it (the file
      // may have changed since), so an empty file is asked for too.
      if (answered !== null && offset >= answered) break;
      const start = offset;
      // Its own signal, so that an answer that cannot be taken is dropped on the spot.
      const request = new AbortController();
      const stop = () => request.abort();
      controller.signal.addEventListener('abort', stop);
      try {
        await transport.run(getCommand(path, offset), {
          signal: request.signal,
          onLength(length) {
            if (length === null) return;
            // The file changed between two answers: the bytes held and the ones to come do not belong
            // together.
            if (answered !== null && start + length !== answered) {
              request.abort();
              throw new TransportError(FAILURE.BROKEN, CHANGED);
            }
            answered = total = start + length;
          },
          onData(bytes) {
            keep(bytes);
            attempt = 0;
            lastByte = clock.now();
            options.onProgress(offset, total);
          },
        });
        break;
      } catch (error) {
        if (controller.signal.aborted) throw aborted();
        if (!(error instanceof TransportError) || !RETRIED.has(error.kind) || error.message === CHANGED) throw error;
      } finally {
        controller.signal.removeEventListener('abort', stop);
      }
      const left = lastByte + budget - clock.now();
      if (left <= 0) {
        const resumed = new Promise((resolve) => { wake = resolve; });
        options.onPaused(offset, total);
        await resumed;
        wake = null;
        attempt = 0;
        lastByte = clock.now();
        continue;
      }
      attempt++;
      const next = Math.min(retryDelay(attempt), left);
      options.onRetry(attempt, next);
      await clock.sleep(next, controller.signal);
    }
    flush();
    return new Blob(parts);
  }

  return {
    result: run(),
    cancel() {
      controller.abort();
      if (wake) wake();
    },
    resume() {
      if (wake) wake();
    },
  };
}

// The download as one promise, for a caller on the page's own thread: options.signal cancels it, and
// when it would pause it gives up instead, with FAILURE.BROKEN.
export async function downloadFile(transport, path, size, options) {
  let paused = false;
  const download = startDownload(transport, path, size, {
    onProgress: options.onProgress,
    onRetry: options.onRetry,
    onPaused() {
      paused = true;
      download.cancel();
    },
  });
  if (options.signal) options.signal.addEventListener('abort', () => download.cancel(), { once: true });
  try {
    return await download.result;
  } catch (error) {
    throw paused ? new TransportError(FAILURE.BROKEN, 'gave up') : error;
  }
}
