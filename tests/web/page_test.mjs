// page_test.mjs - the web page in headless Chromium: the picture on the canvas, a key ending
// the demo with the credit line, the pace at small and large canvases, small screens, every
// device pixel the scaler's at pixel ratios 1 to 3, a picture of the visitor's own, good, bad
// or far too large, shared by a link of the picture alone (or saying why there is none), any
// picture made the 256 x 64 BMP of 256 colours that the link and Save picture give (the native
// reader's colours and texels), a file that cannot be used falling back to the built-in
// picture, the toolbar on one line, the page opened from the disk, and a recording of the
// canvas, only of a running demo and never without a frame, slow or rough ones said so.
// Usage: node page_test.mjs SITE_DIR SOURCE_DIR   (exit status 77: skipped)
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import fs from 'node:fs';
import path from 'node:path';
import os from 'node:os';
import { execFileSync, spawnSync } from 'node:child_process';
import zlib from 'node:zlib';
import crypto from 'node:crypto';
import { pathToFileURL } from 'node:url';

const [site, source] = process.argv.slice(2);
const credit = 'quelt - a turning, zooming, rippling picture. Thanks for watching.';

function skip(why) {
  console.log(`skipped: ${why}`);
  process.exit(77);
}
if (!site || !fs.existsSync(path.join(site, 'quelt.js'))) skip(`no web build in ${site} (scripts/web makes it)`);
let chromiumPath;
try {
  chromiumPath = process.env.CHROMIUM || execFileSync('sh', ['-c', 'command -v chromium || command -v chromium-browser'], { encoding: 'utf8' }).trim();
} catch { skip('Chromium is not installed'); }
let chromium;
try {
  ({ chromium } = await import('playwright-core'));
} catch { skip('playwright-core is not installed (scripts/setup installs it)'); }

// A picture's colours as the canvas shows them: a BMP file's, or its bytes'.
function palette(file) {
  const bmp = Buffer.isBuffer(file) ? file : fs.readFileSync(file);
  const colours = new Set();
  const used = bmp.readUInt32LE(46) || 256, at = 14 + bmp.readUInt32LE(14);
  for (let k = 0; k < 256; k++) {
    const c = k < used ? [bmp[at + 4 * k + 2], bmp[at + 4 * k + 1], bmp[at + 4 * k]] : [0, 0, 0];
    colours.add(c.map(v => Math.floor(((v >> 2) * 255 + 31) / 63)).join(','));
  }
  return colours;
}

const types = { '.html': 'text/html', '.js': 'text/javascript', '.wasm': 'application/wasm' };
const served = [];  // every path asked for, in order
const server = http.createServer((req, res) => {
  served.push(new URL(req.url, 'http://x').pathname);
  const name = path.join(site, path.normalize(new URL(req.url, 'http://x').pathname).replace(/^\/$/, '/index.html'));
  if (!name.startsWith(path.resolve(site)) || !fs.existsSync(name)) { res.writeHead(404); res.end(); return; }
  res.writeHead(200, { 'content-type': types[path.extname(name)] || 'application/octet-stream' });
  res.end(fs.readFileSync(name));
});
await new Promise(done => server.listen(0, '127.0.0.1', done));
const base = `http://127.0.0.1:${server.address().port}/`;

let browser;
try {
  browser = await chromium.launch({
    executablePath: chromiumPath,
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
           '--disable-component-update', '--disable-sync'],
  });
} catch (e) {
  server.close();
  skip(`Chromium cannot start here: ${e.message.split('\n')[0]}`);
}
after(async () => { await browser.close(); server.close(); });

// A page at a size that makes the canvas 1600 x 1200, five and six times the frame.
// Each page in a context of its own: another browser profile, as far as the page can tell.
async function open(query = '', where = base, viewport = { width: 1600, height: 1300 }) {
  const context = await browser.newContext({ viewport, acceptDownloads: true });
  const page = await context.newPage();
  page.on('close', () => context.close().catch(() => {}));  // the browser may be closing already
  const problems = [];
  page.on('console', m => { if (m.type() === 'error') problems.push(m.text()); });
  page.on('pageerror', e => problems.push(e.message));
  await page.goto(where + query);
  return { page, problems, context };
}

// The share of canvas pixels that are colours of the palette, and of black ones.
async function pixels(page, colours) {
  return page.evaluate(colours => {
    const set = new Set(colours);
    const c = document.getElementById('screen');
    const px = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    let inside = 0, black = 0;
    for (let k = 0; k < px.length; k += 4) {
      const key = px[k] + ',' + px[k + 1] + ',' + px[k + 2];
      inside += set.has(key);
      black += px[k] === 0 && px[k + 1] === 0 && px[k + 2] === 0;
    }
    const n = px.length / 4;
    return { w: c.width, h: c.height, inside: inside / n, black: black / n };
  }, [...colours]);
}

async function until(page, f, ms = 10000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await f();
    if (v || Date.now() > end) return v;
    await page.waitForTimeout(100);
  }
}

const builtin = palette(path.join(source, 'assets/quelt.bmp'));
// the page's own WebM reader, to read what it recorded
const webm = new Function(fs.readFileSync(path.join(source, 'web/webm.js'), 'utf8') + '\nreturn webm;')();

test('the canvas shows the picture, and a key ends it with the credit line', async () => {
  const { page, problems } = await open();
  const seen = await until(page, async () => { const p = await pixels(page, builtin); return p.black < 0.5 && p; });
  assert.ok(seen, 'the picture appears');
  assert.equal(seen.w, 1600);
  assert.equal(seen.h, 1200);
  assert.ok(seen.inside > 0.99, `canvas pixels from the palette: ${seen.inside}`);
  const a = await page.evaluate(() => document.getElementById('screen').toDataURL());
  await page.waitForTimeout(300);
  assert.notEqual(await page.evaluate(() => document.getElementById('screen').toDataURL()), a, 'it moves');
  // paced at 70.086 frames a second
  const count = () => page.evaluate(() => +document.getElementById('screen').dataset.frames || 0);
  const t0 = Date.now(), f0 = await count();
  await page.waitForTimeout(2000);
  const rate = (await count() - f0) / ((Date.now() - t0) / 1000);
  console.log(`# the page showed ${rate.toFixed(1)} frames a second`);
  assert.ok(rate > 50 && rate < 72, `frames a second: ${rate}`);
  await page.keyboard.press('Shift');  // no key for DOS
  await page.waitForTimeout(300);
  assert.doesNotMatch(await page.textContent('#status'), /exit status/);
  await page.keyboard.press('x');
  assert.ok(await until(page, async () => /exit status 0/.test(await page.textContent('#status'))), 'exit status 0 is shown');
  assert.equal(await page.textContent('#console'), credit + '\n');
  const text = await pixels(page, builtin);
  assert.ok(text.black > 0.95, 'the canvas is the cleared text screen');
  assert.deepEqual(problems, []);
  await page.close();
});

// Frames a second that the page shows over a span of ms, counted in the page.
function pace(page, ms = 3000) {
  return page.evaluate(ms => new Promise(done => {
    const c = document.getElementById('screen'), f0 = +c.dataset.frames || 0, t0 = performance.now();
    setTimeout(() => done(((+c.dataset.frames || 0) - f0) / ((performance.now() - t0) / 1000)), ms);
  }), ms);
}

// Never faster than the retraces come (a retrace counted twice would be), and not so slow that
// more than a frame in four is lost on a loaded machine; at canvases where a frame costs
// nearly nothing (a sleep that woke early would draw a frame again at once) and a large one.
test('the page keeps the retraces\' pace, 70.086 frames a second, at small canvases and a large one', async () => {
  for (const viewport of [{ width: 320, height: 260 }, { width: 200, height: 120 }, { width: 1600, height: 1300 }]) {
    const { page, problems } = await open('', base, viewport);
    assert.ok(await until(page, async () => (await pixels(page, builtin)).black < 0.5), 'the picture appears');
    const size = await page.evaluate(() => { const c = document.getElementById('screen'); return `${c.width} x ${c.height}`; });
    const rate = await pace(page, 2500);
    console.log(`# at a ${viewport.width} x ${viewport.height} viewport (a ${size} canvas): ${rate.toFixed(2)} frames a second`);
    assert.ok(rate > 52 && rate < 71.5, `${size}: frames a second: ${rate}`);
    assert.deepEqual(problems, []);
    await page.close();
  }
});

