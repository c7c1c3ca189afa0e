// page.js - the web page around the demo: its canvas at 4:3, a picture of the visitor's own
// (any picture the browser decodes, stretched to 256 x 64 and made the BMP of 256 colours by
// the demo's own reader, shared by a link that carries it and saved as quelt.bmp), the keys,
// recording the canvas, and the text screen with the credit line and the exit status at the end.
'use strict';

const canvas = document.getElementById('screen');
const ctx = canvas.getContext('2d');
const status = document.getElementById('status');
const consoleText = document.getElementById('console');
const frames = new URLSearchParams(location.search).get('frames');  // as QUELT_FRAMES

let run = null;        // the running demo: its module and whether it is still wanted
let textLines = [];    // the lines on the text screen, drawn again when the canvas is resized

// The largest 4:3 canvas that fits the stage, in whole device pixels: its CSS size is what
// they cover. Its backing store is then sized to exactly the device pixels the browser gives
// it (which it snaps to the device's grid where the canvas lies), so that every device pixel
// is one of the sharp scaler's and none is resampled; where the browser cannot tell them,
// to its CSS size times the ratio.
function fit() {
  const stage = document.getElementById('stage').getBoundingClientRect();
  let w = stage.width, h = stage.height;
  if (w * 3 > h * 4) w = h * 4 / 3; else h = w * 3 / 4;
  const ratio = window.devicePixelRatio || 1;
  const width = Math.max(1, Math.floor(w * ratio)), height = Math.max(1, Math.floor(h * ratio));
  canvas.style.width = width / ratio + 'px';
  canvas.style.height = height / ratio + 'px';
  if (!devicePixels) backing(width, height);  // until the browser says (and where it cannot)
}

// The backing store's size (set only when it changes: setting a canvas's size clears it).
function backing(width, height) {
  if (canvas.width === width && canvas.height === height) return;
  canvas.width = width, canvas.height = height;
  if (run && run.text) drawText();
}

// The stage changes size with the window and with the lines said below the toolbar; the
// canvas's device pixels with its CSS size, its place and the ratio (zoom, another screen).
let devicePixels = false;  // the browser tells the canvas's device pixels
new ResizeObserver(fit).observe(document.getElementById('stage'));
const devicePixelsSeen = new ResizeObserver(([e]) => {
  if (e.devicePixelContentBoxSize) {
    devicePixels = true;
    backing(e.devicePixelContentBoxSize[0].inlineSize, e.devicePixelContentBoxSize[0].blockSize);
  } else {
    const ratio = window.devicePixelRatio || 1;
    backing(Math.max(1, Math.round(e.contentRect.width * ratio)), Math.max(1, Math.round(e.contentRect.height * ratio)));
  }
});
try {
  devicePixelsSeen.observe(canvas, { box: 'device-pixel-content-box' });
} catch {
  devicePixelsSeen.observe(canvas);
}

// Mode 3: the cleared 80 x 25 text screen.
function textScreen() {
  textLines = [];
  drawText();
}

function drawText() {
  ctx.fillStyle = '#000';
  ctx.fillRect(0, 0, canvas.width, canvas.height);
  const rowHeight = canvas.height / 25;
  ctx.font = `${Math.floor(rowHeight * 0.8)}px monospace`;
  ctx.fillStyle = '#aaa';
  ctx.textBaseline = 'top';
  textLines.forEach((line, row) => ctx.fillText(line, rowHeight * 0.2, row * rowHeight + rowHeight * 0.1, canvas.width));
}

function textLine(line) {
  textLines.push(line);
  drawText();
}

function say(text, error) {
  status.textContent = text;
  status.title = text;  // all of it, where a small screen shows a line of it
  status.className = error ? 'error' : '';
}

// A line below what the status says already (once: not again when it is the last line).
function sayToo(line, error) {
  const lines = status.textContent ? status.textContent.split('\n') : [];
  if (lines[lines.length - 1] !== line) lines.push(line);
  say(lines.join('\n'), error || status.className === 'error');
}

function megabytes(n) {
  return n >= 1 << 20 ? `${+(n / (1 << 20)).toFixed(1)} MB` : `${Math.ceil(n / 1024)} KB`;
}

// --- a picture in the address: #bmp= its bytes in base64url, #bmpz= the same deflated ---

const linkLimit = 1 << 20;  // the most a link's picture may unpack to, and so the most a link carries

