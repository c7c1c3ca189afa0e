// page.js - the web page around the demo: its canvas at 4:3, a picture of the visitor's own
// (shared by a link that carries it), the keys, recording the canvas, and the text screen with
// the credit line and the exit status at the end.
'use strict';

const canvas = document.getElementById('screen');
const ctx = canvas.getContext('2d');
const status = document.getElementById('status');
const consoleText = document.getElementById('console');
const frames = new URLSearchParams(location.search).get('frames');  // as QUELT_FRAMES

let run = null;        // the running demo: its module and whether it is still wanted
let textRow = 0;       // the next line of the text screen

// The largest 4:3 canvas that fits the stage, in device pixels.
function fit() {
  const stage = document.getElementById('stage').getBoundingClientRect();
  let w = stage.width, h = stage.height;
  if (w * 3 > h * 4) w = h * 4 / 3; else h = w * 3 / 4;
  const ratio = window.devicePixelRatio || 1;
  canvas.style.width = Math.floor(w) + 'px';
  canvas.style.height = Math.floor(h) + 'px';
  canvas.width = Math.max(1, Math.floor(w * ratio));
  canvas.height = Math.max(1, Math.floor(h * ratio));
}
window.addEventListener('resize', () => { fit(); if (run && run.text) textScreen(); });

// Mode 3: the cleared 80 x 25 text screen.
function textScreen() {
  ctx.fillStyle = '#000';
  ctx.fillRect(0, 0, canvas.width, canvas.height);
  textRow = 0;
}

function textLine(line) {
  const rowHeight = canvas.height / 25;
  ctx.font = `${Math.floor(rowHeight * 0.8)}px monospace`;
  ctx.fillStyle = '#aaa';
  ctx.textBaseline = 'top';
  ctx.fillText(line, rowHeight * 0.2, textRow * rowHeight + rowHeight * 0.1, canvas.width);
  textRow++;
}

function say(text, error) {
  status.textContent = text;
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
// or 'link'; note: a word to keep on the status line.
async function start(picture, from = null, note = '') {
  if (run) {
    run.alive = false;  // the old run ends at its next retrace wait
    run.settle?.({});
  }
  const mine = { alive: true, text: false, shown: false };
  // for a picture of one's own, link: its link once the picture shows, {hash} or {error}
  // ({} where there is none to make: the picture was not shown)
  if (from === 'file') mine.link = new Promise(settle => { mine.settle = settle; });
  run = mine;
  recordable();
  fit();
  if (from === 'file') setLink('');  // the link names it once it has loaded
  if (!picture && !from && /^#bmpz?=/.test(location.hash)) setLink('');
  say(note, !!note);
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
      // the reader's word for the built-in picture, as it reads on a page
      if (/^quelt: no quelt\.bmp/.test(line)) line = 'showing the built-in picture';
      errors.push(line);
      say(errors.join('\n'), /^quelt: /.test(line));
    },
    onExit: code => {
      if (!mine.alive || mine.ended) return;
      mine.ended = true;
      if (!mine.shown) mine.settle?.({});
      recordable();
      if (from === 'link' && code !== 0 && !mine.shown) {  // a link's bad picture: say so, show ours
        start(null, null, errors.join('\n').replace(/^quelt: /gm, `the picture in this link: `));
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

// A file far past the size of any 256 x 64 picture (17.5 KB with the largest header and
// colour table) is refused by its size, before it is read: reading it would hold up the page.
const fileLimit = 16 << 20;

async function usePicture(file) {
  if (!file) return;
  if (file.size > fileLimit) {
    say(`${file.name || 'that file'} is not read: it is ${megabytes(file.size)}, and a 256 × 64 picture ` +
        `takes about 17 KB (the page reads files of up to ${megabytes(fileLimit)})`, true);
    return;
  }
  start(new Uint8Array(await file.arrayBuffer()), 'file');
}
document.getElementById('pick').addEventListener('change', e => usePicture(e.target.files[0]));
document.addEventListener('dragover', e => { e.preventDefault(); document.body.classList.add('dragging'); });
document.addEventListener('dragleave', () => document.body.classList.remove('dragging'));
document.addEventListener('drop', e => {
  e.preventDefault();
  document.body.classList.remove('dragging');
  usePicture(e.dataTransfer.files[0]);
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
let recording = null;  // while recording: {way: {add, stop}, began, frames, timer, stopping}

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

function download(bytes, name) {
  const a = document.createElement('a');
  a.href = URL.createObjectURL(new Blob([bytes], { type: 'video/webm' }));
  a.download = name;
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(a.href), 60000);
}

// The encoder's way: {add, stop}; stop() gives the file.
async function encoderRecorder(width, height) {
  let config = null, codec;
  for ([codec, config] of [['V_VP9', 'vp09.00.10.08'], ['V_VP8', 'vp8']]) {
    config = { codec: config, width, height, bitrate: 12e6, framerate: 70 };
    if ((await VideoEncoder.isConfigSupported(config)).supported) break;
    config = null;
  }
  if (!config) return null;
  const frames = [];
  let failed = null, n = 0, copy = null;
  const encoder = new VideoEncoder({
    output: (chunk, meta) => {
      const data = new Uint8Array(chunk.byteLength);
      chunk.copyTo(data);
      frames.push({ us: chunk.timestamp, key: chunk.type === 'key', data });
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
    async stop() {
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
    const clip = await r.way.stop();
    if (r.frames) download(clip, 'quelt.webm');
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
  const tick = () => {
    const s = (performance.now() - recording.began) / 1000;
    if (seconds && s >= seconds) { stopRecording(); return; }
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
  else start(null, null, linked ? linked.error : '');
}

begin();
