// The page: the password, the listing of the published tree, downloads with progress, and the viewer.
// One request at a time: a listing or a download is answered before the next command goes out.

import { showAddress } from './address.js';
import { downloadFile } from './download.js';
import { lsCommand, parseListing, passwordBytes, pathHasBlank } from './protocol.js';
import { decodeKey, encodeKey } from './sealed.js';
import { FAILURE, TransportError } from './transport.js';

const $ = (id) => document.getElementById(id);

const STORAGE_KEY = 'sorvane.password';
// The access key of the sealed commands, kept on this device once it was paired.
const KEY_STORAGE = 'sorvane.key';
const DOWNLOAD_ATTEMPTS = 4;
const ROOT = { name: 'ルート', path: new TextEncoder().encode('/') };

const MESSAGES = {
  [FAILURE.REFUSED]: 'サーバが応答せずに接続を閉じました。パスワードが違うか、その場所が公開されていない(または存在しない)かのどちらかです。',
  [FAILURE.PASSWORD]: 'パスワードが違います。サーバの応答をこのパスワードで復号できません。',
  [FAILURE.UNREACHABLE]: 'サーバに接続できません。PC でサーバが起動しているか、アドレスとネットワークを確認してください。',
  [FAILURE.BROKEN]: '通信が途中で切れました。もう一度お試しください。',
  [FAILURE.TOO_LONG]: 'パスが長すぎるため、サーバに送れません。',
  [FAILURE.ABORTED]: '中止しました。',
  [FAILURE.LEGACY_OFF]: 'この PC ではパスワードによる旧方式の接続が無効です。PC に表示される QR コードを読み取ってペアリングしてください。',
  [FAILURE.KEY]: 'サーバがこの端末のキーを受け付けません。PC でキーが作り直されたか、失敗が続いて一時的に拒否されています。「この端末の接続を解除」を押して、もう一度ペアリングしてください。',
  [FAILURE.TAMPERED]: '応答が途中で改ざんされたか壊れています。受け取った内容は使いません。',
  [FAILURE.NOT_FOUND]: 'その場所は公開されていないか、存在しません。',
  [FAILURE.MALFORMED]: 'サーバが要求を読めませんでした。',
  [FAILURE.NOT_FILE]: 'ファイルではないため、ダウンロードできません。',
  [FAILURE.READ_ERROR]: 'PC でファイルを読めませんでした。',
  badKey: 'ペアリング用のアドレスが正しくありません。PC に表示される QR コードをもう一度読み取ってください。',
  // A new key whose first listing failed: nothing was kept, and why.
  keptPairing: '新しいキーでは接続できなかったため、今のペアリングをそのまま使います。',
  notPaired: 'ペアリングできませんでした。',
  newKeyRefused: 'サーバがこのキーを受け付けません。PC でキーが作り直されたか、失敗が続いて一時的に拒否されています。PC に表示される QR コードをもう一度読み取ってください。',
  badPassword: 'パスワードを半角英数字で入力してください。',
  blank: '名前に空白を含むため、この項目はサーバに要求できません。',
  busy: 'ほかの通信が終わるまでお待ちください。',
  gaveUp: (attempts) => `接続が切れたため、${attempts} 回やり直しましたがダウンロードを完了できませんでした。`,
};

// Files that open in the page, by extension; the type is the one the Blob gets.
const VIEWABLE = {
  image: { jpg: 'image/jpeg', jpeg: 'image/jpeg', png: 'image/png', gif: 'image/gif', webp: 'image/webp', bmp: 'image/bmp', svg: 'image/svg+xml', avif: 'image/avif' },
  audio: { mp3: 'audio/mpeg', m4a: 'audio/mp4', aac: 'audio/aac', wav: 'audio/wav', ogg: 'audio/ogg', oga: 'audio/ogg', opus: 'audio/ogg', flac: 'audio/flac' },
  video: { mp4: 'video/mp4', m4v: 'video/mp4', webm: 'video/webm', mov: 'video/quicktime', ogv: 'video/ogg' },
  text: { txt: 'text/plain', log: 'text/plain', md: 'text/plain', csv: 'text/plain', json: 'text/plain', xml: 'text/plain', ini: 'text/plain', html: 'text/plain', htm: 'text/plain' },
};
// Longest text that is shown in the page.
const TEXT_VIEW_BYTES = 1024 * 1024;

const state = {
  transports: null,
  transport: null,
  trail: [ROOT],
  entries: [],
  sort: { key: 'name', ascending: true },
  busy: false,
  viewed: null,
  // The key of a pairing address other than the one kept here, while the user is asked about it.
  offered: null,
};

