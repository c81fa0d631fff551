// The folder the page shows, in its address: after the pairing fragment has been taken, the fragment
// "#d=" names the folders from the share down, so that a reload stays in the folder and each folder is
// an entry of the browser's history. The fragment never goes to the server.
//
// Each folder is written by its path's bytes as the listing gave them (CP932), percent-encoded except
// for ASCII letters, digits, "-", "." and "_", and the folders are joined by "/". A folder whose path
// extends its parent's path is written as "~" and the bytes that follow the parent's.

import { decodeName } from './protocol.js';

const FRAGMENT = '#d=';

function kept(byte) {
  return (byte >= 0x30 && byte <= 0x39) || (byte >= 0x41 && byte <= 0x5a) || (byte >= 0x61 && byte <= 0x7a) ||
    byte === 0x2d || byte === 0x2e || byte === 0x5f;
}

export function encodeBytes(bytes) {
  let text = '';
  for (const byte of bytes) text += kept(byte) ? String.fromCharCode(byte) : `%${byte.toString(16).toUpperCase().padStart(2, '0')}`;
  return text;
}

// The bytes of encodeBytes' text, or null when the text is not of that form.
export function decodeBytes(text) {
  if (!/^(?:[A-Za-z0-9._-]|%[0-9A-Fa-f]{2})*$/.test(text)) return null;
  const bytes = [];
  for (let i = 0; i < text.length; i++) {
    if (text[i] === '%') {
      bytes.push(parseInt(text.substr(i + 1, 2), 16));
      i += 2;
    } else {
      bytes.push(text.charCodeAt(i));
    }
  }
  return Uint8Array.from(bytes);
}

function extends_(path, parent) {
  return path.length > parent.length && parent.every((byte, i) => path[i] === byte);
}

// The fragment of the folders below the root (each { name, path }); '' for the root itself.
export function trailFragment(folders) {
  if (folders.length === 0) return '';
  return FRAGMENT + folders.map(({ path }, i) => {
    const parent = i > 0 ? folders[i - 1].path : null;
    return parent && extends_(path, parent) ? `~${encodeBytes(path.subarray(parent.length))}` : encodeBytes(path);
  }).join('/');
}

// The folders below the root that a fragment names, each { name, path }: [] for no fragment or for one
// of another kind, null for a folder fragment that does not read. The names are the paths' last parts,
// for display until the listing is there.
export function trailFromFragment(fragment) {
  if (!fragment.startsWith(FRAGMENT)) return [];
  const folders = [];
  for (const part of fragment.slice(FRAGMENT.length).split('/')) {
    const relative = part.startsWith('~') && folders.length > 0;
    const bytes = decodeBytes(relative ? part.slice(1) : part);
    if (bytes === null || bytes.length === 0) return null;
    let path = bytes;
    if (relative) {
      const parent = folders[folders.length - 1].path;
      path = new Uint8Array(parent.length + bytes.length);
      path.set(parent);
      path.set(bytes, parent.length);
    }
    const name = decodeName(path).split(/[\\/]/).filter((piece) => piece !== '').pop() || decodeName(path);
    folders.push({ name, path });
  }
  return folders;
}
