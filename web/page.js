// page.js - the web page around the demo: its canvas at 4:3, a picture of the visitor's own,
// the keys, and the text screen with the credit line and the exit status at the end.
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

async function start(picture) {
  if (run) run.alive = false;  // the old run ends at its next retrace wait
  const mine = { alive: true, text: false };
  run = mine;
  fit();
  say('');
  consoleText.textContent = '';
  const errors = [];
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
      say((errors.length ? errors.join('\n') + '\n' : '') + 'exit status ' + code, code !== 0);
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
}

document.addEventListener('keydown', e => {
  if (!run || !run.module || run.ended || e.target.tagName === 'INPUT') return;
  const m = run.module;
  m.stringToUTF8(e.key, m._quelt_keyname(), 64);
  m._quelt_key(e.ctrlKey ? 1 : 0, e.altKey ? 1 : 0);
  if (!e.metaKey) e.preventDefault();
});

async function usePicture(file) {
  if (file) start(new Uint8Array(await file.arrayBuffer()));
}
document.getElementById('pick').addEventListener('change', e => usePicture(e.target.files[0]));
document.addEventListener('dragover', e => { e.preventDefault(); document.body.classList.add('dragging'); });
document.addEventListener('dragleave', () => document.body.classList.remove('dragging'));
document.addEventListener('drop', e => {
  e.preventDefault();
  document.body.classList.remove('dragging');
  usePicture(e.dataTransfer.files[0]);
});

start(null);
