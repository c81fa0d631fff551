// The page's own parts without a browser: what each state shows, the listing as filtered and sorted, the
// viewer's next file, the folder in the address (CP932 bytes that must come back as they were), and sizes.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { formatBytes } from '../../resources/web/format.js';
import { decodeBytes, encodeBytes, trailFragment, trailFromFragment } from '../../resources/web/route.js';
import { initialState, layout, neighbour, nextSort, ROOT, shownEntries } from '../../resources/web/state.js';

const bytes = (...parts) => Uint8Array.from(Buffer.concat(parts.map((part) => (typeof part === 'string' ? Buffer.from(part, 'latin1') : Buffer.from(part)))));
const file = (name, size, time, folder = false) => ({ name, size: folder ? null : size, time, folder, parent: false, path: bytes(`C:\\s\\${name}`) });

test('what is shown follows the state alone', () => {
  const base = initialState();
  const entries = [{ ...file('..', 0, '', true), parent: true }, file('a.txt', 1, 't')];
  const cases = [
    // [what differs from the first state, the parts shown]
    [{}, []],
    [{ message: 'x' }, ['message', 'retry']],
    [{ screen: 'unpaired' }, ['pairing', 'login']],
    [{ screen: 'legacy-off', message: 'x' }, ['pairing', 'message']],
    // Once a connection works (paired or by password), the pairing text is gone.
    [{ screen: 'browse', mode: 'legacy', entries, ticketsOff: true }, ['browser', 'crumbs', 'tools', 'menuButton', 'logout']],
    [{ screen: 'browse', mode: 'sealed', entries, menu: true }, ['browser', 'crumbs', 'tools', 'grid', 'menuButton', 'menu', 'unpair']],
    // Without tickets no thumbnails: no grid.
    [{ screen: 'browse', mode: 'sealed', entries, ticketsOff: true }, ['browser', 'crumbs', 'tools', 'menuButton', 'unpair']],
    [{ screen: 'browse', mode: 'sealed', entries, offer: 'k', viewer: {}, confirm: {} },
      ['browser', 'crumbs', 'tools', 'grid', 'menuButton', 'unpair', 'offer', 'viewer', 'confirm']],
    // The viewer belongs to a listing: not shown without one.
    [{ screen: 'connecting', mode: 'sealed', viewer: {} }, ['menuButton', 'unpair']],
    [{ screen: 'browse', mode: 'sealed', entries, transfer: { phase: 'paused' } },
      ['browser', 'crumbs', 'tools', 'grid', 'menuButton', 'unpair', 'transfer', 'resume', 'cancel']],
    [{ screen: 'browse', mode: 'legacy', entries, transfer: { phase: 'done' }, notice: 'n' },
      ['browser', 'crumbs', 'tools', 'menuButton', 'logout', 'transfer', 'notice']],
    [{ screen: 'browse', mode: 'legacy', entries, notice: 'n', message: 'm' }, ['browser', 'crumbs', 'tools', 'menuButton', 'logout', 'message']],
  ];
  for (const [change, expected] of cases) {
    const shown = layout({ ...base, ...change });
    const on = Object.keys(shown).filter((part) => shown[part] === true);
    assert.deepEqual(on.sort(), [...expected].sort(), JSON.stringify(change));
  }
});

test('an empty listing says why: nothing shared at the root, an empty folder, or nothing that matches', () => {
  const browse = { ...initialState(), screen: 'browse', mode: 'sealed' };
  const up = { ...file('..', 0, '', true), parent: true };
  const deeper = [ROOT, { name: 's', path: bytes('C:\\s') }];
  assert.equal(layout({ ...browse, entries: [] }).empty, 'root');
  assert.equal(layout({ ...browse, entries: [up], trail: deeper }).empty, 'folder');
  assert.equal(layout({ ...browse, entries: [up, file('a', 1, 't')], trail: deeper, filter: 'zz' }).empty, 'filter');
  assert.equal(layout({ ...browse, entries: [up, file('a', 1, 't')], trail: deeper, filter: ' ' }).empty, null);
  assert.equal(layout({ ...initialState(), screen: 'unpaired' }).empty, null);
});