// transports.sealed(key) and transports.legacy(password) give the transport that carries the commands:
// sealed once this device holds the access key, the password's envelope otherwise.
export function start(transports) {
  state.transports = transports;
  $('unpair').addEventListener('click', unpair);
  $('offer-accept').addEventListener('click', acceptOffer);
  $('offer-decline').addEventListener('click', () => offer(null));
  $('login').addEventListener('submit', (event) => {
    event.preventDefault();
    connect();
  });
  $('logout').addEventListener('click', logout);
  for (const button of document.querySelectorAll('[data-sort]')) {
    button.addEventListener('click', () => sortBy(button.dataset.sort));
  }
  $('viewer-close').addEventListener('click', closeViewer);
  $('viewer-save').addEventListener('click', () => state.viewed && save(state.viewed.blob, state.viewed.name));
  // A pairing address opened over the page that is already open changes only the fragment.
  window.addEventListener('hashchange', () => {
    if (!location.hash.startsWith('#k=')) return;
    const given = takeKey();
    if (given !== null) arrived(given);
  });
  const given = takeKey();
  const kept = keptKey();
  if (kept !== null) pair(kept);
  else showUnpaired();
  const stored = localStorage.getItem(STORAGE_KEY);
  if (stored && kept === null) {
    $('password').value = stored;
    $('remember').checked = true;
    if (given === null) connect();
  }
  if (given !== null) arrived(given);
}

// The key text of the pairing address (#k=...), taken out of the address bar so that it is neither shown
// nor bookmarked. null when there is none or it is not a key.
function takeKey() {
  const given = /^#k=(.*)$/.exec(location.hash);
  if (!given) return null;
  history.replaceState(null, '', location.pathname + location.search);
  if (decodeKey(given[1]) !== null) return given[1];
  say(MESSAGES.badKey);
  return null;
}

// The access key kept on this device, or null.
function keptKey() {
  return decodeKey(localStorage.getItem(KEY_STORAGE) || '');
}

// A pairing address's key: the kept key again changes nothing; another one replaces the kept key only
// when the user agrees, and only once a listing with it has succeeded.
function arrived(given) {
  if (given === localStorage.getItem(KEY_STORAGE)) return;
  if (keptKey() !== null) offer(given);
  else tryKey(given);
}

// Asks whether to replace the pairing with the key given (null: asks nothing).
function offer(given) {
  state.offered = given;
  $('offer').hidden = given === null;
}

function acceptOffer() {
  // The question stays until the running request is over.
  if (state.busy) {
    say(MESSAGES.busy);
    return;
  }
  const given = state.offered;
  offer(null);
  if (given !== null) tryKey(given);
}

// Lists the root with a new key, which is kept and used only when that succeeds; else the pairing stays
// as it was (the key kept before, or none) and the message says why.
function tryKey(given) {
  const key = decodeKey(given);
  const transport = state.transports.sealed(key);
  return exclusive(async () => {
    let entries;
    try {
      entries = parseListing(await fetchAll(lsCommand(ROOT.path), transport));
    } catch (error) {
      const refused = error instanceof TransportError && error.kind === FAILURE.KEY;
      const reason = refused ? MESSAGES.newKeyRefused : failureText(error);
      say(`${keptKey() !== null ? MESSAGES.keptPairing : MESSAGES.notPaired}${reason}`);
      return;
    }
    localStorage.setItem(KEY_STORAGE, given);
    state.transport = transport;
    state.trail = [ROOT];
    state.entries = entries;
    closeViewer();
    showPaired(key);
    say('');
    render();
    $('browser').hidden = false;
  });
}

// Sealed from now on: the listing of the root.
function pair(key) {
  state.transport = state.transports.sealed(key);
  state.trail = [ROOT];
  showPaired(key);
  exclusive(async () => {
    if (await list()) $('browser').hidden = false;
  });
}

// Paired: no password, and on a wide screen the pairing address for another device.
function showPaired(key) {
  $('pairing').hidden = true;
  $('login').hidden = true;
  $('logout').hidden = true;
  $('unpair').hidden = false;
  showAddress(`${location.origin}${location.pathname}#k=${encodeKey(key)}`);
}

// Without a key: how to pair, and the password of the legacy envelope.
function showUnpaired() {
  $('pairing').hidden = false;
  $('login').hidden = false;
  $('logout').hidden = false;
  $('unpair').hidden = true;
  showAddress(location.origin + location.pathname);
}

// Forgets the key of this device.
function unpair() {
  localStorage.removeItem(KEY_STORAGE);
  offer(null);
  state.transport = null;
  $('browser').hidden = true;
  $('crumbs').replaceChildren();
  closeViewer();
  say('');
  showUnpaired();
}

function say(text) {
  $('message').textContent = text || '';
  $('message').hidden = !text;
}

function failureText(error) {
  if (error instanceof TransportError) return MESSAGES[error.kind] || MESSAGES[FAILURE.BROKEN];
  return `${MESSAGES[FAILURE.BROKEN]} (${error.message})`;
}