// Where the page's parts are: the canvas, the stage left to it, the toolbar and its controls.
const layoutOf = page => page.evaluate(() => {
  const box = e => { const b = e.getBoundingClientRect(); return { left: b.left, top: b.top, right: b.right, bottom: b.bottom, width: b.width, height: b.height }; };
  const bar = document.getElementById('bar');
  const shown = [...bar.children].filter(e => e.offsetParent);
  const reachable = shown.every(e => {  // scrolled to, all of it is inside the toolbar
    e.scrollIntoView({ block: 'nearest', inline: 'nearest' });
    const b = box(e), r = box(bar);
    return b.left >= r.left - 0.5 && b.right <= r.right + 0.5;
  });
  bar.scrollLeft = 0;
  const kids = shown.map(box);
  return { canvas: box(document.getElementById('screen')), stage: box(document.getElementById('stage')), bar: box(bar),
           status: box(document.getElementById('status')), reachable, ids: shown.map(e => e.id || e.firstElementChild?.id),
           oneRow: Math.max(...kids.map(b => b.top)) < Math.min(...kids.map(b => b.bottom)),
           overflows: bar.scrollWidth > bar.clientWidth };
});

test('on small screens the picture comes first at 4:3, filling what it can, the controls in one line', async () => {
  const cases = [  // [viewport, the least share of the screen's height the picture takes]
    [{ width: 320, height: 200 }, 0.7], [{ width: 640, height: 360 }, 0.8], [{ width: 800, height: 600 }, 0.85],
  ];
  for (const [viewport, share] of cases) {
    const what = `${viewport.width} x ${viewport.height}`;
    const { page, problems } = await open('', base, viewport);
    assert.ok(await until(page, async () => (await pixels(page, builtin)).black < 0.5), `${what}: the picture appears`);
    assert.ok(await until(page, async () => { const c = (await layoutOf(page)).canvas; return Math.abs(c.width * 3 - c.height * 4) <= 4; }), `${what}: at 4:3`);
    const l = await layoutOf(page);
    console.log(`# at ${what}: the canvas ${l.canvas.width.toFixed(1)} x ${l.canvas.height.toFixed(1)} CSS px, ` +
      `the toolbar ${l.bar.height} px high${l.overflows ? ', scrolling across' : ''}, what is said ${l.status.height} px`);
    assert.ok(l.canvas.bottom <= l.bar.top + 0.5, `${what}: the picture above the controls`);
    assert.ok(l.canvas.height >= share * viewport.height, `${what}: the picture takes ${l.canvas.height} of ${viewport.height} px`);
    assert.ok(Math.min(l.stage.width - l.canvas.width, l.stage.height - l.canvas.height) < 1.5, `${what}: as large as the stage allows`);
    assert.ok(l.status.bottom <= viewport.height + 0.5, `${what}: what is said is on the screen`);
    assert.ok(l.oneRow, `${what}: the controls in one line`);
    assert.ok(l.reachable, `${what}: every control can be reached`);
    for (const id of ['pick', 'copy', 'save', 'record', 'length']) assert.ok(l.ids.includes(id), `${what}: ${id} is there`);
    if (viewport.width >= 800) assert.ok(!l.overflows, `${what}: the toolbar fits`);
    assert.deepEqual(problems, [], what);
    await page.close();
  }
});

// The canvas's backing store is the device pixels that it covers, as an observer of the
// test's own hears of them, and what the browser shows there is the scaler's picture pixel
// for pixel: the canvas's own pixels against a screenshot at the device's pixels, drawing held.
// Each ratio in a browser of its own, its screen of that ratio (the driver's emulation alone
// does not reach the device pixels an observer is told of) and its pages told the same.
test('at pixel ratios 1 to 3 and a fractional size every device pixel of the canvas is the scaler\'s own', async () => {
  const table = [];
  for (const ratio of [1, 1.25, 1.5, 2, 3]) {
    const scaled = await chromium.launch({ executablePath: chromiumPath,
      args: ['--disable-gpu', '--no-first-run', `--force-device-scale-factor=${ratio}`] });
    try {
      const context = await scaled.newContext({ viewport: { width: 798, height: 650 }, deviceScaleFactor: ratio });
      const page = await context.newPage();
      const problems = [];
      page.on('pageerror', e => problems.push(e.message));
      await page.goto(base);
      assert.ok(await until(page, async () => (await pixels(page, builtin)).black < 0.5), `${ratio}: the picture appears`);
      const box = () => page.evaluate(() => new Promise(done => new ResizeObserver(([e], o) => {
        o.disconnect();
        const c = e.target, s = e.devicePixelContentBoxSize[0];
        done({ device: [s.inlineSize, s.blockSize], backing: [c.width, c.height], css: [e.contentRect.width, e.contentRect.height] });
      }).observe(document.getElementById('screen'), { box: 'device-pixel-content-box' })));
      assert.ok(await until(page, async () => { const b = await box(); return b.device.join() === b.backing.join(); }),
        `${ratio}: the backing store is the device pixels: ${JSON.stringify(await box())}`);
      const sizes = await box();
      await page.evaluate(() => {  // drawing held: the canvas keeps the frame it has
        const put = CanvasRenderingContext2D.prototype.putImageData;
        CanvasRenderingContext2D.prototype.putImageData = function (...a) { if (!window.held) put.apply(this, a); };
        window.held = true;
      });
      await page.evaluate(() => new Promise(done => requestAnimationFrame(() => requestAnimationFrame(done))));
      const cdp = await context.newCDPSession(page);
      const shot = (await cdp.send('Page.captureScreenshot', { format: 'png' })).data;  // at the device's pixels
      const differ = await page.evaluate(async shot => {
        const image = await createImageBitmap(await (await fetch(`data:image/png;base64,${shot}`)).blob());
        const all = new OffscreenCanvas(image.width, image.height).getContext('2d', { willReadFrequently: true });
        all.drawImage(image, 0, 0);
        const c = document.getElementById('screen'), r = c.getBoundingClientRect(), k = devicePixelRatio;
        const own = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
        let least = Infinity, black = 0;
        for (let p = 0; p < own.length; p += 4) black += !own[p] && !own[p + 1] && !own[p + 2];
        if (black > own.length / 8) return `the canvas is black: ${black} pixels`;
        for (let x0 = Math.round(r.left * k) - 1; x0 <= Math.round(r.left * k) + 1; x0++)  // where the browser snapped it
          for (let y0 = Math.max(0, Math.round(r.top * k) - 1); y0 <= Math.round(r.top * k) + 1; y0++) {
            const seen = all.getImageData(x0, y0, c.width, c.height).data;
            let n = 0;
            for (let p = 0; p < own.length; p += 4) n += seen[p] !== own[p] || seen[p + 1] !== own[p + 1] || seen[p + 2] !== own[p + 2];
            least = Math.min(least, n);
          }
        return least;
      }, shot);
      table.push(`# ratio ${ratio}: ${sizes.css.map(v => +v.toFixed(2)).join(' x ')} CSS px, device box ${sizes.device.join(' x ')}, ` +
        `backing ${sizes.backing.join(' x ')}, ${differ} pixels shown otherwise`);
      assert.equal(differ, 0, `${ratio}: pixels shown other than the scaler drew them`);
      assert.deepEqual(problems, []);
    } finally {
      await scaled.close();
    }
  }
  console.log(table.join('\n'));
});

test('a picture of ones own is shown with its colours, 8 bits or RLE4', async () => {
  for (const name of ['pillow16.bmp', 'made-rle4.bmp']) {
    const { page, problems } = await open();
    const file = path.join(source, 'tests/fixtures', name);
    await page.setInputFiles('#pick', file);
    const few = palette(file);
    const seen = await until(page, async () => { const p = await pixels(page, few); return p.inside > 0.99 && p.black < 0.5 && p; });
    assert.ok(seen, `the 16-colour picture ${name} appears`);
    assert.deepEqual(problems, []);
    await page.close();
  }
});

test('a picture dropped on the page is shown', async () => {
  const { page, problems } = await open();
  const file = path.join(source, 'tests/fixtures/pillow16.bmp');
  const bytes = [...fs.readFileSync(file)];
  await page.evaluate(bytes => {
    const data = new DataTransfer();
    data.items.add(new File([new Uint8Array(bytes)], 'mine.bmp', { type: 'image/bmp' }));
    document.dispatchEvent(new DragEvent('drop', { dataTransfer: data, bubbles: true, cancelable: true }));
  }, bytes);
  const few = palette(file);
  assert.ok(await until(page, async () => { const p = await pixels(page, few); return p.inside > 0.99 && p.black < 0.5; }));
  assert.deepEqual(problems, []);
  await page.close();
});

