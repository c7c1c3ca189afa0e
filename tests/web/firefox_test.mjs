// firefox_test.mjs - the web page in headless Firefox, through Marionette: the canvas showing
// exactly the frame the program draws headless, sharply scaled (the built-in picture, a picked
// one, one from a link), the pace of 70.086 frames a second at a large and a small canvas, and
// a key ending the demo with the credit line, and Record making a clip of every frame drawn.
// Usage: node firefox_test.mjs SITE_DIR SOURCE_DIR QUELT   (exit status 77: skipped)
// QUELT is the native program, which draws the frames the canvas is checked against.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';
import { execFileSync, spawnSync } from 'node:child_process';
import { firefox, until } from './marionette.mjs';

const [site, source, native] = process.argv.slice(2).map(a => path.resolve(a));
const credit = 'quelt - a turning, zooming, rippling picture. Thanks for watching.';

function skip(why) {
  console.log(`skipped: ${why}`);
  process.exit(77);
}
if (!site || !fs.existsSync(path.join(site, 'quelt.js'))) skip(`no web build in ${site} (scripts/web makes it)`);
if (!native || !fs.existsSync(native)) skip(`no native program at ${native}`);
let binary;
try {
  binary = process.env.FIREFOX || execFileSync('sh', ['-c', 'command -v firefox-esr || command -v firefox'], { encoding: 'utf8' }).trim();
} catch { skip('Firefox is not installed (Debian: firefox-esr; scripts/setup installs it)'); }

// The page's own reader of clips (it writes them too).
const webm = new Function(fs.readFileSync(path.join(source, 'web/webm.js'), 'utf8') + '\nreturn webm;')();

// Served before the page's scripts: each time the demo clears a canvas that a frame was drawn
// on (the text screen at its end, or another run's start), that frame's pixels are kept in
// shots; errors the page did not catch are kept in problems.
const watch = `<script>
(() => {
  const proto = CanvasRenderingContext2D.prototype, put = proto.putImageData, fill = proto.fillRect;
  let drawn = false;
  window.shots = [];
  window.problems = [];
  addEventListener('error', e => problems.push(String(e.message)));
  addEventListener('unhandledrejection', e => problems.push(String(e.reason)));
  const url = URL.createObjectURL;  // a clip downloaded, kept for the test
  URL.createObjectURL = b => { if (b.type === 'video/webm') window.clip = b; return url.call(URL, b); };
  proto.putImageData = function (...a) { drawn = true; return put.apply(this, a); };
  proto.fillRect = function (...a) {
    if (drawn) {
      drawn = false;
      const c = this.canvas;
      shots.push({ width: c.width, height: c.height, data: this.getImageData(0, 0, c.width, c.height).data });
    }
    return fill.apply(this, a);
  };
})();
</script>`;

const types = { '.html': 'text/html', '.js': 'text/javascript', '.wasm': 'application/wasm' };
const server = http.createServer((req, res) => {
  const name = path.join(site, path.normalize(new URL(req.url, 'http://x').pathname).replace(/^\/$/, '/index.html'));
  if (!name.startsWith(path.resolve(site)) || !fs.existsSync(name)) { res.writeHead(404); res.end(); return; }
  let body = fs.readFileSync(name);
  if (name.endsWith('.html')) body = body.toString('utf8').replace('<script', watch + '<script');
  res.writeHead(200, { 'content-type': types[path.extname(name)] || 'application/octet-stream' });
  res.end(body);
});
await new Promise(done => server.listen(0, '127.0.0.1', done));
const base = `http://127.0.0.1:${server.address().port}/`;

let browser;
try {
  browser = await firefox(binary);
} catch (e) {
  server.close();
  skip(`Firefox cannot start here: ${e.message.split('\n')[0]}`);
}
after(async () => { await browser.quit(); server.close(); });

const run = (script, ...args) => browser.run('WebDriver:ExecuteScript', { script, args }).then(r => r.value);
// The page, loaded afresh (not a change of its address's hash), in a window of width x height
// (the canvas is what fits in it).
async function open(query, width = 1600, height = 1300) {
  await browser.run('WebDriver:SetWindowRect', { width, height });
  await browser.run('WebDriver:Navigate', { url: 'about:blank' });
  await browser.run('WebDriver:Navigate', { url: base + query });
}
const said = () => run("return document.getElementById('status').textContent");

// --- what the canvas must show ---