// Runs one request at a time; a second one while the first runs is refused with a message.
async function exclusive(work) {
  if (state.busy) {
    say(MESSAGES.busy);
    return;
  }
  state.busy = true;
  try {
    await work();
  } finally {
    state.busy = false;
  }
}

async function connect() {
  const password = passwordBytes($('password').value);
  if (password === null) {
    say(MESSAGES.badPassword);
    return;
  }
  state.transport = state.transports.legacy(password);
  state.trail = [ROOT];
  await exclusive(async () => {
    if (!(await list())) return;
    if ($('remember').checked) localStorage.setItem(STORAGE_KEY, $('password').value);
    else localStorage.removeItem(STORAGE_KEY);
    $('login').hidden = true;
    $('browser').hidden = false;
  });
}

function logout() {
  localStorage.removeItem(STORAGE_KEY);
  state.transport = null;
  $('password').value = '';
  $('remember').checked = false;
  $('browser').hidden = true;
  $('login').hidden = false;
  $('crumbs').replaceChildren();
  closeViewer();
  say('');
}

// The answer's payload in one piece.
async function fetchAll(command, transport = state.transport) {
  const pieces = [];
  let length = 0;
  await transport.run(command, {
    onLength() {},
    onData(bytes) {
      pieces.push(bytes);
      length += bytes.length;
    },
  });
  const all = new Uint8Array(length);
  let at = 0;
  for (const piece of pieces) {
    all.set(piece, at);
    at += piece.length;
  }
  return all;
}

// Lists the folder at the end of the trail. True when it was listed.
async function list() {
  const folder = state.trail[state.trail.length - 1];
  try {
    state.entries = parseListing(await fetchAll(lsCommand(folder.path)));
  } catch (error) {
    if (error instanceof TransportError && error.kind === FAILURE.LEGACY_OFF) $('login').hidden = true;
    say(failureText(error));
    return false;
  }
  say('');
  render();
  return true;
}

async function openFolder(trail) {
  await exclusive(async () => {
    const previous = state.trail;
    state.trail = trail;
    if (!(await list())) state.trail = previous;
  });
}

function sortBy(key) {
  state.sort = { key, ascending: state.sort.key === key ? !state.sort.ascending : key === 'name' };
  render();
}

function compare(a, b) {
  if (a.parent !== b.parent) return a.parent ? -1 : 1;
  if (a.folder !== b.folder) return a.folder ? -1 : 1;
  const { key, ascending } = state.sort;
  let order = 0;
  if (key === 'size') order = (a.size ?? -1) - (b.size ?? -1);
  else if (key === 'time') order = a.time < b.time ? -1 : a.time > b.time ? 1 : 0;
  if (order === 0) order = a.name.localeCompare(b.name, 'ja', { numeric: true });
  return ascending ? order : -order;
}

function render() {
  renderCrumbs();
  const rows = [...state.entries].sort(compare).map((entry) => {
    const row = document.createElement('li');
    row.className = entry.folder ? 'folder' : 'file';
    const link = document.createElement('a');
    link.href = '#';
    link.textContent = entry.name;
    link.addEventListener('click', (event) => {
      event.preventDefault();
      choose(entry);
    });
    row.append(link);
    if (!entry.folder) {
      const meta = document.createElement('span');
      meta.className = 'meta';
      meta.textContent = `${formatBytes(entry.size)}  ${entry.time}`;
      row.append(meta);
    }
    return row;
  });
  $('entries').replaceChildren(...rows);
  for (const button of document.querySelectorAll('[data-sort]')) {
    const active = button.dataset.sort === state.sort.key;
    button.setAttribute('aria-pressed', String(active));
  }
}

function renderCrumbs() {
  const crumbs = state.trail.map((folder, index) => {
    if (index === state.trail.length - 1) {
      const here = document.createElement('span');
      here.textContent = folder.name;
      return here;
    }
    const link = document.createElement('a');
    link.href = '#';
    link.textContent = folder.name;
    link.addEventListener('click', (event) => {
      event.preventDefault();
      openFolder(state.trail.slice(0, index + 1));
    });
    return link;
  });
  const parts = [];
  crumbs.forEach((crumb, index) => parts.push(...(index ? [' / ', crumb] : [crumb])));
  $('crumbs').replaceChildren(...parts);
}

function choose(entry) {
  if (entry.parent) {
    if (state.trail.length > 1) openFolder(state.trail.slice(0, -1));
    return;
  }
  if (pathHasBlank(entry.path)) {
    say(MESSAGES.blank);
    return;
  }
  if (entry.folder) openFolder([...state.trail, { name: entry.name, path: entry.path }]);
  else fetchFile(entry);
}

