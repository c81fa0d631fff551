// The page's state, and what it shows for it. One state object; the view draws it, and what is visible
// is decided here alone (layout), from which screen the page is on and what lies over it.
//
// Screens:
//   'connecting'  the first listing is under way (or failed, with a message and a button to try again)
//   'unpaired'    no key on this device: how to pair, and the password of the legacy connection
//   'legacy-off'  no key, and the PC does not take the password: how to pair only
//   'browse'      a connection works: the folder's listing
// Over a screen: the question about another pairing (offer), the transfer panel, the viewer, the menu
// and a question of the page (confirm).

import { viewKind } from './format.js';

export const ROOT = Object.freeze({ name: 'ルート', path: new TextEncoder().encode('/') });

export function initialState() {
  return {
    screen: 'connecting',
    mode: null, // 'sealed' or 'legacy' once a transport is chosen
    trail: [ROOT],
    entries: [],
    sort: { key: 'name', ascending: true },
    filter: '',
    grid: false,
    ticketsOff: false, // the PC hands out no tickets: files come through the page
    message: '',
    notice: '', // a quiet line: a download handed to the browser
    offer: null,
    transfer: null, // { name, phase: 'running' | 'retry' | 'paused' | 'done', text, fraction }
    viewer: null, // { entry, kind, url, text }
    menu: false,
    confirm: null, // { text, accept, onAccept }
  };
}

// Which parts of the page are shown.
export function layout(state) {
  const browsing = state.screen === 'browse';
  const shown = shownEntries(state);
  const own = shown.filter((entry) => !entry.parent);
  let empty = null;
  if (browsing && own.length === 0) {
    if (state.filter.trim() !== '') empty = 'filter';
    else empty = state.trail.length === 1 ? 'root' : 'folder';
  }
  return {
    pairing: state.screen === 'unpaired' || state.screen === 'legacy-off',
    login: state.screen === 'unpaired',
    retry: state.screen === 'connecting' && state.message !== '',
    offer: state.offer !== null,
    message: state.message !== '',
    notice: state.notice !== '' && state.message === '',
    browser: browsing,
    crumbs: browsing,
    // Nothing to filter or sort while nothing is shared.
    tools: browsing && empty !== 'root',
    grid: browsing && state.mode === 'sealed' && !state.ticketsOff,
    empty,
    transfer: state.transfer !== null,
    resume: state.transfer !== null && state.transfer.phase === 'paused',
    cancel: state.transfer !== null && state.transfer.phase !== 'done',
    viewer: browsing && state.viewer !== null,
    menuButton: state.mode !== null,
    menu: state.mode !== null && state.menu,
    unpair: state.mode === 'sealed',
    logout: state.mode === 'legacy',
    confirm: state.confirm !== null,
  };
}

// The entries of the folder as shown: those whose name holds the filter (in any case), in the sort's
// order; ".." first and always, folders before files.
export function shownEntries({ entries, filter, sort }) {
  const wanted = filter.trim().toLowerCase();
  const kept = wanted === '' ? entries : entries.filter((entry) => entry.parent || entry.name.toLowerCase().includes(wanted));
  return [...kept].sort((a, b) => compare(a, b, sort));
}

function compare(a, b, { key, ascending }) {
  if (a.parent !== b.parent) return a.parent ? -1 : 1;
  if (a.folder !== b.folder) return a.folder ? -1 : 1;
  let order = 0;
  if (key === 'size') order = (a.size ?? -1) - (b.size ?? -1);
  else if (key === 'time') order = a.time < b.time ? -1 : a.time > b.time ? 1 : 0;
  if (order === 0) order = a.name.localeCompare(b.name, 'ja', { numeric: true });
  return ascending ? order : -order;
}

// A tap on a sort key: the same key turns the order round; another starts ascending for names and
// descending (largest, newest first) for sizes and times.
export function nextSort(sort, key) {
  return { key, ascending: sort.key === key ? !sort.ascending : key === 'name' };
}

// The file that opens in the viewer step (+1, -1) after the one shown, among those of the folder as
// shown that open in the page; null at either end.
export function neighbour(state, step) {
  if (!state.viewer) return null;
  const viewable = shownEntries(state).filter((entry) => viewKind(entry) !== null);
  const at = viewable.findIndex((entry) => samePath(entry.path, state.viewer.entry.path));
  if (at < 0) return null;
  return viewable[at + step] || null;
}

export function samePath(a, b) {
  return a.length === b.length && a.every((byte, i) => byte === b[i]);
}

export function sameTrail(a, b) {
  return a.length === b.length && a.every((folder, i) => samePath(folder.path, b[i].path));
}