// An indexed 8-bit PNG of QUELT_RECORD: {width, height, index, colours: [[r, g, b]]}.
function readPng(b) {
  assert.equal(b.toString('latin1', 1, 4), 'PNG');
  let width, height, colours, idat = [];
  for (let at = 8; at < b.length;) {
    const length = b.readUInt32BE(at), type = b.toString('latin1', at + 4, at + 8), data = b.subarray(at + 8, at + 8 + length);
    if (type === 'IHDR') {
      width = data.readUInt32BE(0), height = data.readUInt32BE(4);
      assert.deepEqual([data[8], data[9]], [8, 3], 'an indexed PNG of 8 bits');
    }
    if (type === 'PLTE') colours = Array.from({ length: length / 3 }, (_, e) => [...data.subarray(3 * e, 3 * e + 3)]);
    if (type === 'IDAT') idat.push(data);
    at += 12 + length;
  }
  const raw = zlib.inflateSync(Buffer.concat(idat)), index = new Uint8Array(width * height);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (width + 1)], row = raw.subarray(y * (width + 1) + 1, (y + 1) * (width + 1));
    for (let x = 0; x < width; x++) {
      const a = x ? index[y * width + x - 1] : 0, up = y ? index[(y - 1) * width + x] : 0;
      const c = x && y ? index[(y - 1) * width + x - 1] : 0, p = a + up - c;
      const paeth = Math.abs(p - a) <= Math.abs(p - up) && Math.abs(p - a) <= Math.abs(p - c) ? a : Math.abs(p - up) <= Math.abs(p - c) ? up : c;
      index[y * width + x] = row[x] + [0, a, up, (a + up) >> 1, paeth][filter];
    }
  }
  return { width, height, index, colours };
}

