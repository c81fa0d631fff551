// The page's entry: commands go sealed to POST /sealed.cgi once this device is paired, else through the
// legacy transport, POST /ftp.cgi on the server that served the page; when a command is refused, a
// request for the page itself tells a refusal from an unreachable server. Tickets' files are fetched
// from the same server.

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
  fetch: environment.fetch,
});
