// The page's entry: commands go through the legacy transport, POST /ftp.cgi on the server that served
// the page; when it is refused, a request for the page itself tells a refusal from an unreachable server.

import { start } from './app.js';
import { sealedTransport } from './sealed_transport.js';
import { legacyTransport } from './transport.js';

const environment = {
  fetch: (url, options) => fetch(url, options),
  fillRandom: (bytes) => crypto.getRandomValues(bytes),
  commandUrl: '/ftp.cgi',
  sealedUrl: '/sealed.cgi',
  probeUrl: '/web/',
};

start({
  legacy: (password) => legacyTransport(password, environment),
  sealed: (key) => sealedTransport(key, environment),
});
