// The page: pairing and the password, the listing of the published tree with its folders in the
// browser's history, the viewer, and downloads. With the sealed commands a file leaves by a ticket: the
// browser fetches it by plain HTTP, saves it with its own downloads, and streams and seeks media. With
// the legacy envelope, or when the PC hands out no tickets, a file comes through the page (a worker
// deciphers it) and is saved from there.
//
// Listings go one at a time: a listing is answered before the next one is asked for.

import { showAddress } from './address.js';
import { decodeText, formatBytes, formatDuration, viewKind } from './format.js';
import { lsCommand, parseListing, parseTicket, passwordBytes, ticketCommand, ticketUrl } from './protocol.js';
import { trailFragment, trailFromFragment } from './route.js';
import { decodeKey, encodeKey } from './sealed.js';
import { initialState, neighbour, nextSort, ROOT, samePath, sameTrail } from './state.js';
import { FAILURE, TransportError } from './transport.js';
import { createView } from './view.js';
import { LARGE_IN_PAGE_BYTES, startWorkerDownload } from './worker_client.js';

const $ = (id) => document.getElementById(id);

const STORAGE_KEY = 'sorvane.password';
// The access key of the sealed commands, kept on this device once it was paired.
const KEY_STORAGE = 'sorvane.key';
// Tickets asked for at once for thumbnails: the server serves at most 8 connections of one address, and
// the pictures themselves need some.
const THUMBNAIL_TICKETS_AT_ONCE = 2;

const MESSAGES = {
  [FAILURE.REFUSED]: 'サーバが応答せずに接続を閉じました。パスワードが違うか、その場所が公開されていない(または存在しない)かのどちらかです。',
  [FAILURE.PASSWORD]: 'パスワードが違います。サーバの応答をこのパスワードで復号できません。',
  [FAILURE.UNREACHABLE]: 'サーバに接続できません。PC でサーバが起動しているか、アドレスとネットワークを確認してください。',
  [FAILURE.BROKEN]: '通信が途中で切れました。もう一度お試しください。',
  [FAILURE.TOO_LONG]: 'パスが長すぎるため、サーバに送れません。',
  [FAILURE.ABORTED]: '中止しました。',
  [FAILURE.LEGACY_OFF]: 'この PC ではパスワードによる旧方式の接続が無効です。PC に表示される QR コードを読み取ってペアリングしてください。',
  [FAILURE.KEY]: 'サーバがこの端末のキーを受け付けません。PC でキーが作り直されたか、失敗が続いて一時的に拒否されています。メニューの「この端末の接続を解除」を押して、もう一度ペアリングしてください。',
  [FAILURE.TAMPERED]: '応答が途中で改ざんされたか壊れています。受け取った内容は使いません。',
  [FAILURE.NOT_FOUND]: 'その場所は公開されていないか、存在しません。',
  [FAILURE.MALFORMED]: 'サーバが要求を読めませんでした。',
  [FAILURE.NOT_FILE]: 'ファイルではないため、ダウンロードできません。',
  [FAILURE.READ_ERROR]: 'PC でファイルを読めませんでした。',
  [FAILURE.ADDRESS]: 'サーバがこのアドレスでの接続を受け付けません。PC に表示される QR コードのアドレス (IP アドレス) で開いてください。',
  badKey: 'ペアリング用のアドレスが正しくありません。PC に表示される QR コードをもう一度読み取ってください。',
  // A new key whose first listing failed: nothing was kept, and why.
  keptPairing: '新しいキーでは接続できなかったため、今のペアリングをそのまま使います。',
  notPaired: 'ペアリングできませんでした。',
  newKeyRefused: 'サーバがこのキーを受け付けません。PC でキーが作り直されたか、失敗が続いて一時的に拒否されています。PC に表示される QR コードをもう一度読み取ってください。',
  badPassword: 'パスワードを半角英数字で入力してください。',
  busy: 'ほかの通信が終わるまでお待ちください。',
  transferBusy: 'ほかのファイルを受け取っています。終わるか中止してからお試しください。',
  gone: 'ファイルが PC で変更されたか、なくなりました。フォルダを開き直してください。',
  expired: 'ファイルを受け取る許可の期限が切れました。もう一度タップしてください。',
  handed: (name) => `「${name}」をブラウザのダウンロードに渡しました。進み具合と保存先はブラウザのダウンロード一覧で確かめられます。`,
  saved: '保存しました。ブラウザのダウンロード一覧から開けます。',
  opened: '受け取りました。',
  asking: '要求しています…',
  retrying: (attempt, seconds) => `接続が切れました。${seconds} 秒後に続きを要求します(${attempt} 回目)…`,
  paused: (received) => `接続できないため一時停止しています。受け取った ${formatBytes(received)} は保持しています。「再開」で続きから受け取ります。`,
  large: (name, size) => `「${name}」は ${formatBytes(size)} あります。このファイルはブラウザのダウンロードには渡せず、ページの中で受け取ります。受け取り終わるまでページを開いたままにしてください。端末の空き容量が足りないと保存できません。受け取りますか？`,
  unpair: 'この端末の接続を解除しますか？ この端末からキーが消え、PC に表示される QR コードを読み取り直すまで接続できなくなります。',
};

