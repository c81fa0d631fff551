// On a wide screen (a PC), the page shows its own address as text and as a QR code, so that a phone can
// open it. The QR code comes from the qrcode-generator library that the build puts in front of the
// page's script, as the global qrcode.

const WIDE = '(min-width: 900px)';

export function showAddress(url) {
  const generator = globalThis.qrcode;
  if (typeof generator !== 'function' || !matchMedia(WIDE).matches) return;
  const code = generator(0, 'M');
  code.addData(url);
  code.make();
  draw(document.getElementById('address-code'), code);
  document.getElementById('address-text').textContent = url;
  document.getElementById('address-note').hidden = !/^(127\.|localhost$|\[::1\]$)/.test(location.hostname);
  document.getElementById('address').hidden = false;
}

// Dark modules on white, with a quiet zone of four modules.
function draw(canvas, code) {
  const count = code.getModuleCount();
  const scale = Math.floor(canvas.width / (count + 8));
  const margin = Math.floor((canvas.width - count * scale) / 2);
  const context = canvas.getContext('2d');
  context.fillStyle = '#fff';
  context.fillRect(0, 0, canvas.width, canvas.height);
  context.fillStyle = '#000';
  for (let row = 0; row < count; row++) {
    for (let column = 0; column < count; column++) {
      if (code.isDark(row, column)) context.fillRect(margin + column * scale, margin + row * scale, scale, scale);
    }
  }
}