// Frame n as the native program draws it headless with this picture (null: the built-in one).
function nativeFrame(n, picture) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quelt-frame-'));
  try {
    if (picture) fs.copyFileSync(picture, path.join(dir, 'quelt.bmp'));
    const r = spawnSync(native, [], { cwd: dir, encoding: 'utf8', timeout: 30000, stdio: ['ignore', 'pipe', 'pipe'],
      env: { ...process.env, QUELT_DISPLAY: 'none', QUELT_FRAMES: `${n}`, QUELT_RECORD: 'last.png' } });
    assert.equal(r.status, 0, `the native program: ${r.stderr}`);
    return readPng(fs.readFileSync(path.join(dir, 'last.png')));
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

// The frame sharply scaled to width x height, as RGBA: the largest 4:3 rectangle, centred on
// black; along each axis each source pixel repeated the fewest whole times k that cover it, each
// output pixel sampling that line at its centre between the two prescaled pixels it lies
// between (the second's weight in 256ths, rounded down); blended across, then down, each
// rounded down.
function sharp(frame, width, height) {
  const tall = width * 3 >= height * 4;
  const pw = tall ? Math.floor(height * 4 / 3) : width, ph = tall ? height : Math.floor(width * 3 / 4);
  const px = Math.floor((width - pw) / 2), py = Math.floor((height - ph) / 2);
  const taps = (n, m) => Array.from({ length: m }, (_, o) => {
    const k = Math.ceil(m / n), big = n * k, at = Math.floor(((2 * o + 1) * big - m) * 128 / m), i = Math.floor(at / 256);
    return [Math.floor(i / k), Math.floor(Math.min(i + 1, big - 1) / k), at % 256];
  });
  const cols = taps(frame.width, pw), rows = taps(frame.height, ph), out = new Uint8Array(4 * width * height);
  const rgb = (x, y) => frame.colours[frame.index[y * frame.width + x]];
  for (let y = 0; y < height; y++)
    for (let x = 0; x < width; x++) {
      const o = 4 * (y * width + x);
      out[o + 3] = 255;
      if (y < py || y >= py + ph || x < px || x >= px + pw) continue;
      const [ya, yb, wy] = rows[y - py], [xa, xb, wx] = cols[x - px];
      const p = rgb(xa, ya), q = rgb(xb, ya), r = rgb(xa, yb), s = rgb(xb, yb);
      for (let c = 0; c < 3; c++) {
        const top = (p[c] * (256 - wx) + q[c] * wx) >> 8, bottom = (r[c] * (256 - wx) + s[c] * wx) >> 8;
        out[o + c] = (top * (256 - wy) + bottom * wy) >> 8;
      }
    }
  return out;
}

// Checks that the run has ended and the frame it left on the canvas (the last shot) is exactly
// frame n drawn with this picture, sharply scaled. The comparison runs in the page, the frame
// and sharp() sent to it: a canvas's pixels are many megabytes.
async function same(n, picture, what) {
  const ended = "return window.shots.length > 0 && /exit status/.test(document.getElementById('status').textContent)";
  assert.ok(await until(() => run(ended), 30000), `${what}: the demo ends, its last frame kept`);
  const frame = nativeFrame(n, picture);
  const r = await run(`
    const sharp = new Function('return ' + arguments[0])(), shot = window.shots.at(-1), frame = arguments[1];
    frame.index = Uint8Array.from(atob(frame.index), ch => ch.charCodeAt(0));
    const want = sharp(frame, shot.width, shot.height), got = shot.data;
    let differ = 0, first = null;
    for (let k = 0; k < want.length; k += 4)
      if (want[k] !== got[k] || want[k + 1] !== got[k + 1] || want[k + 2] !== got[k + 2]) {
        if (!differ++) first = { x: (k / 4) % shot.width, y: Math.floor(k / 4 / shot.width),
                                 canvas: [...got.subarray(k, k + 3)], scaled: [...want.subarray(k, k + 3)] };
      }
    return { width: shot.width, height: shot.height, differ, first };`,
    sharp.toString(), { ...frame, index: Buffer.from(frame.index).toString('base64') });
  console.log(`# ${what}: frame ${n} on a ${r.width} x ${r.height} canvas, ${r.differ} pixels differ from the program's, scaled`);
  assert.equal(r.differ, 0, `${what}: every pixel is the program's frame, scaled: first ${JSON.stringify(r.first)}`);
}

// ?frames=100: the demo draws 100 frames and ends. A display shows each frame at the retrace
// after it, so the canvas is left with frame 99: the 100th is drawn as the key ends the loop,
// and the text screen follows at once.
const frames = 100, lastShown = frames - 1;
const fixture = name => path.join(source, 'tests/fixtures', name);

test('the canvas shows exactly the frame the program draws: the built-in picture, then a picked one', async () => {
  await open(`?frames=${frames}`);
  await same(lastShown, null, 'the built-in picture');
  assert.match(await said(), /exit status 0/);
  // the shots of the next run alone: once it has drawn, the status no longer says how the last ended
  await run('window.shots = []');
  const pick = await browser.element('#pick');
  await browser.run('WebDriver:ElementSendKeys', { id: pick, text: fixture('made-rle4.bmp') });
  await same(lastShown, fixture('made-rle4.bmp'), 'a picked picture');
  assert.match(await said(), /exit status 0/);
  assert.deepEqual(await run('return window.problems'), []);
});

test('a link with a picture in it shows that picture exactly', async () => {
  const link = '#bmpz=' + zlib.deflateRawSync(fs.readFileSync(fixture('pillow16.bmp'))).toString('base64url');
  await open(`?frames=${frames}${link}`);
  await same(lastShown, fixture('pillow16.bmp'), 'a link');
  assert.equal(await run('return location.hash'), link, 'the link stays');
  assert.deepEqual(await run('return window.problems'), []);
});

// The frames shown over seconds s, counted in the page: {rate, frames, span, width, height}.
const pace = s => run(`
  const c = document.getElementById('screen'), count = () => +c.dataset.frames || 0;
  return new Promise(done => {
    const f0 = count(), t0 = performance.now();
    setTimeout(() => {
      const frames = count() - f0, span = (performance.now() - t0) / 1000;
      done({ rate: frames / span, frames, span, width: c.width, height: c.height });
    }, arguments[0] * 1000);
  });`, s);

// The frames due in the span at the VGA's 70.086 Hz.
const due = p => p.span * 125875 / 1796;

// No more frames than the span holds: one may fall at each end, and one more due just before
// the start may come just after it, late by a timer's wake-up. Of those due, a few may be lost
// on a loaded machine (lost: the share allowed): where each frame is cheap to draw, 7 % (a page
// paced at a screen's 60 Hz loses 14 %); where each frame is 1.8 million pixels, which a busy
// machine may not draw 70 times a second, 30 % (timers throttled as in a hidden tab lose
// nearly all).
function paced(p, what, lost) {
  assert.ok(p.frames <= due(p) + 2, `${what}: no more frames than the span holds: ${p.frames} in ${p.span} s`);
  assert.ok(p.frames >= due(p) * (1 - lost), `${what}: at most ${lost * 100} % of the frames lost: ${p.frames} in ${p.span} s`);
}

test('the demo keeps 70.086 frames a second at a small and a large canvas', async () => {
  const seen = [];
  for (const [what, width, height, lost] of [['a small canvas', 500, 260, 0.07], ['a large canvas', 1600, 1300, 0.3]]) {
    await open('', width, height);
    assert.ok(await until(() => run("return +document.getElementById('screen').dataset.frames > 10")), `${what}: the demo runs`);
    const p = await pace(3);
    console.log(`# ${what}: the page showed ${p.rate.toFixed(3)} frames a second on a ${p.width} x ${p.height} canvas ` +
      `(${p.frames} frames in ${p.span.toFixed(3)} s, ${due(p).toFixed(1)} due)`);
    seen.push([p, what, lost]);
  }
  for (const [p, what, lost] of seen) paced(p, what, lost);  // each said before either is judged
});

test('a key ends the demo with the credit line', async () => {
  await open('');
  assert.ok(await until(() => run("return +document.getElementById('screen').dataset.frames > 10")), 'the demo runs');
  await browser.run('WebDriver:PerformActions', { actions: [{ type: 'key', id: 'keyboard', actions: [
    { type: 'keyDown', value: 'x' }, { type: 'keyUp', value: 'x' }] }] });
  await browser.run('WebDriver:ReleaseActions');
  assert.ok(await until(async () => /exit status 0/.test(await said())), 'exit status 0 is shown');
  assert.equal(await run("return document.getElementById('console').textContent"), credit + '\n');
  const lit = await run(`
    const c = document.getElementById('screen'), px = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    let lit = 0;
    for (let k = 0; k < px.length; k += 4) lit += px[k] + px[k + 1] + px[k + 2] > 0;
    return lit / (px.length / 4);`);
  assert.ok(lit > 0 && lit < 0.05, `the canvas is the text screen with the credit line: ${lit} of it lit`);
  assert.deepEqual(await run('return window.problems'), []);
});

// Firefox's encoders are slower than Chromium's: the page picks one that keeps up, says so where
// none does, and finishes the clip with every frame handed to it, showing how far it has got.
test('Record makes a clip of every frame drawn, at the exact rate', async () => {
  await open('', 800, 700);
  assert.ok(await until(() => run("return +document.getElementById('screen').dataset.frames > 10")), 'the demo runs');
  await run(`
    const button = document.getElementById('record'), c = document.getElementById('screen');
    window.saving = [];
    new MutationObserver(() => {
      if (/^Stop/.test(button.textContent) && !window.from) window.from = { frames: +c.dataset.frames, t: performance.now(), size: [c.width, c.height] };
      if (/^Saving/.test(button.textContent)) window.saving.push(button.textContent);
    }).observe(button, { childList: true, characterData: true, subtree: true });
    button.click();`);
  assert.ok(await until(() => run('return !!window.from')), 'the recording starts');
  assert.ok(await until(() => run("return +document.getElementById('screen').dataset.frames - window.from.frames >= 140")),
    'two seconds of frames are drawn');
  const t0 = Date.now();
  const { drawn, seconds } = await run(`
    const c = document.getElementById('screen');
    document.getElementById('record').click();
    return { drawn: +c.dataset.frames - window.from.frames, seconds: (performance.now() - window.from.t) / 1000 };`);
  assert.ok(await until(() => run('return !!window.clip'), 120000), 'the clip is downloaded');
  const ms = Date.now() - t0;
  const got = await browser.run('WebDriver:ExecuteAsyncScript', { script: `
    const done = arguments[arguments.length - 1];
    const r = new FileReader();
    r.onload = () => done(r.result.slice(r.result.indexOf(',') + 1));
    r.readAsDataURL(window.clip);`, args: [] });
  const clip = webm.read(Buffer.from(got.value, 'base64'));
  const chosen = await run("return { ...document.getElementById('screen').dataset, status: document.getElementById('status').textContent, saving: window.saving, size: window.from.size }");
  const last = clip.frames[clip.frames.length - 1];
  const fps = (clip.frames.length - 1) / ((last - clip.frames[0]) / 1000);
  console.log(`# Firefox recorded ${clip.frames.length} frames of ${clip.width} x ${clip.height} at ${fps.toFixed(3)} ` +
    `frames a second; ${drawn} drawn in ${seconds.toFixed(2)} s (${(drawn / seconds).toFixed(1)} a second); the encoder ` +
    `${chosen.encoder} (key frames a second when tried: ${chosen.encoders}); finished ${ms} ms after Stop ` +
    `(${chosen.saving.length} progress steps); the page says: ${chosen.status}`);
  assert.deepEqual([clip.width, clip.height], chosen.size, 'the clip at the size of the canvas');
  assert.ok(Math.abs(fps - 70.086) < 0.05, `frames a second in the clip: ${fps}`);
  assert.equal(clip.frames.length, +chosen.recorded, 'every frame handed to the encoder is in the file');
  assert.ok(Math.abs(+chosen.recorded - drawn) <= 1, `${chosen.recorded} frames recorded for ${drawn} drawn meanwhile`);
  if (ms > 1000) assert.ok(chosen.saving.length > 0, 'a clip that takes a while to finish shows its progress');
  assert.deepEqual(await run('return window.problems'), []);
});
