// page_test.mjs - the web page in headless Chromium: the picture on the canvas, a key ending
// the demo with the credit line, a picture of the visitor's own, good, bad or far too large,
// shared by a link of the picture alone (or saying why there is none), the page opened from
// the disk, and a recording of the canvas, only of a running demo and never without a frame.
// Usage: node page_test.mjs SITE_DIR SOURCE_DIR   (exit status 77: skipped)
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import fs from 'node:fs';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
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

// The built-in picture's colours as the canvas shows them.
function palette(file) {
  const bmp = fs.readFileSync(file);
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

test('a bad picture shows its error', async () => {
  const { page, problems } = await open();
  await page.setInputFiles('#pick', { name: 'bad.bmp', mimeType: 'image/bmp', buffer: Buffer.alloc(1200, 7) });
  assert.ok(await until(page, async () => /exit status 2/.test(await page.textContent('#status'))));
  assert.match(await page.textContent('#status'), /quelt: quelt\.bmp: too short: 1200 bytes, the picture needs 17462/);
  assert.deepEqual(problems, []);
  await page.close();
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

// (At 800 x 600: a smaller machine than this one keeps up with encoding that too.)
test('Record makes a WebM of every frame drawn, at the canvas size and the exact rate', async () => {
  const { page, problems } = await open('', base, { width: 800, height: 700 });
  assert.ok(await until(page, async () => (await pixels(page, builtin)).black < 0.5), 'the picture appears');
  const count = () => page.evaluate(() => +document.getElementById('screen').dataset.frames || 0);
  let f0 = await count(), t0 = Date.now();
  await page.waitForTimeout(1500);
  const before = (await count() - f0) / ((Date.now() - t0) / 1000);
  await page.click('#record');
  await until(page, async () => /^Stop/.test(await page.textContent('#record')));
  f0 = await count(), t0 = Date.now();
  await page.waitForTimeout(2000);
  const downloading = page.waitForEvent('download');
  await page.click('#record');
  const drawn = await count() - f0, rate = drawn / ((Date.now() - t0) / 1000);
  const download = await downloading;
  assert.equal(download.suggestedFilename(), 'quelt.webm');
  const clip = webm.read(fs.readFileSync(await download.path()));
  const last = clip.frames[clip.frames.length - 1];
  const fps = (clip.frames.length - 1) / ((last - clip.frames[0]) / 1000);
  console.log(`# recorded ${clip.frames.length} frames of ${clip.width} x ${clip.height}, ` +
    `${(clip.length / 1000).toFixed(3)} s at ${fps.toFixed(3)} frames a second; the page drew ` +
    `${drawn} in that time, ${rate.toFixed(1)} a second (${before.toFixed(1)} before recording)`);
  assert.deepEqual([clip.width, clip.height], [800, 600]);
  assert.ok(Math.abs(fps - 70.086) < 0.05, `frames a second in the clip: ${fps}`);
  const handed = await page.evaluate(() => +document.getElementById('screen').dataset.recorded);
  assert.equal(clip.frames.length, handed, 'every frame handed to the encoder is in the file');
  assert.ok(Math.abs(handed - drawn) <= 3, `${handed} frames recorded for ${drawn} drawn meanwhile`);
  assert.ok(Math.abs(clip.length - (last + 1000 / 70.086)) < 1, `the file says its length: ${clip.length} ms`);
  assert.ok(rate > 0.5 * before, `the demo kept its pace while recording: ${rate} against ${before}`);
  let probe = null;  // a decoder's word on it, where one is installed
  try {
    probe = JSON.parse(execFileSync('ffprobe', ['-v', 'error', '-count_frames', '-select_streams', 'v',
      '-show_entries', 'stream=width,height,nb_read_frames:format=duration', '-of', 'json', await download.path()],
      { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] }));
  } catch (e) {
    if (e.code !== 'ENOENT') throw e;
  }
  if (probe) {
    const st = probe.streams[0];
    assert.deepEqual([st.width, st.height, +st.nb_read_frames], [800, 600, clip.frames.length], 'ffprobe decodes every frame');
    assert.ok(Math.abs(probe.format.duration * 1000 - clip.length) < 20, `ffprobe's length: ${probe.format.duration}`);
  } else {
    console.log('# ffprobe is not installed: the clip was read, not decoded');
  }
  assert.deepEqual(problems, []);
  await page.close();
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