function viewKind(entry) {
  const extension = entry.name.includes('.') ? entry.name.split('.').pop().toLowerCase() : '';
  for (const [kind, types] of Object.entries(VIEWABLE)) {
    if (types[extension] && (kind !== 'text' || entry.size <= TEXT_VIEW_BYTES)) return { kind, type: types[extension] };
  }
  return null;
}

async function fetchFile(entry) {
  await exclusive(async () => {
    closeViewer();
    const view = viewKind(entry);
    const controller = new AbortController();
    const progress = progressShower(entry);
    $('transfer-cancel').onclick = () => controller.abort();
    $('transfer').hidden = false;
    say('');
    let attempts = 0;
    try {
      const blob = await downloadFile(state.transport, entry.path, entry.size, {
        signal: controller.signal,
        attempts: DOWNLOAD_ATTEMPTS,
        retryDelay: (attempt) => 1000 * attempt,
        onProgress: progress,
        onRetry(attempt) {
          attempts = attempt;
          $('transfer-state').textContent = `接続が切れました。続きを要求しています(${attempt} 回目)…`;
        },
      });
      const typed = view ? new Blob([blob], { type: view.type }) : blob;
      if (view) await openViewer(entry, typed, view.kind);
      else save(typed, entry.name);
    } catch (error) {
      const gaveUp = error instanceof TransportError && attempts >= DOWNLOAD_ATTEMPTS;
      say(gaveUp ? MESSAGES.gaveUp(attempts) : failureText(error));
    } finally {
      $('transfer').hidden = true;
    }
  });
}

// Shows bytes, percent, speed and time left, at most a few times a second; the last state is shown when
// it is due even if no further bytes come.
function progressShower(entry) {
  const samples = [{ time: performance.now(), bytes: 0 }];
  let shown = 0;
  let pending = 0;
  $('transfer-name').textContent = entry.name;
  $('transfer-bar').value = 0;
  $('transfer-state').textContent = '要求しています…';
  const show = (received, total) => {
    const now = performance.now();
    clearTimeout(pending);
    if (now - shown < 200 && received !== total) {
      pending = setTimeout(() => show(received, total), 200 - (now - shown));
      return;
    }
    shown = now;
    samples.push({ time: now, bytes: received });
    while (samples.length > 2 && now - samples[0].time > 3000) samples.shift();
    const speed = ((received - samples[0].bytes) * 1000) / Math.max(1, now - samples[0].time);
    const parts = [total ? `${formatBytes(received)} / ${formatBytes(total)} (${Math.floor((received * 100) / total)}%)` : formatBytes(received)];
    if (speed > 0) parts.push(`${formatBytes(speed)}/秒`);
    if (speed > 0 && total) parts.push(`残り ${formatDuration((total - received) / speed)}`);
    $('transfer-bar').value = total ? received / total : 0;
    $('transfer-state').textContent = parts.join('  ');
  };
  return show;
}

function save(blob, name) {
  const url = URL.createObjectURL(blob);
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60000);
}

async function openViewer(entry, blob, kind) {
  const url = URL.createObjectURL(blob);
  let element;
  if (kind === 'text') {
    element = document.createElement('pre');
    element.textContent = decodeText(new Uint8Array(await blob.arrayBuffer()));
  } else {
    element = document.createElement(kind === 'image' ? 'img' : kind);
    if (kind === 'image') element.alt = entry.name;
    else element.controls = true;
    element.src = url;
  }
  state.viewed = { blob, name: entry.name, url };
  $('viewer-body').replaceChildren(element);
  $('viewer').hidden = false;
}

function closeViewer() {
  if (state.viewed) URL.revokeObjectURL(state.viewed.url);
  state.viewed = null;
  $('viewer-body').replaceChildren();
  $('viewer').hidden = true;
}

// A text file's text: UTF-8 when it is valid UTF-8, CP932 otherwise.
function decodeText(bytes) {
  try {
    return new TextDecoder('utf-8', { fatal: true }).decode(bytes);
  } catch (error) {
    return new TextDecoder('shift_jis').decode(bytes);
  }
}

function formatBytes(bytes) {
  if (bytes === null || bytes === undefined) return '';
  const units = ['B', 'KB', 'MB', 'GB', 'TB'];
  let value = bytes;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit++;
  }
  return unit === 0 ? `${Math.round(value)} ${units[0]}` : `${value.toFixed(value < 10 ? 1 : 0)} ${units[unit]}`;
}

function formatDuration(seconds) {
  const whole = Math.ceil(seconds);
  if (whole < 60) return `${whole}秒`;
  if (whole < 3600) return `${Math.floor(whole / 60)}分${whole % 60}秒`;
  return `${Math.floor(whole / 3600)}時間${Math.floor((whole % 3600) / 60)}分`;
}