function toBase64url(bytes) {
  let text = '';
  for (let k = 0; k < bytes.length; k += 0x8000) text += String.fromCharCode(...bytes.subarray(k, k + 0x8000));
  return btoa(text).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

function fromBase64url(text) {
  text = text.replace(/(=|%3D){1,2}$/i, '');  // padding, which some encoders add, is not needed
  if (!/^[A-Za-z0-9_-]*$/.test(text) || text.length % 4 === 1) throw new Error('it is not base64url');
  const binary = atob(text.replace(/-/g, '+').replace(/_/g, '/'));
  return Uint8Array.from(binary, ch => ch.charCodeAt(0));
}

// The bytes through a compression or decompression stream; limit: the most it may give.
async function squeeze(bytes, stream, limit = Infinity) {
  const reader = new Blob([bytes]).stream().pipeThrough(stream).getReader();
  const parts = [];
  let size = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    size += value.length;
    if (size > limit) { reader.cancel(); throw new Error('its picture unpacks to more than 1 MB'); }
    parts.push(value);
  }
  return new Uint8Array(await new Blob(parts).arrayBuffer());
}

// Where the picture in a file that the demo has read ends: the reader never reads past the
// end of its pixel rows, so a link leaves out what follows them. A BMP's rows start where its
// header says; unpacked they are 64 rows of 256 pixels, run-length packed they end at the
// stream's end-of-picture mark (without one, the file is kept whole). A file without "BM" is
// read at the fixed offsets, its rows ending at byte 1078 + 16384.
function pictureEnd(b) {
  if (b[0] !== 0x42 || b[1] !== 0x4D || b.length < 34) return Math.min(b.length, 1078 + 16384);
  const le16 = at => b[at] | b[at + 1] << 8, le32 = at => (le16(at) | le16(at + 2) << 16) >>> 0;
  const header = le32(14), rows = le32(10);
  const bits = header === 12 ? le16(24) : le16(28), packing = header >= 40 ? le32(30) : 0;
  if (!packing) return Math.min(b.length, rows + 64 * 32 * bits);
  for (let at = rows; at + 1 < b.length;) {  // pairs of bytes: a run, or 0 and what follows
    const n = b[at], v = b[at + 1];
    at += 2;
    if (n || v === 0) continue;         // a run of one value; the end of a row
    if (v === 1) return at;             // the end of the picture
    if (v === 2) { at += 2; continue; } // a move: right, up
    const stored = packing === 1 ? v : (v + 1) >> 1;  // v pixels as they are, in whole 16-bit words
    at += stored + (stored & 1);
  }
  return b.length;
}

// The link for a picture, made of the picture alone: the shorter of the two forms (#bmp=
// where nothing compresses). Refused, saying why, for a picture that no link carries.
async function linkFor(file) {
  const bytes = file.subarray(0, pictureEnd(file));
  if (bytes.length > linkLimit)
    throw new Error(`no link for this picture: it takes ${megabytes(bytes.length)}, more than a link carries (1 MB)`);
  const plain = '#bmp=' + toBase64url(bytes);
  if (typeof CompressionStream === 'undefined') return plain;
  let packed;
  try {
    packed = '#bmpz=' + toBase64url(await squeeze(bytes, new CompressionStream('deflate-raw')));
  } catch {
    return plain;  // the plain form carries it as well
  }
  return packed.length < plain.length ? packed : plain;
}

// The picture an address carries: {bytes}, {error}, or null when it carries none.
async function linkedPicture(hash) {
  const m = /^#(bmpz?)=(.*)$/s.exec(hash);
  if (!m) return null;
  try {
    const bytes = fromBase64url(m[2]);
    if (m[1] === 'bmp') return { bytes };
    if (typeof DecompressionStream === 'undefined') throw new Error('this browser cannot unpack it');
    try {
      return { bytes: await squeeze(bytes, new DecompressionStream('deflate-raw'), linkLimit) };
    } catch (e) {
      throw /1 MB/.test(e.message) ? e : new Error('its packed picture is damaged');
    }
  } catch (e) {
    return { error: `the picture in this link cannot be read: ${e.message}` };
  }
}

function setLink(hash) {
  history.replaceState(null, '', hash ? hash : location.pathname + location.search);
}