test('the listing is filtered by name in any case, keeps ".." and folders first, and sorts by the key shown', () => {
  const entries = [
    file('b.JPG', 300, '2024/01/02 00:00:00'), file('A.jpg', 100, '2024/01/03 00:00:00'), file('写真10.png', 200, '2024/01/01 00:00:00'),
    file('写真9.png', 200, '2024/01/04 00:00:00'), file('Jpeg', 0, '2023/01/01 00:00:00', true), { ...file('..', 0, '', true), parent: true },
  ];
  const names = (filter, sort) => shownEntries({ entries, filter, sort }).map((entry) => entry.name);
  let sort = { key: 'name', ascending: true };
  assert.deepEqual(names('', sort), ['..', 'Jpeg', 'A.jpg', 'b.JPG', '写真9.png', '写真10.png']);
  assert.deepEqual(names('jP', sort), ['..', 'Jpeg', 'A.jpg', 'b.JPG']);
  assert.deepEqual(names('写真', sort), ['..', '写真9.png', '写真10.png']);
  sort = nextSort(sort, 'name');
  assert.deepEqual(sort, { key: 'name', ascending: false });
  assert.deepEqual(names('', sort), ['..', 'Jpeg', '写真10.png', '写真9.png', 'b.JPG', 'A.jpg']);
  sort = nextSort(sort, 'size');
  assert.deepEqual(sort, { key: 'size', ascending: false }, 'largest first');
  assert.deepEqual(names('', sort), ['..', 'Jpeg', 'b.JPG', '写真10.png', '写真9.png', 'A.jpg']);
  sort = nextSort(sort, 'time');
  assert.deepEqual(names('', sort), ['..', 'Jpeg', '写真9.png', 'A.jpg', 'b.JPG', '写真10.png'], 'newest first');
});

test('next and previous step through the files that open in the page, in the order shown', () => {
  const entries = [file('1.jpg', 1, 't'), file('2.bin', 1, 't'), file('3.mp4', 1, 't'), file('4.txt', 2 * 1024 * 1024, 't'), file('5.txt', 1, 't'), file('d', 0, 't', true)];
  const state = { ...initialState(), entries, viewer: { entry: entries[2] } };
  assert.equal(neighbour(state, 1).name, '5.txt', 'not a file of another kind, nor a text too long to show');
  assert.equal(neighbour(state, -1).name, '1.jpg');
  assert.equal(neighbour({ ...state, viewer: { entry: entries[0] } }, -1), null);
  assert.equal(neighbour({ ...state, filter: '3' }, 1), null, 'only among the files shown');
  assert.equal(neighbour({ ...state, sort: { key: 'name', ascending: false } }, 1).name, '1.jpg');
});

// ソ = 83 5C; 表 = 95 5C.
const SOFT = [0x83, 0x5c, 0x83, 0x74, 0x83, 0x67];
const SHEET = [0x95, 0x5c, 0x8c, 0x76, 0x8e, 0x5a];

test('the folder in the address brings every path byte back, and names the folders', () => {
  const cases = [
    // [the folders below the root, the names read back from the address]
    [[bytes('C:\\', SOFT)], ['ソフト']],
    [[bytes('C:\\', SOFT), bytes('C:\\', SOFT, '\\a b%2F~#/&?'), bytes('C:\\', SOFT, '\\a b%2F~#/&?\\', SHEET)], ['ソフト', '&?', '表計算']],
    // A folder whose path does not extend its parent's is written whole.
    [[bytes('/home/u/share'), bytes('/mnt/other/x'), bytes('/mnt/other/x/', [0xff, 0x00, 0x7e])], ['share', 'x', '\ufffd\u0000~']],
  ];
  for (const [paths, names] of cases) {
    const folders = paths.map((path) => ({ name: 'n', path }));
    const fragment = trailFragment(folders);
    assert.match(fragment, /^#d=[A-Za-z0-9._%~/-]+$/);
    const back = trailFromFragment(fragment);
    assert.deepEqual(back.map((folder) => folder.path), paths, fragment);
    assert.deepEqual(back.map((folder) => folder.name), names);
  }
  assert.equal(trailFragment([]), '', 'the root has no fragment');
  assert.equal(trailFromFragment(trailFragment([{ path: bytes('C:\\s'), name: 's' }, { path: bytes('C:\\s\\t'), name: 't' }])).length, 2);
  assert.equal(trailFragment([{ path: bytes('C:\\s'), name: 's' }, { path: bytes('C:\\s\\t'), name: 't' }]), '#d=C%3A%5Cs/~%5Ct');
  for (const other of ['', '#', '#k=abc', '#top']) assert.deepEqual(trailFromFragment(other), [], other);
  for (const broken of ['#d=', '#d=a//b', '#d=%4', '#d=%zz', '#d=a b', '#d=~']) assert.equal(trailFromFragment(broken), null, broken);
  assert.deepEqual(decodeBytes(encodeBytes(Uint8Array.from({ length: 256 }, (_, i) => i))), Uint8Array.from({ length: 256 }, (_, i) => i));
});

test('sizes are written in units of 1024, labelled KiB, MiB, GiB', () => {
  const cases = [
    [0, '0 B'], [1023, '1023 B'], [1024, '1.0 KiB'], [1536, '1.5 KiB'], [10 * 1024, '10 KiB'], [1024 * 1024 - 1, '1.0 MiB'],
    [1024 * 1024 - 300, '1.0 MiB'], [5 * 1024 ** 3 + 1, '5.0 GiB'], [6442450944, '6.0 GiB'],
    [3 * 1024 ** 4, '3.0 TiB'], [null, ''], [undefined, ''],
  ];
  for (const [size, text] of cases) assert.equal(formatBytes(size), text, String(size));
});
