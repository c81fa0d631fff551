// What the page writes about files: sizes, durations, which files open in the page and how a text file's
// bytes become text.

// Sizes in units of 1024, labelled as such.
const UNITS = ['B', 'KiB', 'MiB', 'GiB', 'TiB'];

export function formatBytes(bytes) {
  if (typeof bytes !== 'number' || !Number.isFinite(bytes) || bytes < 0) return '';
  let value = bytes;
  let unit = 0;
  while (value >= 1024 && unit < UNITS.length - 1) {
    value /= 1024;
    unit++;
  }
  if (unit === 0) return `${Math.round(value)} B`;
  let text = value.toFixed(value < 10 ? 1 : 0);
  // 1023.7 KiB would be written 1024 KiB: it is 1.0 MiB.
  if (Number(text) >= 1024 && unit < UNITS.length - 1) text = (value / 1024).toFixed(1), unit++;
  return `${text} ${UNITS[unit]}`;
}

export function formatDuration(seconds) {
  const whole = Math.ceil(seconds);
  if (whole < 60) return `${whole}秒`;
  if (whole < 3600) return `${Math.floor(whole / 60)}分${whole % 60}秒`;
  return `${Math.floor(whole / 3600)}時間${Math.floor((whole % 3600) / 60)}分`;
}

// Files that open in the page, by extension, with the type that a Blob of them gets (a file that comes
// by ticket gets its type from the server). Texts are shown as text, markup too; SVG is not shown: the
// server hands it out only to be saved, never as an image of this origin.
const VIEWABLE = {
  image: { jpg: 'image/jpeg', jpeg: 'image/jpeg', png: 'image/png', gif: 'image/gif', webp: 'image/webp', bmp: 'image/bmp', avif: 'image/avif' },
  audio: { mp3: 'audio/mpeg', m4a: 'audio/mp4', aac: 'audio/aac', wav: 'audio/wav', ogg: 'audio/ogg', oga: 'audio/ogg', opus: 'audio/ogg', flac: 'audio/flac' },
  video: { mp4: 'video/mp4', m4v: 'video/mp4', webm: 'video/webm', mov: 'video/quicktime', ogv: 'video/ogg' },
  text: { txt: 'text/plain', log: 'text/plain', md: 'text/plain', csv: 'text/plain', json: 'text/plain', xml: 'text/plain', ini: 'text/plain', html: 'text/plain', htm: 'text/plain' },
};

// Longest text that is shown in the page.
export const TEXT_VIEW_BYTES = 1024 * 1024;

// { kind: 'image' | 'audio' | 'video' | 'text', type } for a file that opens in the page, else null.
export function viewKind(entry) {
  if (entry.folder) return null;
  const extension = entry.name.includes('.') ? entry.name.split('.').pop().toLowerCase() : '';
  for (const [kind, types] of Object.entries(VIEWABLE)) {
    if (types[extension] && (kind !== 'text' || (entry.size ?? Infinity) <= TEXT_VIEW_BYTES)) return { kind, type: types[extension] };
  }
  return null;
}

// A text file's text: UTF-8 when it is valid UTF-8, CP932 otherwise.
export function decodeText(bytes) {
  try {
    return new TextDecoder('utf-8', { fatal: true }).decode(bytes);
  } catch (error) {
    return new TextDecoder('shift_jis').decode(bytes);
  }
}