const state = initialState();
let view = null;
let transports = null;
// What the in-page download hands a worker: { kind: 'sealed', key } or { kind: 'legacy', password }.
let source = null;
let transport = null;
let busy = false;
// A folder of the history that was gone back to while a listing ran; listed when it is over.
let pendingTrail = null;
// The running in-page download's handle ({ cancel, resume }).
let download = null;
// Tickets of this folder's files, by path, and the thumbnails waiting for theirs.
let tickets = new Map();
let thumbnails = { waiting: [], running: 0 };

// transports.sealed(key) and transports.legacy(password) give the transport that carries the commands:
// sealed once this device holds the access key, the password's envelope otherwise. transports.fetch
// fetches a ticket's file.
export function start(given) {
  transports = given;
  view = createView({ entry: choose, crumb: (index) => go(state.trail.slice(0, index + 1), 'push'), thumbnail });
  wire();
  // A pairing address opened over the page that is already open changes only the fragment.
  window.addEventListener('hashchange', () => {
    if (!location.hash.startsWith('#k=')) return;
    const key = takeKey();
    if (key !== null) arrived(key);
  });
  // (A pairing address opened over the page comes here first, and is the hashchange's.) Back from the
  // viewer's own entry closes the viewer and leaves the folder as it is.
  window.addEventListener('popstate', () => {
    if (location.hash.startsWith('#k=')) return;
    const viewing = history.state !== null && history.state.sorvaneViewer === true;
    if (state.viewer && !viewing) dropViewer();
    const trail = trailOfHistory();
    if (state.screen === 'browse' && sameTrail(trail, state.trail)) return;
    visit(trail, 'none');
  });
  const key = takeKey();
  const kept = keptKey();
  const trail = trailOfHistory();
  const stored = localStorage.getItem(STORAGE_KEY);
  if (kept !== null) {
    useSealed(kept);
    go(trail, 'replace', true);
  } else {
    state.screen = 'unpaired';
    showAddress(location.origin + location.pathname);
    if (stored) {
      $('password').value = stored;
      $('remember').checked = true;
      if (key === null) connect(trail);
    }
  }
  render();
  if (key !== null) arrived(key);
}

function render() {
  view.render(state);
}

function wire() {
  $('login').addEventListener('submit', (event) => {
    event.preventDefault();
    connect(trailOfHistory());
  });
  $('retry').addEventListener('click', () => go(state.trail, 'replace', true));
  $('offer-accept').addEventListener('click', acceptOffer);
  $('offer-decline').addEventListener('click', () => offer(null));
  $('menu-button').addEventListener('click', (event) => {
    event.stopPropagation();
    state.menu = !state.menu;
    render();
  });
  document.addEventListener('click', (event) => {
    if (state.menu && !$('menu').contains(event.target)) {
      state.menu = false;
      render();
    }
  });
  $('unpair').addEventListener('click', () => {
    state.menu = false;
    ask(MESSAGES.unpair, '接続を解除する', unpair);
  });
  $('logout').addEventListener('click', logout);
  $('confirm-cancel').addEventListener('click', () => ask(null));
  $('confirm-accept').addEventListener('click', () => {
    const { onAccept } = state.confirm;
    ask(null);
    onAccept();
  });
  $('filter').addEventListener('input', () => {
    state.filter = $('filter').value;
    render();
  });
  for (const button of document.querySelectorAll('[data-sort]')) {
    button.addEventListener('click', () => {
      state.sort = nextSort(state.sort, button.dataset.sort);
      render();
    });
  }
  $('grid-toggle').addEventListener('click', () => {
    state.grid = !state.grid;
    render();
  });
  $('transfer-cancel').addEventListener('click', () => download && download.cancel());
  $('transfer-resume').addEventListener('click', () => {
    if (!download) return;
    progress({ phase: 'running', text: MESSAGES.asking });
    download.resume();
  });
  $('transfer-close').addEventListener('click', () => {
    state.transfer = null;
    render();
  });
  $('viewer-close').addEventListener('click', closeViewer);
  $('viewer-previous').addEventListener('click', () => step(-1));
  $('viewer-next').addEventListener('click', () => step(1));
  $('viewer-save').addEventListener('click', saveViewed);
  document.addEventListener('keydown', (event) => {
    if (!state.viewer) return;
    if (event.key === 'Escape') closeViewer();
    else if (event.key === 'ArrowLeft') step(-1);
    else if (event.key === 'ArrowRight') step(1);
  });
  // A swipe across a picture shows the next (to the left) or the previous one.
  let touch = null;
  $('viewer-body').addEventListener('touchstart', (event) => {
    touch = event.touches.length === 1 ? { x: event.touches[0].clientX, y: event.touches[0].clientY } : null;
  }, { passive: true });
  $('viewer-body').addEventListener('touchend', (event) => {
    if (!touch || !state.viewer || state.viewer.kind !== 'image') return;
    const dx = event.changedTouches[0].clientX - touch.x;
    const dy = event.changedTouches[0].clientY - touch.y;
    touch = null;
    if (Math.abs(dx) > 50 && Math.abs(dx) > 2 * Math.abs(dy)) step(dx < 0 ? 1 : -1);
  });
}

