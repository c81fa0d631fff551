// The page's entry: commands go through the legacy transport, POST /ftp.cgi on the server that served
// the page; when it is refused, a request for the page itself tells a refusal from an unreachable server.

import { start } from './app.js';
import { legacyTransport } from './transport.js';

const environment = {
  fetch: (url, options) => fetch(url, options),
  fillRandom: (bytes) => crypto.getRandomValues(bytes),
  commandUrl: '/ftp.cgi',
  probeUrl: '/web/',
};

start((password) => legacyTransport(password, environment));