test('?frames=0 ends before the first frame', async () => {
  const { page, problems } = await open('?frames=0');
  assert.ok(await until(page, async () => /exit status 0/.test(await page.textContent('#status'))));
  assert.equal(await page.textContent('#console'), credit + '\n');
  assert.deepEqual(problems, []);
  await page.close();
});

// --- links that carry a picture, the page from the disk, recording ---

const b64url = bytes => Buffer.from(bytes).toString('base64url');
const few16 = path.join(source, 'tests/fixtures/pillow16.bmp');
const showsOnly = (page, colours) => until(page, async () => {
  const p = await pixels(page, colours);
  return p.inside > 0.99 && p.black < 0.5 && p;
});

test('a link with the picture in it shows that picture, in either form', async () => {
  const bytes = fs.readFileSync(few16);
  const few = palette(few16);
  const packed = zlib.deflateRawSync(bytes);
  const odd = Buffer.concat([bytes, Buffer.from([0])]);  // a length that base64 pads with ==
  for (const hash of ['#bmp=' + b64url(bytes), '#bmpz=' + b64url(packed), '#bmp=' + b64url(odd) + '==',
                      '#bmp=' + b64url(odd) + '%3D%3D']) {
    const { page, problems } = await open(hash);
    assert.ok(await showsOnly(page, few), `${hash.slice(0, 6)}: the 16-colour picture's colours only`);
    assert.equal(await page.evaluate(() => location.hash.slice(0, 6)), hash.slice(0, 6), 'the link stays');
    assert.deepEqual(problems, []);
    await page.close();
  }
});

test('a bad link says what is wrong and shows the built-in picture', async () => {
  const bytes = fs.readFileSync(few16);
  const cases = [
    ['#bmp=not*base64', /the picture in this link cannot be read: it is not base64url/],
    ['#bmp=' + b64url(bytes.subarray(0, 3000)), /the picture in this link: quelt\.bmp: too short/],
    ['#bmpz=' + b64url(zlib.deflateRawSync(bytes).subarray(0, 200)), /its packed picture is damaged/],
    ['#bmpz=' + b64url(zlib.deflateRawSync(Buffer.alloc(3 << 20))), /unpacks to more than 1 MB/],
  ];
  for (const [hash, message] of cases) {
    const { page, problems } = await open(hash);
    assert.ok(await showsOnly(page, builtin), `${hash.slice(0, 12)}: the built-in picture`);
    assert.match(await page.textContent('#status'), message);
    assert.equal(await page.evaluate(() => location.hash), '', 'the bad link is gone from the address');
    assert.deepEqual(problems, []);
    await page.close();
  }
});

test('a dropped picture gives a link that shows it in another profile', async () => {
  const { page, problems, context } = await open();
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: base });
  await page.setInputFiles('#pick', few16);
  const few = palette(few16);
  assert.ok(await showsOnly(page, few));
  const link = await until(page, () => page.evaluate(() => /^#bmpz?=/.test(location.hash) && location.href));
  assert.ok(link, 'the address carries the picture');
  await page.click('#copy');
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), link, 'Copy link copies it');
  const size = fs.statSync(few16).size;
  console.log(`# link for a ${size}-byte picture: ${link.length - base.length} characters ` +
    `(#bmp= would be ${6 + Math.ceil(size * 4 / 3)})`);
  const other = await open('', link);
  assert.ok(await showsOnly(other.page, few), 'the other profile shows it');
  assert.deepEqual([...problems, ...other.problems], []);
  await other.page.close();
  await page.close();
});

// The picture a link carries, read here as its receiver reads it.
function linkBytes(hash) {
  const m = /^#(bmpz?)=([A-Za-z0-9_-]*)$/.exec(hash);
  assert.ok(m, `a link of either form: ${hash.slice(0, 20)}`);
  const bytes = Buffer.from(m[2], 'base64url');
  return m[1] === 'bmpz' ? zlib.inflateRawSync(bytes) : bytes;
}
const noise = crypto.randomBytes(1.5 * 2 ** 20);  // 1.5 MB that no compression makes smaller

test('a picture with bytes after it gets a link of the picture alone', async () => {
  const fixture = name => fs.readFileSync(path.join(source, 'tests/fixtures', name));
  // without "BM", read at the fixed offsets: the colours at 54, the rows from 1078 to 17462
  const fixed = Buffer.from(fixture('magick40.bmp'));
  fixed.write('XX', 0, 'latin1');
  const cases = [  // [what, the picture (a whole file of its own)]
    ['8 bits, 16 colours', fixture('pillow16.bmp')],
    ['2 bits', fixture('made2.bmp')],
    ['the oldest header, 3-byte colours', fixture('magick-os2.bmp')],
    ['RLE4', fixture('made-rle4.bmp')],
    ['RLE8', fixture('magick-rle8.bmp')],
    ['no BMP header: the fixed layout', fixed],
  ];
  for (const [what, picture] of cases) {
    const { page, problems } = await open();
    await page.setInputFiles('#pick', { name: 'mine.bmp', mimeType: 'image/bmp', buffer: Buffer.concat([picture, noise]) });
    const hash = await until(page, () => page.evaluate(() => /^#bmpz?=/.test(location.hash) && location.hash));
    assert.ok(hash, `${what}: the address carries the picture`);
    assert.ok(linkBytes(hash).equals(picture), `${what}: the link carries the picture and none of the bytes after it`);
    console.log(`# ${what}, ${picture.length} bytes and ${noise.length} after it: a link of ${hash.length} characters`);
    assert.doesNotMatch(await page.textContent('#status'), /link/);
    if (what === cases[0][0]) {
      const other = await open(hash);
      assert.ok(await showsOnly(other.page, palette(few16)), 'the link shows the picture in another profile');
      assert.deepEqual(other.problems, []);
      await other.page.close();
    }
    assert.deepEqual(problems, []);
    await page.close();
  }
});

test('a picture too large for a link is shown, says in one line why there is no link, and Copy link copies nothing', async () => {
  const { page, problems, context } = await open();
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: base });
  // pillow16.bmp with its pixel rows 1.5 MB further on: a picture of 1.5 MB and 118 + 16384 bytes
  const bytes = fs.readFileSync(few16), rows = bytes.readUInt32LE(10);
  const far = Buffer.concat([bytes.subarray(0, rows), noise, bytes.subarray(rows)]);
  far.writeUInt32LE(rows + noise.length, 10);
  await page.setInputFiles('#pick', { name: 'far.bmp', mimeType: 'image/bmp', buffer: far });
  assert.ok(await showsOnly(page, palette(few16)), 'the picture is shown');
  assert.ok(await until(page, async () => /no link/.test(await page.textContent('#status'))), 'the page says there is no link');
  const said = (await page.textContent('#status')).split('\n').filter(line => /link/.test(line));
  assert.equal(said.length, 1, `one line on the link: ${said.join(' / ')}`);
  assert.match(said[0], /1\.5 MB/, 'the line says how large the picture is');
  assert.equal(await page.evaluate(() => location.hash), '', 'the address carries no picture');
  await page.evaluate(() => navigator.clipboard.writeText('untouched'));
  await page.click('#copy');
  assert.ok(await until(page, async () => /nothing copied/.test(await page.textContent('#status'))), 'Copy link says nothing was copied');
  assert.doesNotMatch(await page.textContent('#status'), /link copied/);
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), 'untouched', 'the clipboard is as it was');
  assert.deepEqual(problems, []);
  await page.close();
});

// --- any picture: decoded, stretched to 256 x 64, reduced to 256 colours, saved ---

