// page_test.mjs - the web page in headless Chromium: the picture on the canvas, a key ending
// the demo with the credit line, and a picture of the visitor's own, good or bad.
// Usage: node page_test.mjs SITE_DIR SOURCE_DIR   (exit status 77: skipped)
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import fs from 'node:fs';
import path from 'node:path';
import { execFileSync } from 'node:child_process';

const [site, source] = process.argv.slice(2);
const credit = 'quelt - a turning, zooming, rippling picture. Thanks for watching.';

function skip(why) {
  console.log(`skipped: ${why}`);
  process.exit(77);
}
if (!site || !fs.existsSync(path.join(site, 'quelt.wasm'))) skip(`no web build in ${site} (scripts/web makes it)`);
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
const server = http.createServer((req, res) => {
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
async function open(query = '') {
  const page = await browser.newPage({ viewport: { width: 1600, height: 1300 } });
  const problems = [];
  page.on('console', m => { if (m.type() === 'error') problems.push(m.text()); });
  page.on('pageerror', e => problems.push(e.message));
  await page.goto(base + query);
  return { page, problems };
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

test('a picture of ones own is shown with its colours', async () => {
  const { page, problems } = await open();
  const file = path.join(source, 'tests/fixtures/pillow16.bmp');
  await page.setInputFiles('#pick', file);
  const few = palette(file);
  const seen = await until(page, async () => { const p = await pixels(page, few); return p.inside > 0.99 && p.black < 0.5 && p; });
  assert.ok(seen, 'the 16-colour picture appears');
  assert.deepEqual(problems, []);
  await page.close();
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
