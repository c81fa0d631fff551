// The download worker: one in-page download (download.js) on a thread of its own, so that the page's
// thread never deciphers. worker_client.js starts it from a blob: URL and speaks to it in messages:
//
//   page → worker  { type: 'start', source: { kind: 'sealed', key } | { kind: 'legacy', password },
//                    path, size, urls: { sealed, command, probe } }   (absolute URLs: a blob: worker
//                    resolves nothing against the page)
//                  { type: 'resume' }   { type: 'cancel' }
//   worker → page  { type: 'progress', received, total }   (at most every PROGRESS_MILLISECONDS; the
//                    latest is always shown, also when the stream then holds still, and before
//                    'retry', 'paused' and 'done')
//                  { type: 'retry', attempt, nextInMs }   { type: 'paused', received, total }
//                  { type: 'done', blob }   { type: 'error', kind }   (kind: a FAILURE value)

import { realClock, startDownload } from './download.js';
import { sealedTransport } from './sealed_transport.js';
import { FAILURE, legacyTransport, TransportError } from './transport.js';

const PROGRESS_MILLISECONDS = 100;

let download = null;

self.onmessage = ({ data }) => {
  if (data.type === 'start' && download === null) start(data);
  else if (data.type === 'resume' && download !== null) download.resume();
  else if (data.type === 'cancel' && download !== null) download.cancel();
};

function start({ source, path, size, urls }) {
  const environment = {
    fetch: (url, options) => fetch(url, options),
    fillRandom: (bytes) => crypto.getRandomValues(bytes),
    sealedUrl: urls.sealed,
    commandUrl: urls.command,
    probeUrl: urls.probe,
  };
  const transport = source.kind === 'sealed' ? sealedTransport(source.key, environment) : legacyTransport(source.password, environment);
  let shown = 0;
  let last = null;
  let pending = 0;
  const showProgress = () => {
    clearTimeout(pending);
    pending = 0;
    if (last === null) return;
    self.postMessage({ type: 'progress', received: last.received, total: last.total });
    last = null;
    shown = realClock.now();
  };
  download = startDownload(transport, path, size, {
    // A burst that ends within the interval is shown when the interval is over: a stream that then holds
    // still (a slow network, a pause of the server) shows what has come, not what had come before it.
    onProgress(received, total) {
      last = { received, total };
      const waited = realClock.now() - shown;
      if (waited >= PROGRESS_MILLISECONDS) showProgress();
      else if (pending === 0) pending = setTimeout(showProgress, PROGRESS_MILLISECONDS - waited);
    },
    onRetry(attempt, nextInMs) {
      showProgress();
      self.postMessage({ type: 'retry', attempt, nextInMs });
    },
    onPaused(received, total) {
      showProgress();
      self.postMessage({ type: 'paused', received, total });
    },
  });
  download.result.then(
    (blob) => {
      showProgress();
      self.postMessage({ type: 'done', blob });
    },
    (error) => {
      clearTimeout(pending);
      if (!(error instanceof TransportError)) console.error(error);
      self.postMessage({ type: 'error', kind: error instanceof TransportError ? error.kind : FAILURE.BROKEN });
    },
  );
}