// A PNG of RGBA pixels, written here.
function pngOf(width, height, rgba) {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    for (let k = 0; k < 8; k++) n = n & 1 ? 0xEDB88320 ^ n >>> 1 : n >>> 1;
    return n >>> 0;
  });
  const crc = bytes => { let c = ~0; for (const v of bytes) c = crcTable[(c ^ v) & 255] ^ c >>> 8; return ~c >>> 0; };
  const chunk = (type, data) => {
    const body = Buffer.concat([Buffer.from(type, 'latin1'), data]), out = Buffer.alloc(body.length + 8);
    out.writeUInt32BE(data.length, 0);
    body.copy(out, 4);
    out.writeUInt32BE(crc(body), body.length + 4);
    return out;
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 6, 0, 0, 0], 8);  // 8 bits, RGBA
  const rows = Buffer.alloc(height * (1 + 4 * width));
  for (let y = 0; y < height; y++) Buffer.from(rgba.buffer, rgba.byteOffset + y * 4 * width, 4 * width).copy(rows, y * (1 + 4 * width) + 1);
  return Buffer.concat([Buffer.from('\x89PNG\r\n\x1a\n', 'latin1'), chunk('IHDR', header),
    chunk('IDAT', zlib.deflateSync(rows)), chunk('IEND', Buffer.alloc(0))]);
}

// A 24-bit BMP of RGBA pixels (their alpha left out), bottom row first, written here.
function bmp24Of(width, height, rgba) {
  const stride = (3 * width + 3) & ~3, b = Buffer.alloc(54 + stride * height);
  b.write('BM', 0, 'latin1');
  b.writeUInt32LE(b.length, 2);
  b.writeUInt32LE(54, 10);
  b.writeUInt32LE(40, 14);
  b.writeInt32LE(width, 18);
  b.writeInt32LE(height, 22);
  b.writeUInt16LE(1, 26);
  b.writeUInt16LE(24, 28);
  b.writeUInt32LE(stride * height, 34);
  for (let y = 0; y < height; y++)
    for (let x = 0; x < width; x++) {
      const from = 4 * (y * width + x), to = 54 + (height - 1 - y) * stride + 3 * x;
      b.set([rgba[from + 2], rgba[from + 1], rgba[from]], to);
    }
  return b;
}

// A picture drawn here: smooth colours, a few soft round shapes, a little noise and, where
// asked, alpha (opaque at the left, clear at the right, with a clear stripe): RGBA pixels.
function drawn(width, height, { alpha = false, noise = 10, seed = 1 } = {}) {
  const rgba = new Uint8Array(4 * width * height);
  let state = seed >>> 0;
  const random = () => { state = (state * 1664525 + 1013904223) >>> 0; return state / 2 ** 32; };
  const blobs = Array.from({ length: 5 }, () => [random(), random(), 0.05 + 0.15 * random(), random() * 255, random() * 255, random() * 255]);
  for (let y = 0; y < height; y++)
    for (let x = 0; x < width; x++) {
      const u = x / width, v = y / height, at = 4 * (y * width + x);
      let r = 255 * u, g = 128 + 100 * Math.sin(6 * v + 3 * u), b = 255 * (1 - v) * (0.5 + 0.5 * Math.cos(5 * u));
      for (const [bx, by, size, br, bg, bb] of blobs) {
        const d = ((u - bx) ** 2 + ((v - by) * height / width) ** 2) / size ** 2, k = Math.exp(-d);
        r += k * (br - r), g += k * (bg - g), b += k * (bb - b);
      }
      const n = noise * (random() - 0.5) * 2;
      rgba[at] = r + n, rgba[at + 1] = g + n, rgba[at + 2] = b + n;  // clamped by the array
      rgba[at + 3] = !alpha ? 255 : u > 0.45 && u < 0.5 ? 0 : 255 * Math.min(1, Math.max(0, 1.6 - 1.6 * u));
    }
  return rgba;
}

