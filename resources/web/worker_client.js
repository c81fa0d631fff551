// In-page downloads, on the page's side: each runs in a worker of its own (download_worker.js), so that the
// page's thread never deciphers and stays responsive. The worker's script is in the page itself, in a
// script element that does not run (build_page.py puts it there); it starts from a blob: URL of that
// text, which the page's policy allows as a worker's source and as nothing else.

import { FAILURE } from './transport.js';

// Files over this are confirmed by the user before an in-page download starts.
export const LARGE_IN_PAGE_BYTES = 1024 ** 3;

// The element that holds the worker's script (the same id in build_page.py).
const WORKER_ELEMENT = 'download-worker';

let workerUrl = null;

// Starts an in-page download of one file in a Web Worker.
//   source: { kind: 'sealed', key: Uint8Array(32) } or { kind: 'legacy', password: Uint8Array }
//   file:   { path: Uint8Array (listing bytes), size: number|null, name: string }
//   events: { onProgress(received, total), onRetry(attempt, nextInMs), onPaused(received, total),
//             onDone(blob), onError(kind /* a FAILURE value of transport.js */) }
// onPaused: the automatic attempts (with growing pauses, for up to 2 minutes without a byte) gave up;
// what was received is kept, and resume() goes on from there. cancel() ends it (onError(FAILURE.ABORTED)).
// After onDone or onError nothing more comes, and cancel() and resume() do nothing.
export function startWorkerDownload(source, file, events) {
  let ended = false;
  let worker = null;
  const end = (report) => {
    if (ended) return;
    ended = true;
    if (worker !== null) worker.terminate();
    report();
  };
  const fail = (kind) => end(() => events.onError(kind));
  try {
    worker = new Worker(scriptUrl());
  } catch (error) {
    console.error(error);
    Promise.resolve().then(() => fail(FAILURE.BROKEN));
    return { cancel: () => fail(FAILURE.ABORTED), resume() {} };
  }
  worker.onmessage = ({ data }) => {
    if (ended) return;
    if (data.type === 'progress') events.onProgress(data.received, data.total);
    else if (data.type === 'retry') events.onRetry(data.attempt, data.nextInMs);
    else if (data.type === 'paused') events.onPaused(data.received, data.total);
    else if (data.type === 'done') end(() => events.onDone(data.blob));
    else if (data.type === 'error') fail(data.kind);
  };
  // The script did not start (or a message could not be read): nothing will come.
  worker.onerror = (event) => {
    console.error(event.message || 'the download worker failed');
    fail(FAILURE.BROKEN);
  };
  worker.onmessageerror = () => fail(FAILURE.BROKEN);

  // The worker gets copies of its own (handed over, not copied again), and absolute URLs.
  const secret = Uint8Array.from(source.kind === 'sealed' ? source.key : source.password);
  const path = Uint8Array.from(file.path);
  const origin = self.location.origin;
  worker.postMessage({
    type: 'start',
    source: source.kind === 'sealed' ? { kind: 'sealed', key: secret } : { kind: 'legacy', password: secret },
    path,
    size: file.size ?? null,
    urls: { sealed: origin + '/sealed.cgi', command: origin + '/ftp.cgi', probe: origin + '/web/' },
  }, [secret.buffer, path.buffer]);

  return {
    // Ends the download at once: the worker stops with whatever it was doing.
    cancel() {
      if (ended) return;
      ended = true;
      worker.terminate();
      Promise.resolve().then(() => events.onError(FAILURE.ABORTED));
    },
    resume() {
      if (!ended) worker.postMessage({ type: 'resume' });
    },
  };
}

function scriptUrl() {
  if (workerUrl === null) {
    const text = document.getElementById(WORKER_ELEMENT).textContent;
    workerUrl = URL.createObjectURL(new Blob([text], { type: 'text/javascript' }));
  }
  return workerUrl;
}