// The key text of the pairing address (#k=...), taken out of the address bar so that it is neither shown
// nor bookmarked. null when there is none or it is not a key.
function takeKey() {
  const given = /^#k=(.*)$/.exec(location.hash);
  if (!given) return null;
  // The folder shown stays in the address.
  const here = state.screen === 'browse' ? trailFragment(state.trail.slice(1)) : '';
  history.replaceState(here ? history.state : null, '', location.pathname + location.search + here);
  if (decodeKey(given[1]) !== null) return given[1];
  say(MESSAGES.badKey);
  return null;
}

// The access key kept on this device, or null.
function keptKey() {
  return decodeKey(localStorage.getItem(KEY_STORAGE) || '');
}

function useSealed(key) {
  source = { kind: 'sealed', key };
  transport = transports.sealed(key);
  state.mode = 'sealed';
  state.ticketsOff = false;
  showAddress(`${location.origin}${location.pathname}#k=${encodeKey(key)}`);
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
  state.offer = given;
  render();
}

function acceptOffer() {
  // The question stays until the running request is over.
  if (busy) {
    say(MESSAGES.busy);
    return;
  }
  const given = state.offer;
  offer(null);
  if (given !== null) tryKey(given);
}

// Lists the root with a new key, which is kept and used only when that succeeds; else the pairing stays
// as it was (the key kept before, or none) and the message says why.
function tryKey(given) {
  const key = decodeKey(given);
  const trying = transports.sealed(key);
  return exclusive(async () => {
    let entries;
    try {
      entries = parseListing(await fetchAll(lsCommand(ROOT.path), trying));
    } catch (error) {
      const refused = error instanceof TransportError && error.kind === FAILURE.KEY;
      const reason = refused ? MESSAGES.newKeyRefused : failureText(error);
      say(`${keptKey() !== null ? MESSAGES.keptPairing : MESSAGES.notPaired}${reason}`);
      return;
    }
    localStorage.setItem(KEY_STORAGE, given);
    useSealed(key);
    shown([ROOT], entries, 'replace');
  });
}

// Forgets the key of this device.
function unpair() {
  localStorage.removeItem(KEY_STORAGE);
  leave();
}

// Forgets the password of the legacy connection.
function logout() {
  localStorage.removeItem(STORAGE_KEY);
  $('password').value = '';
  $('remember').checked = false;
  leave();
}

function leave() {
  if (download) download.cancel();
  dropViewer();
  Object.assign(state, { screen: 'unpaired', mode: null, menu: false, offer: null, trail: [ROOT], entries: [], transfer: null, notice: '' });
  source = null;
  transport = null;
  say('');
  history.replaceState(null, '', location.pathname + location.search);
  showAddress(location.origin + location.pathname);
}

function say(text) {
  state.message = text || '';
  if (text) state.notice = '';
  render();
}

function failureText(error) {
  if (error instanceof TransportError) return MESSAGES[error.kind] || MESSAGES[FAILURE.BROKEN];
  return `${MESSAGES[FAILURE.BROKEN]} (${error.message})`;
}