// ImageMagick makes the file, out (out.jpg, BMP3:out.bmp), from a picture: a PNG, or
// [width, height, RGBA pixels]. Null where ImageMagick is not installed.
let magickWarned = false;
function magick(picture, args, out) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quelt-page-'));
  try {
    let input = path.join(dir, 'in.png');
    if (Buffer.isBuffer(picture)) {
      fs.writeFileSync(input, picture);
    } else {
      const [width, height, rgba] = picture;
      fs.writeFileSync(path.join(dir, 'in.rgba'), rgba);
      input = ['-size', `${width}x${height}`, '-depth', '8', `rgba:${path.join(dir, 'in.rgba')}`];
    }
    execFileSync('convert', [input, ...args, out.replace(/[^:]*$/, name => path.join(dir, name))].flat(),
      { stdio: ['ignore', 'ignore', 'pipe'] });
    return fs.readFileSync(path.join(dir, out.replace(/^.*:/, '')));
  } catch (e) {
    if (e.code !== 'ENOENT') throw e;
    if (!magickWarned) console.log('# ImageMagick is not installed: the kinds of picture it makes are not tried');
    magickWarned = true;
    return null;
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

// The picture stretched to 256 x 64 as the page is to do it, written here another way: each
// pixel the average of the area under it, over black: 16384 pixels of red, green and blue.
function stretchedHere(width, height, rgba) {
  const out = new Float64Array(256 * 64 * 3);
  const sx = width / 256, sy = height / 64;
  for (let ty = 0; ty < 64; ty++)
    for (let tx = 0; tx < 256; tx++) {
      const x0 = tx * sx, x1 = x0 + sx, y0 = ty * sy, y1 = y0 + sy, sum = [0, 0, 0];
      for (let y = Math.floor(y0); y < y1; y++)
        for (let x = Math.floor(x0); x < x1; x++) {
          const w = (Math.min(x + 1, x1) - Math.max(x, x0)) * (Math.min(y + 1, y1) - Math.max(y, y0));
          const at = 4 * (y * width + x), a = rgba[at + 3] / 255;
          for (let c = 0; c < 3; c++) sum[c] += w * rgba[at + c] * a;
        }
      for (let c = 0; c < 3; c++) out[3 * (ty * 256 + tx) + c] = sum[c] / (sx * sy);
    }
  return out;
}

// The BMP the page makes, checked field by field as a 256 x 64, 8-bit BMP3 and read:
// {palette: [[r, g, b]] of its 256 entries, rgb: its pixels, the top row first}.
function readBmp(b, what) {
  assert.equal(b.length, 17462, `${what}: the BMP's size`);
  assert.equal(b.toString('latin1', 0, 2), 'BM', `${what}: BM`);
  const fields = [[2, 4, 17462], [10, 4, 1078], [14, 4, 40], [18, 4, 256], [22, 4, 64], [26, 2, 1], [28, 2, 8],
                  [30, 4, 0], [34, 4, 16384], [46, 4, 256]];
  for (const [at, size, want] of fields)
    assert.equal(size === 2 ? b.readUInt16LE(at) : b.readInt32LE(at), want, `${what}: the field at byte ${at}`);
  const palette = Array.from({ length: 256 }, (_, e) => [b[56 + 4 * e], b[55 + 4 * e], b[54 + 4 * e]]);
  const rgb = new Uint8Array(16384 * 3);
  for (let y = 0; y < 64; y++)
    for (let x = 0; x < 256; x++) rgb.set(palette[b[1078 + (63 - y) * 256 + x]], 3 * (y * 256 + x));
  return { palette, rgb };
}

// How far one picture's pixels are from another's: the mean and the largest difference of a
// component.
function difference(p, q) {
  let sum = 0, most = 0;
  for (let k = 0; k < p.length; k++) {
    const d = Math.abs(p[k] - q[k]);
    sum += d, most = Math.max(most, d);
  }
  return { mean: sum / p.length, most };
}

// The native program, where one is built, run headless on a picture: {status, stderr}, or null.
const native = [process.env.QUELT_BIN, path.join(source, 'build/run/quelt'), path.join(source, 'build/dev/quelt')]
  .find(name => name && fs.existsSync(name));
const own = Object.fromEntries(Object.entries(process.env).filter(([name]) => !name.startsWith('QUELT_')));  // quelt refuses settings it does not have
function nativeRun(bmp) {
  if (!native) return null;
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quelt-native-'));
  try {
    fs.writeFileSync(path.join(dir, 'quelt.bmp'), bmp);
    const r = spawnSync(native, [], { cwd: dir, encoding: 'utf8', timeout: 20000,
      env: { ...own, QUELT_DISPLAY: 'none', QUELT_FRAMES: '1' } });
    return { status: r.status, stderr: r.stderr };
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

// Picks the file, waits for the picture and its link, saves it: {bmp, hash, said}.
async function pickAndSave(page, file, what, ms = 20000) {
  await page.setInputFiles('#pick', file);
  const hash = await until(page, () => page.evaluate(() => /^#bmpz?=/.test(location.hash) && location.hash), ms);
  assert.ok(hash, `${what}: the address carries the picture`);
  assert.ok(await until(page, async () => !await page.isDisabled('#save')), `${what}: Save picture is there`);
  const downloading = page.waitForEvent('download');
  await page.click('#save');
  const download = await downloading;
  assert.equal(download.suggestedFilename(), 'quelt.bmp', `${what}: the download's name`);
  return { bmp: fs.readFileSync(await download.path()), hash, said: await page.textContent('#status') };
}

const builtinRgb = fs.readFileSync(path.join(source, 'tests/fixtures/quelt.rgb'));

test('any picture is stretched to 256 x 64, reduced to 256 colours and shown; the link and Save picture give the same BMP', async () => {
  const alpha = drawn(640, 160, { alpha: true });
  const smooth = drawn(1024, 256, { seed: 2 });
  const smoothPng = pngOf(1024, 256, smooth);
  const wide = drawn(800, 200, { seed: 3 });
  const small = drawn(512, 128, { seed: 4 });
  // 200 colours, each in 2 x 2 blocks of a 512 x 128 picture: stretched, the picture itself at the DAC's 6 bits
  const blocks = new Uint8Array(4 * 512 * 128);
  const blocksRgb = new Uint8Array(3 * 16384);
  for (let y = 0; y < 64; y++)
    for (let x = 0; x < 256; x++) {
      const e = (x * 7 + y * 13) % 200, c = [(e * 37) & 255, (e * 11 + 60) & 255, (255 - e) & 255];
      blocksRgb.set(c.map(v => (v & 0xFC) | v >> 6), 3 * (y * 256 + x));  // as the DAC's 6 bits show it
      for (const [dx, dy] of [[0, 0], [1, 0], [0, 1], [1, 1]]) blocks.set([...c, 255], 4 * ((2 * y + dy) * 512 + 2 * x + dx));
    }
  // Each case: what, the file, its picture drawn here ([width, height, rgba]: what the page
  // is to show, stretched; or the 256 x 64 pixels expected exactly), how far from it the saved
  // picture may be (the mean and the largest difference of a component).
  const cases = [
    ['a PNG with alpha', { name: 'alpha.png', mimeType: 'image/png', buffer: pngOf(640, 160, alpha) }, [640, 160, alpha], [6, 64]],
    ['a JPEG', { name: 'smooth.jpg', mimeType: 'image/jpeg', buffer: magick(smoothPng, ['-quality', '92'], 'smooth.jpg') }, [1024, 256, smooth], [6, 64]],
    ['a GIF', { name: 'small.gif', mimeType: 'image/gif', buffer: magick([512, 128, small], [], 'small.gif') }, [512, 128, small], [6, 100]],
    ['a WebP', { name: 'wide.webp', mimeType: 'image/webp', buffer: magick([800, 200, wide], ['-quality', '90'], 'wide.webp') }, [800, 200, wide], [6, 100]],
    ['a 24-bit BMP', { name: 'wide.bmp', mimeType: 'image/bmp', buffer: bmp24Of(800, 200, wide) }, [800, 200, wide], [6, 100]],
    ['a 32-bit BMP with alpha', { name: 'alpha32.bmp', mimeType: 'image/bmp', buffer: magick(pngOf(640, 160, alpha), [], 'alpha32.bmp') }, [640, 160, alpha], [6, 64]],
    ['an 8-bit BMP of another size', { name: 'small8.bmp', mimeType: 'image/bmp', buffer: magick([512, 128, small], ['-colors', '256', '-compress', 'none'], 'BMP3:small8.bmp') }, [512, 128, small], [6, 100]],
    ['a PNG of 200 colours: kept', { name: 'blocks.png', mimeType: 'image/png', buffer: pngOf(512, 128, blocks) }, blocksRgb, [0, 0]],
    ['a 24-bit BMP of the built-in picture: its colours kept', path.join(source, 'tests/fixtures/magick24.bmp'), builtinRgb.map(v => (v & 0xFC) | v >> 6), [0, 0]],
  ];
  for (const [what, file, expected, [mean, most]] of cases) {
    if (typeof file !== 'string' && !file.buffer) { console.log(`# ${what}: not tried`); continue; }
    const { page, problems } = await open();
    const { bmp, hash, said } = await pickAndSave(page, file, what);
    assert.ok(linkBytes(hash).equals(bmp), `${what}: the link and Save picture give the same bytes`);
    const { rgb } = readBmp(bmp, what);
    assert.ok(await showsOnly(page, palette(bmp)), `${what}: the canvas shows the saved picture's colours`);
    const want = expected.length === 3 ? stretchedHere(...expected) : expected;
    const far = difference(rgb, want);
    console.log(`# ${what}: ${said}; from the picture: ${far.mean.toFixed(2)} on average, ${far.most} at most`);
    assert.ok(far.mean <= mean && far.most <= most, `${what}: the saved picture is the picture: ${JSON.stringify(far)}`);
    assert.equal(said.split('\n').length, 1, `${what}: one line: ${said}`);
    const name = file.name || path.basename(file);
    assert.match(said, new RegExp(`^${name.replace('.', '\\.')}: \\d+ × \\d+.*colour`), `${what}: the line names the file`);
    const ran = nativeRun(bmp);
    if (ran) assert.deepEqual(ran, { status: 0, stderr: '' }, `${what}: the native program shows it`);
    assert.deepEqual(problems, [], what);
    await page.close();
  }
  if (!native) console.log('# no native build: the BMPs were not shown by the program');
});

// The native reader, where it is built, on a picture: the colour table as stored (1024
// bytes) and the texels (16384, the top row first) that it makes of it; null where it is not.
const dumper = process.env.QUELT_PICTUREDUMP || [path.join(source, 'build/dev/tests/picturedump')].find(f => fs.existsSync(f));
function nativeColours(bmp) {
  if (!dumper) return null;
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quelt-page-'));
  try {
    fs.writeFileSync(path.join(dir, 'quelt.bmp'), bmp);
    const out = execFileSync(dumper, [], { cwd: dir, stdio: ['ignore', 'pipe', 'ignore'], maxBuffer: 1 << 20 });
    return { table: out.subarray(0, 1024), texels: out.subarray(1024) };
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

// 16384 pixels of red, green and blue, the top row first, from a picture of 4 x 4 times that
// size: each the mean of its block, a half rounded up (what any exact average gives).
function blockMeans(rgba) {
  const rgb = new Uint8Array(16384 * 3);
  for (let y = 0; y < 64; y++)
    for (let x = 0; x < 256; x++)
      for (let c = 0; c < 3; c++) {
        let sum = 0;
        for (let dy = 0; dy < 4; dy++) for (let dx = 0; dx < 4; dx++) sum += rgba[4 * ((4 * y + dy) * 1024 + 4 * x + dx) + c];
        rgb[3 * (256 * y + x) + c] = Math.floor((2 * sum + 16) / 32);
      }
  return rgb;
}

test('Save picture gives the colours and texels the native program reads from the same 24-bit picture', async t => {
  if (!dumper) { t.skip('no native build of tests/web/picturedump.cpp'); return; }
  const photo24 = fs.readFileSync(path.join(source, 'tests/fixtures/photo24.bmp'));
  const big = drawn(1024, 256, { seed: 7, noise: 20 }), bigRgb = blockMeans(big);
  const rgba = new Uint8Array(4 * 16384);
  for (let k = 0; k < 16384; k++) rgba.set([...bigRgb.subarray(3 * k, 3 * k + 3), 255], 4 * k);
  const cases = [  // [what, the file picked, the 24-bit BMP of 256 x 64 that the native program reads]
    ['a photograph, 24 bits at 256 x 64', { name: 'photo24.bmp', mimeType: 'image/bmp', buffer: photo24 }, photo24],
    ['a PNG of 1024 x 256', { name: 'big.png', mimeType: 'image/png', buffer: pngOf(1024, 256, big) }, bmp24Of(256, 64, rgba)],
  ];
  for (const [what, file, as24] of cases) {
    const { page, problems } = await open();
    const { bmp, said } = await pickAndSave(page, file, what);
    readBmp(bmp, what);
    const want = nativeColours(as24);
    for (let e = 0; e < 256; e++)
      assert.ok(bmp.subarray(54 + 4 * e, 57 + 4 * e).equals(want.table.subarray(4 * e, 4 * e + 3)), `${what}: colour ${e}`);
    const rows = Buffer.alloc(16384);
    for (let y = 0; y < 64; y++) want.texels.copy(rows, (63 - y) * 256, 256 * y, 256 * y + 256);
    assert.ok(bmp.subarray(1078).equals(rows), `${what}: every texel`);
    const again = nativeColours(bmp);  // and the saved picture reads back as the same picture
    assert.ok(again.table.equals(want.table) && again.texels.equals(want.texels), `${what}: read back the same`);
    console.log(`# ${what}: ${said}; the saved quelt.bmp holds the native reader's 256 colours and 16384 texels`);
    assert.match(said, /reduced to 256 colours/, what);
    assert.deepEqual(problems, [], what);
    await page.close();
  }
});

test('a photo of 4000 x 3000 is made the picture in reasonable time', async t => {
  const photo = drawn(4000, 3000, { seed: 6, noise: 16 });
  const jpeg = magick([4000, 3000, photo], ['-quality', '90'], 'photo.jpg');
  if (!jpeg) { t.skip('ImageMagick is not installed'); return; }
  const { page, problems } = await open();
  const t0 = Date.now();
  const { bmp, hash, said } = await pickAndSave(page, { name: 'photo.jpg', mimeType: 'image/jpeg', buffer: jpeg }, 'the photo', 60000);
  const ms = Date.now() - t0;
  assert.ok(linkBytes(hash).equals(bmp), 'the link and Save picture give the same bytes');
  assert.ok(await showsOnly(page, palette(bmp)), 'the canvas shows the saved picture\'s colours');
  const far = difference(readBmp(bmp, 'the photo').rgb, stretchedHere(4000, 3000, photo));
  const steps = await page.evaluate(() => ({ ...document.getElementById('screen').dataset }));
  console.log(`# a ${4000} x ${3000} JPEG of ${(jpeg.length / 2 ** 20).toFixed(1)} MB: decoded in ${steps.decodeMs} ms, ` +
    `stretched in ${steps.stretchMs} ms, reduced in ${steps.reduceMs} ms; shown ${ms} ms after it was picked; ` +
    `the BMP: ${bmp.length} bytes, its link ${hash.length} characters; ${far.mean.toFixed(2)} from the picture on average; ${said}`);
  assert.ok(far.mean <= 6 && far.most <= 64, `the saved picture is the photo: ${JSON.stringify(far)}`);
  assert.match(said, /^photo\.jpg: 4000 × 3000 stretched to 256 × 64, reduced to 256 colours · any key ends the demo$/);
  assert.ok(+steps.decodeMs + +steps.stretchMs + +steps.reduceMs < 10000, 'made in less than 10 s');
  const ran = nativeRun(bmp);
  if (ran) assert.deepEqual(ran, { status: 0, stderr: '' }, 'the native program shows it');
  assert.deepEqual(problems, []);
  await page.close();
});

test('a file that cannot be used falls back to the built-in picture, saying so in one line that names it', async () => {
  const rle8 = fs.readFileSync(path.join(source, 'tests/fixtures/magick-rle8.bmp'));
  const png = pngOf(64, 16, drawn(64, 16));
  const text = Buffer.from('These are my notes.\n'.repeat(1200));  // larger than a picture the demo reads as it is
  const tiff = magick(png, [], 'mine.tiff');
  // 256 x 64 in 32 bits whose green lies in two runs of bits: no reader takes it
  const split = Buffer.alloc(66 + 4 * 16384, 0x5a);
  split.write('BM', 0, 'latin1');
  for (const [at, v] of [[2, split.length], [10, 66], [14, 40], [18, 256], [22, 64], [30, 3], [54, 0xFF0000], [58, 0x0F0F], [62, 0xF0]])
    split.writeUInt32LE(v, at);
  split.writeUInt32LE(1 | 32 << 16, 26);  // one plane, 32 bits a pixel
  const cases = [  // [what, the file, what the line says is wrong]
    ['a text file', { name: 'notes.txt', mimeType: 'text/plain', buffer: text }, /it is text, not a picture/],
    ['a broken PNG', { name: 'broken.png', mimeType: 'image/png', buffer: png.subarray(0, 60) }, /it looks like a PNG, but the browser cannot decode it/],
    ['a 0-byte file', { name: 'empty.png', mimeType: 'image/png', buffer: Buffer.alloc(0) }, /it is empty/],
    ['a short file of no known kind', { name: 'bad.bmp', mimeType: 'image/bmp', buffer: Buffer.alloc(1200, 7) }, /it is not a picture that the browser can read/],
    ['a 256 x 64 BMP whose RLE data is cut short', { name: 'cut.bmp', mimeType: 'image/bmp', buffer: rle8.subarray(0, 9000) },
     /it is damaged: its RLE data ends at y = \d+, before the end of the picture/],
    ['a TIFF', { name: 'mine.tiff', mimeType: 'image/tiff', buffer: tiff }, /it is a TIFF picture, which the browser cannot decode/],
    ['a 32-bit BMP whose bit fields no one reads', { name: 'split.bmp', mimeType: 'image/bmp', buffer: split },
     /its bit fields \(red 0xff0000, green 0xf0f, blue 0xf0, alpha 0x0\) are not read here: each colour needs one run of bits/],
  ];
  for (const [what, file, why] of cases) {
    if (!file.buffer) { console.log(`# ${what}: not tried`); continue; }
    const { page, problems } = await open();
    if (what === cases[0][0]) {  // after a picture of one's own: its link and Save picture go too
      await page.setInputFiles('#pick', few16);
      assert.ok(await until(page, () => page.evaluate(() => /^#bmpz?=/.test(location.hash))), `${what}: a picture first`);
      assert.ok(await until(page, async () => !await page.isDisabled('#save')));
    }
    await page.setInputFiles('#pick', file);
    const line = await until(page, async () => {
      const said = await page.textContent('#status');
      return said.includes(file.name) && /built-in/.test(said) && said;
    });
    assert.ok(line, `${what}: the page says so`);
    assert.ok(await showsOnly(page, builtin), `${what}: the built-in picture is shown`);
    assert.equal(await page.textContent('#status'), line, `${what}: and nothing more is said`);
    assert.equal(line.split('\n').length, 1, `${what}: one line: ${line}`);
    assert.ok(line.startsWith(`${file.name} cannot be used: `), `${what}: the file named: ${line}`);
    assert.match(line, why, what);
    assert.match(line, /showing the built-in picture\. Pick another picture: any PNG, JPEG, GIF, WebP or BMP works$/, what);
    assert.doesNotMatch(line, /exit status|quelt\.bmp|convert/, `${what}: in the page's words`);
    assert.equal(await page.evaluate(() => location.hash), '', `${what}: the address carries no picture`);
    assert.ok(await page.isDisabled('#save'), `${what}: nothing to save`);
    const frames = () => page.evaluate(() => +document.getElementById('screen').dataset.frames || 0);
    const f0 = await frames();
    assert.ok(await until(page, async () => await frames() > f0 + 10), `${what}: the demo runs on`);
    console.log(`# ${what}: ${line}`);
    assert.deepEqual(problems, [], what);
    await page.close();
  }
});

test('at 800 px wide the toolbar stays one line whatever is said; what is said wraps below it', async () => {
  const { page, problems } = await open('', base, { width: 800, height: 600 });
  assert.ok(await until(page, async () => (await pixels(page, builtin)).black < 0.5), 'the picture appears');
  const layout = () => page.evaluate(() => {
    const box = e => e.getBoundingClientRect();
    const bar = document.getElementById('bar'), status = box(document.getElementById('status'));
    const shown = [...bar.children].filter(e => e.offsetParent).map(box);  // in one row: each beside the others
    const stage = box(document.getElementById('stage')), canvas = box(document.getElementById('screen'));
    return { bar: box(bar).height, bottom: box(bar).bottom, overflows: bar.scrollWidth > bar.clientWidth,
             oneRow: Math.max(...shown.map(b => b.top)) < Math.min(...shown.map(b => b.bottom)), status: status.top, statusHeight: status.height,
             canvasInside: canvas.top >= stage.top && canvas.bottom <= stage.bottom + 1 && canvas.right <= stage.right + 1 };
  });
  const first = await layout();
  assert.ok(first.oneRow, 'one row at first');
  assert.ok(!first.overflows, 'nothing cut off at first');
  const long = 'a picture with a rather long name, taken on holiday high in the mountains in the summer';
  const cases = [  // [what, how it comes to be said, what is said]
    ['a refusal of a file with a long name', () => page.setInputFiles('#pick', { name: `${long}.txt`, mimeType: 'text/plain', buffer: Buffer.from('notes\n') }),
     /cannot be used/],
    ['a picture made from a file with a long name', () => page.setInputFiles('#pick', { name: `${long}.png`, mimeType: 'image/png', buffer: pngOf(300, 100, drawn(300, 100)) }),
     /stretched to 256 × 64/],
    ['a file far too large', () => page.evaluate(name => {
      const data = new DataTransfer();
      data.items.add(new File([new Uint8Array(20 << 20)], name, { type: 'image/png' }));
      document.dispatchEvent(new DragEvent('drop', { dataTransfer: data, bubbles: true, cancelable: true }));
    }, `${long}.png`), /not read/],
  ];
  let longest = '';
  for (const [what, go, said] of cases) {
    await go();
    assert.ok(await until(page, async () => said.test(await page.textContent('#status'))), `${what}: said`);
    const now = await layout(), line = await page.textContent('#status');
    if (line.length > longest.length) longest = line;
    assert.equal(now.bar, first.bar, `${what}: the toolbar's height`);
    assert.ok(now.oneRow, `${what}: the toolbar in one row`);
    assert.ok(!now.overflows, `${what}: nothing of the toolbar cut off`);
    assert.ok(now.status >= now.bottom - 0.5, `${what}: said below the toolbar`);
    assert.ok(now.statusHeight > first.statusHeight * 1.5, `${what}: the long line wraps`);
    assert.ok(await until(page, async () => (await layout()).canvasInside), `${what}: the canvas fits what is left`);
  }
  console.log(`# at 800 px the toolbar is ${first.bar} px high with the longest line said (${longest.length} characters)`);
  // the text screen, drawn again as the canvas is fitted to what is left with the exit status said too
  await page.keyboard.press('x');
  assert.ok(await until(page, async () => /exit status 0/.test(await page.textContent('#status'))));
  const text = await until(page, async () => { const p = await pixels(page, builtin); return p.black > 0.95 && p.black < 1 && p; });
  assert.ok(text, 'the credit line stays on the canvas');
  assert.deepEqual(problems, []);
  await page.close();
});

test('a file far larger than any picture is refused by its size, before it is read', async () => {
  const cases = [['dropped', 100 << 20], ['picked', 40 << 20]];  // [how it comes, its size]
  for (const [how, size] of cases) {
    const { page, problems } = await open();
    assert.ok(await showsOnly(page, builtin));
    const frames = () => page.evaluate(() => +document.getElementById('screen').dataset.frames || 0);
    const ms = await page.evaluate(([how, size]) => {
      window.sizesRead = [];  // the size of every blob read in any way, whole
      for (const name of ['arrayBuffer', 'stream', 'text', 'bytes']) {
        const was = Blob.prototype[name];
        if (was) Blob.prototype[name] = function (...a) { window.sizesRead.push(this.size); return was.apply(this, a); };
      }
      for (const name of ['readAsArrayBuffer', 'readAsBinaryString', 'readAsText', 'readAsDataURL']) {
        const was = FileReader.prototype[name];
        FileReader.prototype[name] = function (blob, ...a) { window.sizesRead.push(blob.size); return was.call(this, blob, ...a); };
      }
      const data = new DataTransfer();
      data.items.add(new File([new Uint8Array(size)], 'big.bmp', { type: 'image/bmp' }));
      const status = document.getElementById('status');
      return new Promise(done => {
        const t0 = performance.now();
        new MutationObserver((_, o) => { if (/big\.bmp/.test(status.textContent)) { o.disconnect(); done(performance.now() - t0); } })
          .observe(status, { childList: true, characterData: true, subtree: true });
        if (how === 'dropped') {
          document.dispatchEvent(new DragEvent('drop', { dataTransfer: data, bubbles: true, cancelable: true }));
        } else {
          const pick = document.getElementById('pick');
          pick.files = data.files;
          pick.dispatchEvent(new Event('change', { bubbles: true }));
        }
        setTimeout(() => done(null), 20000);
      });
    }, [how, size]);
    assert.ok(ms !== null, `${how}: the page says the file is not read`);
    console.log(`# a ${size >> 20} MB file ${how}: refused in ${ms.toFixed(1)} ms`);
    const line = await page.textContent('#status');
    assert.equal(line.split('\n').length, 1, `one line: ${line}`);
    assert.match(line, new RegExp(`big\\.bmp.*not read.*${size >> 20} MB`));
    assert.ok(!(await page.evaluate(() => window.sizesRead)).includes(size), `${how}: the file is not read`);
    const f0 = await frames();
    assert.ok(await until(page, async () => await frames() > f0 + 10), 'the demo runs on');
    assert.ok(await showsOnly(page, builtin), 'with the picture it had');
    assert.equal(await page.evaluate(() => location.hash), '');
    assert.deepEqual(problems, []);
    await page.close();
  }
});

test('opened from the disk, the page runs, and it asks for nothing once loaded', async () => {
  const { page, problems } = await open('', pathToFileURL(path.join(site, 'index.html')).href);
  assert.ok(await showsOnly(page, builtin), 'the picture appears from file://');
  assert.deepEqual(problems, []);
  await page.close();
  served.length = 0;
  const served0 = await open();
  assert.ok(await showsOnly(served0.page, builtin));
  const loaded = [...served];
  await served0.page.waitForTimeout(1000);
  assert.deepEqual(served, loaded, 'no request after the page has loaded');
  assert.deepEqual(loaded.sort(), ['/', '/page.js', '/quelt.js', '/webm.js']);
  await served0.page.close();
});

// Starts a recording, counting in the page the frames drawn from the moment it runs.
async function startRecording(page) {
  await page.evaluate(() => {
    const button = document.getElementById('record'), c = document.getElementById('screen');
    new MutationObserver((_, o) => {
      if (!/^Stop/.test(button.textContent)) return;
      o.disconnect();
      window.recordingFrom = { frames: +c.dataset.frames || 0, t: performance.now() };
    }).observe(button, { childList: true, characterData: true, subtree: true });
    button.click();
  });
  assert.ok(await until(page, () => page.evaluate(() => !!window.recordingFrom)), 'the recording starts');
}

// Stops it: {drawn: frames drawn while it ran, seconds, saving: what the button said while the
// clip was finished, download, ms: from Stop to the download}.
async function stopRecording(page, ms = 30000) {
  const downloading = page.waitForEvent('download', { timeout: ms });
  const t0 = Date.now();
  const { drawn, seconds } = await page.evaluate(() => {
    const button = document.getElementById('record'), c = document.getElementById('screen');
    window.saving = [];
    new MutationObserver(() => window.saving.push(button.textContent))
      .observe(button, { childList: true, characterData: true, subtree: true });
    const drawn = (+c.dataset.frames || 0) - window.recordingFrom.frames;
    button.click();
    return { drawn, seconds: (performance.now() - window.recordingFrom.t) / 1000 };
  });
  const download = await downloading;
  return { drawn, seconds, download, ms: Date.now() - t0, saving: await page.evaluate(() => window.saving) };
}

// ffprobe's word on a clip: [width, height, frames decoded], or null where it is not installed.
function probed(file) {
  try {
    const probe = JSON.parse(execFileSync('ffprobe', ['-v', 'error', '-count_frames', '-select_streams', 'v',
      '-show_entries', 'stream=width,height,nb_read_frames:format=duration', '-of', 'json', file],
      { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] }));
    const st = probe.streams[0];
    return { size: [st.width, st.height, +st.nb_read_frames], duration: +probe.format.duration };
  } catch (e) {
    if (e.code !== 'ENOENT') throw e;
    return null;
  }
}

// (At 800 x 600: a smaller machine than this one keeps up with encoding that too.)
test('Record makes a WebM of every frame drawn, at the canvas size and the exact rate', async () => {
  const { page, problems } = await open('', base, { width: 800, height: 700 });
  assert.ok(await until(page, async () => (await pixels(page, builtin)).black < 0.5), 'the picture appears');
  const before = await pace(page, 1500);
  await startRecording(page);
  await page.waitForTimeout(2000);
  const { drawn, seconds, download, ms, saving } = await stopRecording(page);
  const rate = drawn / seconds;
  assert.equal(download.suggestedFilename(), 'quelt.webm');
  const clip = webm.read(fs.readFileSync(await download.path()));
  const last = clip.frames[clip.frames.length - 1];
  const fps = (clip.frames.length - 1) / ((last - clip.frames[0]) / 1000);
  const chosen = await page.evaluate(() => ({ ...document.getElementById('screen').dataset }));
  console.log(`# recorded ${clip.frames.length} frames of ${clip.width} x ${clip.height}, ` +
    `${(clip.length / 1000).toFixed(3)} s at ${fps.toFixed(3)} frames a second; the page drew ` +
    `${drawn} in that time, ${rate.toFixed(1)} a second (${before.toFixed(1)} before recording); ` +
    `the encoder ${chosen.encoder} (key frames a second when tried: ${chosen.encoders}); finished ${ms} ms after Stop (${(saving.length > 4 ? [...saving.slice(0, 2), '…', ...saving.slice(-2)] : saving).join(', ')})`);
  assert.deepEqual([clip.width, clip.height], [800, 600]);
  assert.ok(Math.abs(fps - 70.086) < 0.05, `frames a second in the clip: ${fps}`);
  const handed = +chosen.recorded;
  assert.equal(clip.frames.length, handed, 'every frame handed to the encoder is in the file');
  assert.ok(Math.abs(handed - drawn) <= 1, `${handed} frames recorded for ${drawn} drawn meanwhile`);
  assert.ok(Math.abs(clip.length - (last + 1000 / 70.086)) < 1, `the file says its length: ${clip.length} ms`);
  assert.ok(rate > 0.5 * before, `the demo kept its pace while recording: ${rate} against ${before}`);
  assert.ok(saving.some(t => /^Saving \d+%$/.test(t)), `the button tells how far the clip is finished: ${saving.join(', ')}`);
  const probe = probed(await download.path());  // a decoder's word on it, where one is installed
  if (probe) {
    assert.deepEqual(probe.size, [800, 600, clip.frames.length], 'ffprobe decodes every frame');
    assert.ok(Math.abs(probe.duration * 1000 - clip.length) < 20, `ffprobe's length: ${probe.duration}`);
  } else {
    console.log('# ffprobe is not installed: the clip was read, not decoded');
  }
  assert.deepEqual(problems, []);
  await page.close();
});

// A browser whose encoder cannot keep up (one that gives a frame every 30 ms, made so here),
// and one with no video encoder for the page at all (its own recorder takes the canvas).
test('a browser that records slowly or roughly is told on the page, and its clip is whole', async () => {
  const cases = [  // [what, made so before the page loads, what the page says, whether every frame is in the clip]
    ['an encoder too slow', () => {
      const Real = window.VideoEncoder;
      window.VideoEncoder = class extends Real {
        constructor({ output, error }) {
          const held = [], pace = { ms: 150 };  // far slower than the page draws, however loaded the machine
          let busy = false;
          const next = () => {
            if (busy || !held.length) return;
            busy = true;
            setTimeout(() => { busy = false; output(...held.shift()); next(); }, pace.ms);
          };
          super({ output: (...a) => { held.push(a); next(); }, error });
          this.held = held;
          this.pace = pace;
          this.busy = () => busy;
        }
        async flush() {
          this.pace.ms = 30;  // the rest at a pace that shows the saving's progress, and not for long
          await super.flush();
          while (this.held.length || this.busy()) await new Promise(later => setTimeout(later, 5));
        }
      };
    }, /the encoder is falling behind the demo/, true],
    ['no video encoder', () => { delete window.VideoEncoder; }, /this browser records roughly/, false],
  ];
  for (const [what, made, said, whole] of cases) {
    const context = await browser.newContext({ viewport: { width: 800, height: 700 }, acceptDownloads: true });
    await context.addInitScript(made);
    const page = await context.newPage();
    const problems = [];
    page.on('pageerror', e => problems.push(e.message));
    await page.goto(base);
    assert.ok(await until(page, async () => (await pixels(page, builtin)).black < 0.5), `${what}: the picture appears`);
    await startRecording(page);
    assert.ok(await until(page, async () => said.test(await page.textContent('#status')), 20000), `${what}: the page says so`);
    await page.waitForTimeout(500);  // a clip of some length
    const { drawn, download, ms, saving } = await stopRecording(page, 60000);
    const file = await download.path(), clip = webm.read(fs.readFileSync(file));
    const probe = probed(file);
    console.log(`# ${what}: ${(await page.textContent('#status')).split('\n').pop()}; ${clip.frames.length} frames ` +
      `of ${drawn} drawn, finished ${ms} ms after Stop (${saving.slice(0, 3).join(', ')}${saving.length > 3 ? ', …' : ''})` +
      (probe ? `; ffprobe decodes ${probe.size[2]} frames of ${probe.size[0]} x ${probe.size[1]}` : ''));
    if (whole) {
      assert.ok(Math.abs(clip.frames.length - drawn) <= 1, `${what}: ${clip.frames.length} frames in the clip for ${drawn} drawn`);
      assert.ok(saving.filter(t => /^Saving \d+%$/.test(t)).length >= 3, `${what}: progress shown: ${saving.join(', ')}`);
    } else {
      assert.ok(clip.frames.length > 0, `${what}: the clip has frames`);
    }
    if (probe) assert.deepEqual(probe.size.slice(0, 2), [800, 600], `${what}: ffprobe reads the clip`);
    if (probe && whole) assert.equal(probe.size[2], clip.frames.length, `${what}: ffprobe decodes every frame`);
    assert.deepEqual(problems, [], what);
    await context.close();
  }
});

test('Record is there only while the demo runs, and a clip with no frame is never downloaded', async () => {
  const recordText = page => page.textContent('#record');
  const ended = page => until(page, async () => /exit status 0/.test(await page.textContent('#status')));
  // Each case: how the demo and the recording go, what the page must come to; every clip
  // downloaded holds a frame.
  const cases = [
    ['a key has ended the demo', '', async page => {
      await page.keyboard.press('x');
      assert.ok(await ended(page), 'the demo ends');
      assert.ok(await until(page, () => page.isDisabled('#record')), 'Record is disabled');
    }],
    ['?frames=0 has ended it before its first frame', '?frames=0', async page => {
      assert.ok(await ended(page), 'the demo ends');
      assert.ok(await until(page, () => page.isDisabled('#record')), 'Record is disabled');
    }],
    ['Stop at once, before the demo draws again', '', async (page, downloads) => {
      await page.evaluate(() => {  // Stop in the very turn the recording starts in: no frame comes between
        const button = document.getElementById('record');
        new MutationObserver((_, o) => { if (/^Stop/.test(button.textContent)) { o.disconnect(); button.click(); } })
          .observe(button, { childList: true, characterData: true, subtree: true });
        button.click();
      });
      assert.ok(await until(page, async () => /nothing recorded/.test(await page.textContent('#status'))),
        'the page says nothing was recorded');
      assert.ok(await until(page, async () => await recordText(page) === 'Record' && !await page.isDisabled('#record')),
        'Record is there again, the demo running on');
      assert.equal(downloads.length, 0, 'no clip is downloaded');
    }],
    ['a key and Record at the same moment', '', async page => {
      await page.evaluate(() => {
        document.getElementById('screen').dispatchEvent(new KeyboardEvent('keydown', { key: 'x', bubbles: true }));
        document.getElementById('record').click();
      });
      assert.ok(await ended(page), 'the demo ends');
      assert.ok(await until(page, async () => await recordText(page) === 'Record' && await page.isDisabled('#record')),
        `no recording goes on after the demo: ${await recordText(page)}`);
    }],
  ];
  for (const [what, query, go] of cases) {
    const { page, problems } = await open(query, base, { width: 800, height: 700 });
    const downloads = [];
    page.on('download', d => downloads.push(d));
    if (!query) assert.ok(await until(page, async () => (await pixels(page, builtin)).black < 0.5), `${what}: the picture appears`);
    await go(page, downloads);
    for (const d of downloads) {
      const clip = webm.read(fs.readFileSync(await d.path()));
      assert.ok(clip.frames.length > 0, `${what}: a clip downloaded has a frame`);
    }
    assert.deepEqual(problems, [], what);
    await page.close();
  }
});
