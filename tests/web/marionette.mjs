// marionette.mjs - Firefox driven through its own remote protocol, Marionette: a fresh profile
// in a temporary folder, the port Firefox picks itself, and commands as length-prefixed JSON
// over TCP. Firefox is killed, its whole process group, when the session ends or this process
// does, in whatever way.
import net from 'node:net';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { spawn } from 'node:child_process';

const element = 'element-6066-11e4-a52e-4f735466cecf';  // the key WebDriver names an element by

// Waits for f() to give something true, every 50 ms until ms have passed: its last value.
export async function until(f, ms = 20000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await f();
    if (v || Date.now() > end) return v;
    await new Promise(done => setTimeout(done, 50));
  }
}

// The preferences of a quiet profile: no first-run pages, no updates, nothing reported, no
// network of its own; port 0 lets Marionette take a free port, which it writes into the
// profile as MarionetteActivePort.
const prefs = {
  'marionette.port': 0,
  'browser.shell.checkDefaultBrowser': false,
  'browser.startup.page': 0,
  'browser.startup.homepage_override.mstone': 'ignore',
  'browser.aboutwelcome.enabled': false,
  'app.update.disabledForTesting': true,
  'datareporting.policy.dataSubmissionEnabled': false,
  'toolkit.telemetry.reportingpolicy.firstRun': false,
  'network.captive-portal-service.enabled': false,
  'network.connectivity-service.enabled': false,
  'extensions.update.enabled': false,
};

// Starts Firefox headless at a window of width x height and opens a session: {run, quit}, or
// throws with why it could not.
export async function firefox(binary, { width = 1600, height = 1300, ms = 60000 } = {}) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'quelt-firefox-'));
  fs.writeFileSync(path.join(profile, 'user.js'),
    Object.entries(prefs).map(([k, v]) => `user_pref(${JSON.stringify(k)}, ${JSON.stringify(v)});\n`).join(''));
  // Firefox's process group ends when Firefox does, or when the pipe from this process closes,
  // however this process ends (a SIGKILL too).
  const guard = 'exec 3<&0; "$0" "$@" </dev/null & f=$!; { read -r _ <&3; kill -KILL 0; } & ' +
    'wait "$f"; echo "Firefox ended: exit status $?" >&2; kill -KILL 0';
  const child = spawn('sh', ['-c', guard, binary, '--marionette', '--headless', '--no-remote', '--profile', profile], {
    detached: true,  // a process group of its own, to be killed whole
    stdio: ['pipe', 'ignore', 'pipe'],
    env: { ...process.env, MOZ_HEADLESS: '1', MOZ_HEADLESS_WIDTH: `${width}`, MOZ_HEADLESS_HEIGHT: `${height}`,
           MOZ_CRASHREPORTER_DISABLE: '1' },
  });
  let stderr = '', exited = null;
  child.stderr.on('data', d => { stderr = (stderr + d).slice(-4000); });
  child.on('exit', (code, signal) => { exited = signal || `exit status ${code}`; });
  const kill = () => {
    try { process.kill(-child.pid, 'SIGKILL'); } catch {}
  };
  const onExit = () => kill();
  process.on('exit', onExit);
  let socket = null;
  const quit = async () => {
    process.off('exit', onExit);
    socket?.destroy();
    kill();
    await until(() => exited, 10000);
    fs.rmSync(profile, { recursive: true, force: true });
  };
  try {
    const portFile = path.join(profile, 'MarionetteActivePort');
    const port = await until(() => exited || (fs.existsSync(portFile) && +fs.readFileSync(portFile, 'utf8').trim()), ms);
    if (typeof port !== 'number' || !port)
      throw new Error(`Firefox did not open Marionette: ${stderr.trim().split('\n').pop() || exited || 'no port in a minute'}`);
    socket = await new Promise((done, fail) => {
      const s = net.connect(port, '127.0.0.1', () => done(s));
      s.on('error', fail);
    });
    const session = connection(socket);
    await session.greeting;
    const run = session.run;
    await run('WebDriver:NewSession', { capabilities: { alwaysMatch: { pageLoadStrategy: 'normal', unhandledPromptBehavior: 'accept' } } });
    return { run, quit, element: async css => (await run('WebDriver:FindElement', { using: 'css selector', value: css })).value[element] };
  } catch (e) {
    await quit();
    throw e;
  }
}

// One Marionette connection: its greeting, and run(command, parameters) giving the answer's
// result or throwing its error.
function connection(socket) {
  let buffer = Buffer.alloc(0), next = 1, greet;
  const waiting = new Map();
  const greeting = new Promise(done => { greet = done; });
  const fail = e => { for (const [, w] of waiting) w.fail(e); waiting.clear(); };
  socket.on('error', fail);
  socket.on('close', () => fail(new Error('Firefox closed the Marionette connection')));
  socket.on('data', data => {
    buffer = Buffer.concat([buffer, data]);
    for (;;) {
      const colon = buffer.indexOf(':');
      if (colon < 0) return;
      const length = +buffer.toString('latin1', 0, colon);
      if (buffer.length < colon + 1 + length) return;
      const message = JSON.parse(buffer.toString('utf8', colon + 1, colon + 1 + length));
      buffer = buffer.subarray(colon + 1 + length);
      if (!Array.isArray(message)) { greet(message); continue; }
      const [, id, error, result] = message;
      const w = waiting.get(id);
      if (!w) continue;
      waiting.delete(id);
      if (error) w.fail(new Error(`${w.name}: ${error.error}: ${error.message}`));
      else w.done(result);
    }
  });
  const run = (name, parameters = {}) => new Promise((done, fail) => {
    const id = next++;
    waiting.set(id, { name, done, fail });
    const body = Buffer.from(JSON.stringify([0, id, name, parameters]));
    socket.write(`${body.length}:`);
    socket.write(body);
  });
  return { greeting, run };
}