// Asks the user (text and the accepting button's label) before onAccept; null takes the question away.
function ask(text, accept, onAccept) {
  state.confirm = text === null ? null : { text, accept, onAccept };
  render();
}

// Runs one listing at a time; a second one while the first runs is refused with a message.
async function exclusive(work) {
  if (busy) {
    say(MESSAGES.busy);
    return;
  }
  busy = true;
  try {
    await work();
  } finally {
    busy = false;
  }
  if (pendingTrail) {
    const trail = pendingTrail;
    pendingTrail = null;
    visit(trail, 'none');
  }
}

async function connect(trail) {
  const password = passwordBytes($('password').value);
  if (password === null) {
    say(MESSAGES.badPassword);
    return;
  }
  const remember = $('remember').checked;
  const text = $('password').value;
  source = { kind: 'legacy', password };
  transport = transports.legacy(password);
  state.mode = 'legacy';
  state.ticketsOff = true;
  if (await go(trail, 'replace', true)) {
    if (remember) localStorage.setItem(STORAGE_KEY, text);
    else localStorage.removeItem(STORAGE_KEY);
  } else if (state.screen !== 'browse') {
    state.mode = null;
    render();
  }
}

// The answer's payload in one piece.
async function fetchAll(command, through = transport) {
  const pieces = [];
  let length = 0;
  await through.run(command, {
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

// The folders of the history entry the page is on: its state when the browser kept it, else its
// address; the root when neither names a folder.
function trailOfHistory() {
  const kept = history.state && history.state.sorvaneTrail;
  if (Array.isArray(kept) && kept.length > 0) return kept.map(({ name, path }) => ({ name, path: new Uint8Array(path) }));
  const folders = trailFromFragment(location.hash);
  return [ROOT, ...(folders || [])];
}

// A folder of the history (Back, Forward): listed without a new history entry, or after the listing
// that runs.
function visit(trail, how) {
  if (!transport || state.screen === 'unpaired') return;
  if (busy) {
    pendingTrail = trail;
    return;
  }
  go(trail, how);
}

// Lists the folder at the end of the trail and shows it; how: 'push' makes it an entry of the history,
// 'replace' puts it in place of the one the page is on, 'none' leaves the history (Back, Forward).
// first: the page's first listing, which falls back to the root when the folder is gone. True when it
// was listed.
async function go(trail, how, first = false) {
  let listed = false;
  let fallBack = false;
  await exclusive(async () => {
    try {
      const entries = parseListing(await fetchAll(lsCommand(trail[trail.length - 1].path)));
      shown(trail, entries, how);
      listed = true;
    } catch (error) {
      const kind = error instanceof TransportError ? error.kind : null;
      if (kind === FAILURE.LEGACY_OFF) state.screen = 'legacy-off';
      fallBack = first && trail.length > 1 && [FAILURE.NOT_FOUND, FAILURE.REFUSED, FAILURE.MALFORMED].includes(kind);
      if (!fallBack) say(failureText(error));
    }
  });
  return fallBack ? go([ROOT], 'replace') : listed;
}

function shown(trail, entries, how) {
  const moved = !sameTrail(trail, state.trail) || state.screen !== 'browse';
  if (moved) {
    dropViewer();
    state.filter = '';
    $('filter').value = '';
    tickets = new Map();
    thumbnails.waiting = [];
    state.notice = '';
  }
  state.trail = trail;
  state.entries = entries;
  state.screen = 'browse';
  state.message = '';
  const address = location.pathname + location.search + trailFragment(trail.slice(1));
  const entry = { sorvaneTrail: trail.map(({ name, path }) => ({ name, path })) };
  if (how === 'push' && moved) history.pushState(entry, '', address);
  else if (how !== 'none') history.replaceState(entry, '', address);
  render();
}

function choose(entry) {
  if (entry.parent) {
    if (state.trail.length > 1) go(state.trail.slice(0, -1), 'push');
  } else if (entry.folder) {
    go([...state.trail, { name: entry.name, path: entry.path }], 'push');
  } else if (viewKind(entry)) {
    openViewer(entry);
  } else {
    save(entry);
  }
}

// True when files leave by ticket.
function ticketsUsable() {
  return state.mode === 'sealed' && !state.ticketsOff;
}

// The ticket of a file of this folder ({ ticket, size, mtime }), asked for once for the viewer and the
// thumbnails, anew for a download (fresh: the browser may retry it much later); null when the PC hands
// out none (the file then comes through the page). Throws a TransportError.
async function ticketOf(entry, fresh = false) {
  const key = entry.path.join(',');
  if (fresh || !tickets.has(key)) {
    const asking = fetchAll(ticketCommand(entry.path)).then((bytes) => {
      const ticket = parseTicket(bytes);
      if (ticket === null) throw new TransportError(FAILURE.BROKEN, 'ticket');
      return ticket;
    });
    tickets.set(key, asking);
    asking.catch(() => tickets.delete(key));
  }
  try {
    return await tickets.get(key);
  } catch (error) {
    if (!(error instanceof TransportError) || error.kind !== FAILURE.TICKETS_OFF) throw error;
    state.ticketsOff = true;
    render();
    return null;
  }
}

// A tap on a file that does not open in the page: the browser downloads it by its ticket, or, without
// tickets, it comes through the page and is saved from there.
async function save(entry) {
  if (ticketsUsable()) {
    let ticket;
    try {
      ticket = await ticketOf(entry, true);
    } catch (error) {
      say(failureText(error));
      return;
    }
    if (ticket !== null) {
      handToBrowser(ticketUrl(ticket.ticket, entry.name, true), entry.name);
      return;
    }
  }
  inPage(entry, (blob) => {
    saveBlob(blob, entry.name);
    progress({ phase: 'done', text: MESSAGES.saved, fraction: 1 });
  });
}

// Starts the browser's own download of the address (the server asks for it to be saved).
function handToBrowser(url, name) {
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  link.rel = 'noopener';
  document.body.append(link);
  link.click();
  link.remove();
  state.message = '';
  state.notice = MESSAGES.handed(name);
  render();
}

function saveBlob(blob, name) {
  const url = URL.createObjectURL(blob);
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60000);
}

// A file through the page: asked first when it is large; done(blob) when it has come whole.
function inPage(entry, done) {
  if (download) {
    say(MESSAGES.transferBusy);
    return;
  }
  const begin = () => {
    say('');
    state.notice = '';
    state.transfer = { name: entry.name, phase: 'running', text: MESSAGES.asking, fraction: 0 };
    render();
    const shower = progressShower();
    let handle = null;
    const finished = () => {
      if (download === handle) download = null;
    };
    handle = startWorkerDownload(source, { path: entry.path, size: entry.size, name: entry.name }, {
      onProgress: shower,
      onRetry(attempt, nextInMs) {
        shower.stop();
        progress({ phase: 'retry', text: MESSAGES.retrying(attempt, Math.ceil(nextInMs / 1000)) });
      },
      onPaused(received) {
        shower.stop();
        progress({ phase: 'paused', text: MESSAGES.paused(received) });
      },
      onDone(blob) {
        shower.stop();
        finished();
        done(blob);
      },
      onError(kind) {
        shower.stop();
        finished();
        state.transfer = null;
        say(MESSAGES[kind] || MESSAGES[FAILURE.BROKEN]);
      },
    });
    download = handle;
  };
  if ((entry.size ?? 0) > LARGE_IN_PAGE_BYTES) ask(MESSAGES.large(entry.name, entry.size), '受け取る', begin);
  else begin();
}

function progress(change) {
  if (!state.transfer) return;
  const phaseChanged = change.phase !== undefined && change.phase !== state.transfer.phase;
  Object.assign(state.transfer, change);
  if (phaseChanged) render();
  else view.renderTransfer(state);
}

// The progress line: bytes, percent, speed and time left, at most a few times a second; the last state
// is shown when it is due even if no further bytes come.
function progressShower() {
  const samples = [{ time: performance.now(), bytes: 0 }];
  let shownAt = 0;
  let pending = 0;
  const show = (received, total) => {
    const now = performance.now();
    clearTimeout(pending);
    if (now - shownAt < 200 && received !== total) {
      pending = setTimeout(() => show(received, total), 200 - (now - shownAt));
      return;
    }
    shownAt = now;
    samples.push({ time: now, bytes: received });
    while (samples.length > 2 && now - samples[0].time > 3000) samples.shift();
    const speed = ((received - samples[0].bytes) * 1000) / Math.max(1, now - samples[0].time);
    const parts = [total ? `${formatBytes(received)} / ${formatBytes(total)} (${Math.floor((received * 100) / total)}%)` : formatBytes(received)];
    if (speed > 0) parts.push(`${formatBytes(speed)}/秒`);
    if (speed > 0 && total) parts.push(`残り ${formatDuration((total - received) / speed)}`);
    if (state.transfer && state.transfer.phase !== 'done') progress({ phase: 'running', text: parts.join('  '), fraction: total ? received / total : 0 });
  };
  show.stop = () => clearTimeout(pending);
  return show;
}

// The viewer over the listing: by ticket the browser fetches (and streams) the file itself; without
// tickets it comes through the page first.
async function openViewer(entry) {
  const { kind, type } = viewKind(entry);
  if (ticketsUsable()) {
    let ticket;
    try {
      ticket = await ticketOf(entry);
    } catch (error) {
      say(failureText(error));
      return;
    }
    if (ticket !== null) {
      const url = ticketUrl(ticket.ticket, entry.name, false);
      if (kind !== 'text') {
        showViewer({ entry, kind, url, saveUrl: ticketUrl(ticket.ticket, entry.name, true) });
        return;
      }
      try {
        const response = await transports.fetch(url, { credentials: 'omit', referrerPolicy: 'no-referrer' });
        if (!response.ok) {
          tickets.delete(entry.path.join(','));
          say(response.status === 410 ? MESSAGES.gone : response.status === 404 ? MESSAGES.expired : `${MESSAGES[FAILURE.BROKEN]} (HTTP ${response.status})`);
          return;
        }
        const text = decodeText(new Uint8Array(await response.arrayBuffer()));
        showViewer({ entry, kind, text, saveUrl: ticketUrl(ticket.ticket, entry.name, true) });
      } catch (error) {
        say(MESSAGES[FAILURE.BROKEN]);
      }
      return;
    }
  }
  inPage(entry, async (blob) => {
    const typed = new Blob([blob], { type });
    const viewer = { entry, kind, blob: typed };
    if (kind === 'text') viewer.text = decodeText(new Uint8Array(await typed.arrayBuffer()));
    else viewer.url = URL.createObjectURL(typed);
    state.transfer = null;
    render();
    showViewer(viewer);
  });
}

// The viewer has a history entry of its own over its folder's, as a phone app's overlay: Back closes it.
function showViewer(viewer) {
  // Another file of the folder, or a folder left meanwhile: the viewer shows what was asked for last.
  if (!state.entries.some((entry) => samePath(entry.path, viewer.entry.path))) {
    if (viewer.blob && viewer.url) URL.revokeObjectURL(viewer.url);
    return;
  }
  const opening = state.viewer === null;
  dropViewer();
  state.viewer = viewer;
  state.message = '';
  if (opening) history.pushState({ ...(history.state || {}), sorvaneViewer: true }, '', location.href);
  view.showViewer(viewer, neighbour(state, -1) !== null, neighbour(state, 1) !== null);
  render();
  $('viewer-close').focus({ preventScroll: true });
}

// Closes the viewer as the user asks (its button, Escape): its history entry goes too.
function closeViewer() {
  if (!state.viewer) return;
  dropViewer();
  if (history.state !== null && history.state.sorvaneViewer === true) history.back();
}

// Takes the viewer away, leaving the history as it is.
function dropViewer() {
  if (!state.viewer) return;
  if (state.viewer.blob && state.viewer.url) URL.revokeObjectURL(state.viewer.url);
  state.viewer = null;
  view.clearViewer();
  render();
}

function step(direction) {
  const next = neighbour(state, direction);
  if (next) openViewer(next);
}

function saveViewed() {
  const viewed = state.viewer;
  if (!viewed) return;
  if (viewed.saveUrl) {
    handToBrowser(viewed.saveUrl, viewed.entry.name);
  } else {
    saveBlob(viewed.blob, viewed.entry.name);
    state.notice = MESSAGES.saved;
    render();
  }
}

// A photo's tile came into sight: its ticket is asked for, a few at a time, and the picture then
// comes by the browser (which loads it lazily).
function thumbnail(entry, picture) {
  if (!ticketsUsable()) return;
  thumbnails.waiting.push({ entry, picture });
  pump();
}

function pump() {
  const queue = thumbnails;
  while (queue.running < THUMBNAIL_TICKETS_AT_ONCE && queue.waiting.length > 0) {
    const { entry, picture } = queue.waiting.shift();
    if (!picture.isConnected) continue;
    queue.running++;
    ticketOf(entry)
      .then((ticket) => {
        if (ticket !== null && picture.isConnected) picture.src = ticketUrl(ticket.ticket, entry.name, false);
      })
      .catch(() => {})
      .finally(() => {
        queue.running--;
        if (queue === thumbnails) pump();
      });
  }
}