// A run of the demo. picture: the bytes of quelt.bmp (null: the built-in one); from: 'file'
// or 'link'; said: {note: a word to keep on the status line, error: whether it is one (so it
// is unless said), fallback: the note says that the built-in picture is shown, and for a file,
// name: the file's name, kind: 'bmp' (a BMP the demo reads as it is) or 'raw' (a file that
// no browser decodes, for the demo to read at its fixed offsets)}.
async function start(picture, from = null, said = {}) {
  if (run) {
    run.alive = false;  // the old run ends at its next retrace wait
    run.settle?.({});
  }
  const note = said.note || '';
  const mine = { alive: true, text: false, shown: false };
  // for a picture of one's own, link: its link once the picture shows, {hash} or {error}
  // ({} where there is none to make: the picture was not shown)
  if (from === 'file') mine.link = new Promise(settle => { mine.settle = settle; });
  run = mine;
  recordable();
  saveable();
  fit();
  if (from === 'file') setLink('');  // the link names it once it has loaded
  if (!picture && !from && /^#bmpz?=/.test(location.hash)) setLink('');
  const hint = 'any key ends the demo';  // said until something else is
  say(!note ? hint : said.error === false ? `${note} · ${hint}` : note, note && said.error !== false);
  consoleText.textContent = '';
  const errors = note ? [note] : [];
  const module = await createQuelt({
    print: line => {
      if (!mine.alive) return;
      consoleText.textContent += line + '\n';
      textLine(line);
    },
    printErr: line => {
      if (!mine.alive) return;
      // the reader's word for the built-in picture, as it reads on a page (where the note
      // has not said it already)
      if (/^quelt: no quelt\.bmp/.test(line)) {
        if (said.fallback) return;
        line = `showing the built-in picture · ${hint}`;
      }
      errors.push(line);
      say(errors.join('\n'), /^quelt: /.test(line));
    },
    onExit: code => {
      if (!mine.alive || mine.ended) return;
      mine.ended = true;
      if (!mine.shown) mine.settle?.({});
      recordable();
      if (from === 'link' && code !== 0 && !mine.shown) {  // a link's bad picture: say so, show ours
        const why = errors.filter(line => /^quelt: /.test(line)).map(line => line.slice(7)).join('; ') ||
          `exit status ${code}`;
        start(null, null, { note: `the picture in this link: ${why}; showing the built-in picture`, fallback: true });
        return;
      }
      if (from === 'file' && code !== 0 && !mine.shown) {  // a file the demo refuses: the same
        start(null, null, { note: refusal(said.name, demoReason(errors, said.kind)), fallback: true });
        return;
      }
      say((errors.length ? errors.join('\n') + '\n' : '') + 'exit status ' + code, code !== 0);
      stopRecording();  // the demo has ended: so has the clip
    },
    quelt: {
      width: () => canvas.width,
      height: () => canvas.height,
      alive: () => mine.alive,
      frame(ptr, w, h) {
        if (!mine.alive || w !== canvas.width || h !== canvas.height) return;
        const bytes = new Uint8ClampedArray(module.HEAPU8.buffer, ptr, w * h * 4);
        ctx.putImageData(new ImageData(bytes, w, h), 0, 0);
        canvas.dataset.frames = (+canvas.dataset.frames || 0) + 1;  // frames shown, for the curious
        if (recording && !recording.stopping) recording.frames++, recording.way.add();
        if (!mine.shown) {
          mine.shown = true;
          if (from) {  // Save picture gives what a link carries: the picture alone
            mine.saved = picture.subarray(0, pictureEnd(picture));
            saveable();
          }
          if (from === 'file') {
            linkFor(picture).then(hash => {
              if (run === mine) setLink(hash);
              mine.settle({ hash });
            }, e => {  // shown all the same; the status line says why there is no link
              if (run === mine) {
                errors.push(e.message);
                sayToo(e.message);
              }
              mine.settle({ error: e.message });
            });
          }
        }
      },
      mode(m) {
        if (!mine.alive) return;
        mine.text = m !== 0x13;
        if (mine.text) textScreen(); else { ctx.fillStyle = '#000'; ctx.fillRect(0, 0, canvas.width, canvas.height); }
      },
    },
    preRun: [m => {
      if (picture) m.FS.writeFile('/quelt.bmp', picture);
      if (frames !== null) m.ENV.QUELT_FRAMES = frames;
    }],
  });
  mine.module = module;
  if (!mine.alive) return;
  module.callMain([]);  // returns at its first retrace wait; onExit tells the end
  recordable();
}

document.addEventListener('keydown', e => {
  if (!run || !run.module || run.ended || e.target.tagName === 'INPUT') return;
  const m = run.module;
  m.stringToUTF8(e.key, m._quelt_keyname(), 64);
  m._quelt_key(e.ctrlKey ? 1 : 0, e.altKey ? 1 : 0);
  if (!e.metaKey) e.preventDefault();
});

// --- any picture: decoded by the browser, stretched to 256 x 64, reduced to 256 colours by
// the demo's own reader ---

// Files of up to 16 MB are read: a large photo comes near that; a file past it is refused by
// its size, before it is read, as reading it would hold up the page.
const fileLimit = 16 << 20;

// Whether the demo reads this file as it is: a BMP of 256 x 64 with 1, 2, 4 or 8 bits per
// pixel, its rows as they are, RLE8 with 8 bits or RLE4 with 4, under a header the demo knows.
function demoReads(b) {
  if (b.length < 30 || b[0] !== 0x42 || b[1] !== 0x4D) return false;
  const le16 = at => b[at] | b[at + 1] << 8, le32 = at => le16(at) | le16(at + 2) << 16;
  const header = le32(14);
  if (![12, 16, 40, 52, 56, 64, 108, 124].includes(header) || b.length < 14 + header) return false;
  const core = header === 12;
  const width = core ? le16(18) << 16 >> 16 : le32(18), height = core ? le16(20) << 16 >> 16 : le32(22);
  const bits = core ? le16(24) : le16(28), packing = header >= 40 ? le32(30) : 0;
  return width === 256 && (height === 64 || height === -64) && [1, 2, 4, 8].includes(bits) &&
    (packing === 0 || (packing === 1 && bits === 8) || (packing === 2 && bits === 4));
}

// Pictures by their first bytes: [where, the bytes, what it is, whether browsers decode it].
const signs = [
  [0, '\x89PNG\r\n\x1a\n', 'a PNG', true], [0, '\xff\xd8\xff', 'a JPEG', true], [0, 'GIF8', 'a GIF', true],
  [8, 'WEBP', 'a WebP', true], [0, 'BM', 'a BMP', true], [4, 'ftypavif', 'an AVIF', true],
  [0, 'II*\0', 'a TIFF', false], [0, 'MM\0*', 'a TIFF', false], [4, 'ftypheic', 'a HEIC', false],
  [0, '8BPS', 'a Photoshop', false], [0, 'qoif', 'a QOI', false],
];
function kindOf(b) {
  return signs.find(([at, sign]) => [...sign].every((ch, k) => b[at + k] === ch.charCodeAt(0)));
}

// Text, not a picture: UTF-8 with no control characters but tabs, line and page breaks.
function isText(b) {
  const head = b.subarray(0, 4096);
  if (head.some(v => v < 0x20 && ![9, 10, 12, 13].includes(v))) return false;
  try {
    new TextDecoder('utf-8', { fatal: true }).decode(head.subarray(0, head.length - 3));  // a character may be cut at the end
    return true;
  } catch {
    return false;
  }
}

// The picture stretched to 256 x 64 (as a resize to exactly 256 x 64 does: all of it, its
// proportions not kept), transparent parts over black: 16384 pixels of red, green and blue,
// each the average of the part of the picture under it, every pixel of the picture weighted
// by how much of it is there. The weights are whole numbers and every sum is exact, so the
// same decoded picture gives the same pixels in every browser.
function stretched(bitmap) {
  const w = bitmap.width, h = bitmap.height;
  // On an axis of n pixels made m: pixel s covers [s m, s m + m), pixel t of the result
  // [t n, t n + n); for each s, the pixels t it falls in and how much of it each takes.
  const spans = (n, m) => {
    const first = new Int32Array(n + 1), to = [], weight = [];
    for (let s = 0; s < n; s++) {
      first[s] = to.length;
      for (let t = Math.floor(s * m / n); t * n < s * m + m; t++) {
        to.push(t);
        weight.push(Math.min(s * m + m, t * n + n) - Math.max(s * m, t * n));
      }
    }
    first[n] = to.length;
    return { first, to: Int32Array.from(to), weight: Float64Array.from(weight) };
  };
  const xs = spans(w, 256), ys = spans(h, 64);
  const sums = new Float64Array(256 * 64 * 3);
  // The picture is read in tiles of at most 2048 x 256 pixels, drawn as they are (no scaling)
  // on black, so that no canvas is larger than a browser allows.
  const tileWidth = Math.min(w, 2048), band = Math.min(h, 256);
  const tile = new OffscreenCanvas(tileWidth, band).getContext('2d', { willReadFrequently: true });
  tile.imageSmoothingEnabled = false;
  const rows = new Float64Array(band * 256 * 3);  // a band's rows stretched across
  for (let y0 = 0; y0 < h; y0 += band) {
    const bh = Math.min(band, h - y0);
    rows.fill(0);
    for (let x0 = 0; x0 < w; x0 += tileWidth) {
      const tw = Math.min(tileWidth, w - x0);
      tile.fillStyle = '#000';
      tile.fillRect(0, 0, tileWidth, band);
      tile.drawImage(bitmap, x0, y0, tw, bh, 0, 0, tw, bh);
      const px = tile.getImageData(0, 0, tw, bh).data;
      for (let r = 0; r < bh; r++) {
        const row = r * 256 * 3;
        for (let c = 0, at = r * tw * 4; c < tw; c++, at += 4) {
          const red = px[at], green = px[at + 1], blue = px[at + 2];
          for (let k = xs.first[x0 + c], end = xs.first[x0 + c + 1]; k < end; k++) {
            const o = row + xs.to[k] * 3, v = xs.weight[k];
            rows[o] += v * red;
            rows[o + 1] += v * green;
            rows[o + 2] += v * blue;
          }
        }
      }
    }
    for (let r = 0; r < bh; r++)
      for (let k = ys.first[y0 + r], end = ys.first[y0 + r + 1]; k < end; k++) {
        const v = ys.weight[k], o = ys.to[k] * 256 * 3;
        for (let j = 0; j < 256 * 3; j++) sums[o + j] += v * rows[r * 256 * 3 + j];
      }
  }
  const whole = w * h, rgb = new Uint8Array(256 * 64 * 3);  // each sum over w h of weight
  for (let j = 0; j < rgb.length; j++) rgb[j] = Math.floor((2 * sums[j] + whole) / (2 * whole));
  return rgb;
}

// The 24-bit BMP of 16384 pixels of red, green and blue (the top row first): 40-byte header,
// 256 x 64, rows as they are with the bottom row first, 49206 bytes.
function bmp24Of(rgb) {
  const b = new Uint8Array(54 + 3 * 16384), v = new DataView(b.buffer);
  b.set([0x42, 0x4D]);
  v.setUint32(2, b.length, true);
  v.setUint32(10, 54, true);
  v.setUint32(14, 40, true);
  v.setInt32(18, 256, true);
  v.setInt32(22, 64, true);
  v.setUint16(26, 1, true);          // planes
  v.setUint16(28, 24, true);         // bits per pixel
  v.setUint32(34, 3 * 16384, true);  // the size of the rows (uncompressed: 0 at 30)
  v.setInt32(38, 2835, true);        // 72 pixels an inch, across and down
  v.setInt32(42, 2835, true);
  for (let y = 0; y < 64; y++)
    for (let x = 0, at = 54 + (63 - y) * 768, from = 3 * 256 * y; x < 256; x++, at += 3, from += 3)
      b[at] = rgb[from + 2], b[at + 1] = rgb[from + 1], b[at + 2] = rgb[from];
  return b;
}

// A BMP of 16, 24 or 32 bits a pixel made the 8-bit BMP of 256 colours by the demo's own reader,
// in a module of its own: the reduction the program makes of that file on every system, and so
// the picture it shows of it. {bmp, said: the reader's line}, or {error: the reader's reason}.
async function reducedByDemo(bytes) {
  const lines = [];
  let module;
  try {
    module = await createQuelt({ print: () => {}, printErr: line => lines.push(line) });
    module.FS.writeFile('/quelt.bmp', bytes);
    const at = module._quelt_picture();
    return { bmp: module.HEAPU8.slice(at, at + 1078 + 16384), said: lines.find(line => /^quelt: /.test(line)) || '' };
  } catch (e) {  // the reader refused it: it has said why, and ended its module
    const line = lines.find(line => /^quelt: /.test(line));
    if (!line) throw e;
    return { error: line };
  }
}

// Whether the demo reads this file as a picture of 16, 24 or 32 bits: a BMP of 256 x 64 whose
// rows are as they are, or in bit fields with 16 or 32 bits, under a Windows header.
function demoReduces(b) {
  if (b.length < 54 || b[0] !== 0x42 || b[1] !== 0x4D) return false;
  const le16 = at => b[at] | b[at + 1] << 8, le32 = at => le16(at) | le16(at + 2) << 16;
  const header = le32(14), bits = le16(28), packing = le32(30), height = le32(22);
  return [40, 52, 56, 108, 124].includes(header) && le32(18) === 256 && (height === 64 || height === -64) &&
    [16, 24, 32].includes(bits) && (packing === 0 || (packing === 3 && bits !== 24));
}

// What the page says of a file it cannot use, in one line: that it shows the built-in
// picture instead, and what to do.
function refusal(name, why) {
  return `${name || 'that file'} cannot be used: ${why}; showing the built-in picture. ` +
    'Pick another picture: any PNG, JPEG, GIF, WebP or BMP works';
}

// Why the demo refused a file, in the page's words: for a BMP, the reader's reason (its
// recipe left out: the page converts any picture); for a file of no known kind, that it is
// not a picture.
function demoReason(errors, kind) {
  const line = errors.find(line => /^quelt: /.test(line));
  if (kind !== 'bmp' || !line) return 'it is not a picture that the browser can read';
  return line.replace(/^quelt: /, '').replace(/[;,] (convert it, )?for example: .*$/, '')
    .replace(/^quelt\.bmp: /, '').replace(/^quelt\.bmp's /, 'its ').replace(/^quelt\.bmp /, 'it ');
}

let picking = 0;  // the pictures picked or dropped so far: a later one wins over one still being made

async function usePicture(file) {
  if (!file) return;
  const name = file.name || 'that file';
  if (file.size > fileLimit) {
    say(`${name} is not read: it is ${megabytes(file.size)}, and the page reads pictures of up to ` +
        `${megabytes(fileLimit)}; pick a smaller one`, true);
    return;
  }
  const mine = ++picking;
  const bytes = new Uint8Array(await file.arrayBuffer());
  if (mine !== picking) return;
  if (!bytes.length) { start(null, null, { note: refusal(name, 'it is empty (0 bytes)'), fallback: true }); return; }
  if (demoReads(bytes)) { start(bytes, 'file', { name, kind: 'bmp' }); return; }
  let refused = null;  // the reader's reason for a file it would not reduce
  if (demoReduces(bytes)) {  // as it is, to the demo's reader: what the program shows of this very file
    const made = await reducedByDemo(bytes);
    if (mine !== picking) return;
    if (made.bmp) { made.size = '256 × 64'; showMade(name, made); return; }
    refused = made.error;
  }
  say(`reading ${name}…`);
  const t0 = performance.now();
  let bitmap;
  try {
    bitmap = await createImageBitmap(new Blob([bytes]), { imageOrientation: 'from-image' });
  } catch {
    if (mine !== picking) return;
    if (refused) { start(null, null, { note: refusal(name, demoReason([refused], 'bmp')), fallback: true }); return; }
    const kind = kindOf(bytes);
    if (!kind && !isText(bytes)) { start(bytes, 'file', { name, kind: 'raw' }); return; }  // the demo's fixed layout
    const why = !kind ? 'it is text, not a picture' :
      kind[3] ? `it looks like ${kind[2]}, but the browser cannot decode it: it may be damaged` :
      `it is ${kind[2]} picture, which the browser cannot decode`;
    start(null, null, { note: refusal(name, why), fallback: true });
    return;
  }
  if (mine !== picking) { bitmap.close(); return; }
  const t1 = performance.now();
  const { width, height } = bitmap;
  let rgb;
  try {
    rgb = stretched(bitmap);
  } catch (e) {
    start(null, null, { note: refusal(name, `the browser cannot read its ${width} × ${height} pixels (${e.message})`), fallback: true });
    return;
  } finally {
    bitmap.close();
  }
  const t2 = performance.now();
  const source = bmp24Of(rgb), made = await reducedByDemo(source);
  if (mine !== picking) return;
  const t3 = performance.now();
  Object.assign(canvas.dataset, {  // how long each step took, for the curious
    decodeMs: (t1 - t0).toFixed(1), stretchMs: (t2 - t1).toFixed(1), reduceMs: (t3 - t2).toFixed(1),
  });
  if (!made.bmp) {  // no picture of 256 x 64 in 24 bits is refused: a fault of the page's own
    start(null, null, { note: refusal(name, made.error.replace(/^quelt: /, '')), fallback: true });
    return;
  }
  made.size = width === 256 && height === 64 ? '256 × 64' : `${width} × ${height} stretched to 256 × 64`;
  showMade(name, made);
}

// The demo run on the picture its reader made, the status line saying what became of the
// file: its size and its colours, in the reader's words.
function showMade(name, { bmp, said, size }) {
  const m = /showing it (?:reduced to (\d+) colours|with its (\d+ colours?))(, on black where it is transparent)?/.exec(said);
  const colours = !m ? '' : m[1] ? `, reduced to ${m[1]} colours` : `, ${m[2]}`;
  start(bmp, 'file', { name, note: `${name}: ${size}${colours}${m && m[3] ? m[3] : ''}`, error: false });
}
document.getElementById('pick').addEventListener('change', e => {
  usePicture(e.target.files[0]);
  e.target.value = '';  // the same file picked again is a change too
});
document.addEventListener('dragover', e => { e.preventDefault(); document.body.classList.add('dragging'); });
document.addEventListener('dragleave', () => document.body.classList.remove('dragging'));
document.addEventListener('drop', e => {
  e.preventDefault();
  document.body.classList.remove('dragging');
  usePicture(e.dataTransfer.files[0]);
});

// Save picture: the picture shown, of one's own or from a link, as the quelt.bmp the demo
// reads on every system.
const saveButton = document.getElementById('save');
function saveable() {
  const able = !!(run && run.saved);
  saveButton.disabled = !able;
  saveButton.title = able ? 'quelt.bmp: the picture shown, for the demo on Linux, Windows or DOS' :
    'pick or drop a picture first';
}
saveButton.addEventListener('click', () => {
  if (run && run.saved) download(run.saved, 'quelt.bmp', 'image/bmp');
  canvas.focus();
});

// Copy link: the address, with the picture shown in it (once its link is made); for a
// picture that has no link, why, and nothing copied.
document.getElementById('copy').addEventListener('click', async () => {
  const link = run && run.link ? await run.link : {};
  const kept = status.textContent, wasError = status.className === 'error';
  if (link.error) {
    say(`nothing copied: ${link.error}`, true);
  } else {
    try {
      await navigator.clipboard.writeText(location.href);
      say(`link copied (${location.href.length} characters)`);
    } catch {
      prompt('Copy this link:', location.href);
    }
  }
  setTimeout(() => { if (/^(link copied|nothing copied)/.test(status.textContent)) say(kept, wasError); }, 3000);
  canvas.focus();
});

// --- recording the canvas as it is shown ---
// Every frame the demo draws goes to the browser's video encoder with its own time on the
// 70.086 Hz grid, so the clip has every frame at the exact rate however busy the machine is;
// the page writes the WebM itself. Where there is no such encoder, the browser's recorder
// takes the canvas as it can.

const recordButton = document.getElementById('record');
const lengthChoice = document.getElementById('length');
const frameus = 1796e6 / 125875;  // one refresh of the VGA, in microseconds
const streamType = ['video/webm;codecs=vp9', 'video/webm;codecs=vp8', 'video/webm']
  .find(t => window.MediaRecorder && MediaRecorder.isTypeSupported(t));
const canRecord = !!(window.VideoEncoder || (streamType && canvas.captureStream));
let recording = null;  // while recording: {way: {add, stop, behind}, began, frames, timer, stopping, late}

function demoRuns() {
  return !!(run && run.module && !run.ended);
}

// Record is there while the demo runs: an ended demo draws no frame, and nothing here starts
// it again (a key ends it for good, as on DOS). While recording, the button is Stop.
function recordable() {
  if (recording) return;
  const able = canRecord && demoRuns();
  recordButton.disabled = lengthChoice.disabled = !able;
  recordButton.title = !canRecord ? 'this browser cannot record a canvas' :
    able ? '' : run && run.ended ? 'the demo has ended; reload the page to run it again' : 'the demo is starting';
}
recordable();

function download(bytes, name, type) {
  const a = document.createElement('a');
  a.href = URL.createObjectURL(new Blob([bytes], { type }));
  a.download = name;
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(a.href), 60000);
}

// The encoders tried, the better first: VP9, then VP8, which browsers encode faster; both at
// the encoder's real-time pace, which keeps up where its best quality does not.
const encoders = [['V_VP9', 'vp09.00.10.08'], ['V_VP8', 'vp8']];

// Frames a second that an encoder of config makes of the canvas: a few frames, each a key
// frame (more work than most frames of the moving picture), given at most four times as long
// as the demo takes to draw them, so that a slow encoder holds Record up for a moment only.
// 0 where it fails.
async function encoderSpeed(config) {
  const n = 6;
  let made = 0, done;
  const all = new Promise(settle => { done = settle; });
  const encoder = new VideoEncoder({ output: () => { if (++made === n) done(); }, error: () => done() });
  try {
    encoder.configure(config);
    const t0 = performance.now();
    for (let k = 0; k < n; k++) {
      const frame = new VideoFrame(canvas, { timestamp: Math.round(k * frameus) });
      encoder.encode(frame, { keyFrame: true });
      frame.close();
    }
    await Promise.race([all, new Promise(later => setTimeout(later, 4 * n * frameus / 1000))]);
    return made / ((performance.now() - t0) / 1000);
  } catch {
    return 0;
  } finally {
    if (encoder.state !== 'closed') encoder.close();
  }
}

// The encoder's way: {add, stop, behind}; stop(progress) gives the file, telling progress(done,
// all) as frames come out. Its encoder: the first of those this browser has that makes key
// frames at the canvas size as fast as the demo draws (the other frames, cheaper, with room),
// else the fastest; where even that falls behind, the page says so while recording.
async function encoderRecorder(width, height) {
  const bitrate = Math.min(16e6, Math.max(4e6, width * height * 20));  // 9.6 Mbit/s at 800 x 600
  const tried = [];
  for (const [codec, name] of encoders) {
    const config = { codec: name, width, height, bitrate, framerate: 70, latencyMode: 'realtime' };
    if (!(await VideoEncoder.isConfigSupported(config).catch(() => ({}))).supported) continue;
    const fps = await encoderSpeed(config);
    if (fps) tried.push({ codec, config, fps });
    if (fps >= 70.086) break;
  }
  if (!tried.length) return null;
  const best = tried.find(t => t.fps >= 70.086) || tried.reduce((p, q) => q.fps > p.fps ? q : p);
  const { codec, config } = best;
  Object.assign(canvas.dataset, {  // for the curious: the encoder and what each tried made a second
    encoder: config.codec, encoders: tried.map(t => `${t.config.codec} ${t.fps.toFixed(0)}`).join(', '),
  });
  const frames = [];
  let failed = null, n = 0, copy = null, progress = null;
  const encoder = new VideoEncoder({
    output: chunk => {
      const data = new Uint8Array(chunk.byteLength);
      chunk.copyTo(data);
      frames.push({ us: chunk.timestamp, key: chunk.type === 'key', data });
      progress?.(frames.length, n);
    },
    error: e => { failed = e; },
  });
  encoder.configure(config);
  return {
    add() {
      if (failed || encoder.state !== 'configured') return;
      let source = canvas;
      if (canvas.width !== width || canvas.height !== height) {  // resized meanwhile: at the first size
        copy = copy || new OffscreenCanvas(width, height);
        copy.getContext('2d').drawImage(canvas, 0, 0, width, height);
        source = copy;
      }
      const frame = new VideoFrame(source, { timestamp: Math.round(n * frameus) });
      encoder.encode(frame, { keyFrame: n % 140 === 0 });  // a key frame every two seconds
      frame.close();
      n++;
      canvas.dataset.recorded = n;  // frames handed to the encoder, for the curious
    },
    behind: () => n - frames.length,  // frames handed and not yet encoded
    async stop(told) {
      progress = told;
      progress(frames.length, n);
      await encoder.flush().catch(e => { failed = failed || e; });
      encoder.close();
      if (failed) throw failed;
      frames.sort((p, q) => p.us - q.us);
      return webm.write({ codec, width, height, frameus, frames });
    },
  };
}

// The browser's recorder of the canvas, as a fallback.
function streamRecorder() {
  const stream = canvas.captureStream();
  const recorder = new MediaRecorder(stream, { mimeType: streamType, videoBitsPerSecond: 12e6 });
  const chunks = [], began = performance.now();
  recorder.ondataavailable = e => { if (e.data.size) chunks.push(e.data); };
  recorder.start(1000);
  return {
    add() {},
    async stop() {
      await new Promise(done => { recorder.onstop = done; recorder.stop(); });
      stream.getTracks().forEach(t => t.stop());
      const bytes = new Uint8Array(await new Blob(chunks).arrayBuffer());
      try {
        return webm.withLength(bytes, performance.now() - began);
      } catch {
        return bytes;  // not a file we can read: as the browser made it
      }
    },
  };
}

async function stopRecording() {
  const r = recording;
  if (!r || r.stopping) return;
  r.stopping = true;
  clearInterval(r.timer);
  recordButton.textContent = 'Saving…';
  try {
    const clip = await r.way.stop((done, all) => {  // how much of the clip is finished
      const said = `Saving ${Math.floor(100 * done / all)}%`;
      if (all && recordButton.textContent !== said) recordButton.textContent = said;
    });
    if (r.frames) download(clip, 'quelt.webm', 'video/webm');
    else sayToo('nothing recorded: the demo drew no frame while recording', true);
  } catch (e) {
    sayToo(`the recording failed: ${e.message}`, true);
  }
  recording = null;
  recordButton.textContent = 'Record';
  recordButton.classList.remove('on');
  recordable();
}

async function startRecording() {
  if (!demoRuns()) return;
  recordButton.disabled = true;
  const way = (window.VideoEncoder && await encoderRecorder(canvas.width, canvas.height)) ||
    (streamType && canvas.captureStream ? streamRecorder() : null);
  if (!way) say('this browser cannot record the canvas', true);
  else if (!demoRuns()) way.stop().catch(() => {});  // the demo ended meanwhile: no clip of it
  if (!way || !demoRuns()) { recordable(); return; }
  recordButton.disabled = false;
  const seconds = +lengthChoice.value;
  recording = { way, began: performance.now(), frames: 0 };
  recordButton.classList.add('on');
  lengthChoice.disabled = true;
  if (!way.behind) sayToo('this browser records roughly: it has no video encoder for the page, and its own ' +
                         'recorder loses frames and some colour');
  const tick = () => {
    const s = (performance.now() - recording.began) / 1000;
    if (seconds && s >= seconds) { stopRecording(); return; }
    if (way.behind?.() > 70 && !recording.late) {  // a second behind, and falling further
      recording.late = true;
      sayToo('the encoder is falling behind the demo: the clip will take a while to finish');
    }
    recordButton.textContent = `Stop ${Math.floor(s / 60)}:${String(Math.floor(s % 60)).padStart(2, '0')}`;
  };
  tick();
  recording.timer = setInterval(tick, 100);
}

recordButton.addEventListener('click', () => {
  if (recording) stopRecording(); else startRecording();
  canvas.focus();  // keys go on to the demo
});

// A link pasted into this tab's address
window.addEventListener('hashchange', () => begin());

async function begin() {
  const linked = await linkedPicture(location.hash);
  if (linked && linked.bytes) start(linked.bytes, 'link');
  else start(null, null, linked ? { note: `${linked.error}; showing the built-in picture`, fallback: true } : {});
}

begin();
