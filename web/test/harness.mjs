// What the page's tests share: a static server for build-web/site on the loopback address, and Debian's
// Chromium, headless, driven by puppeteer-core (no browser of its own is downloaded).
import http from 'node:http';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { execFileSync, spawn } from 'node:child_process';
import puppeteer from 'puppeteer-core';

export const root = path.resolve(path.dirname(new URL(import.meta.url).pathname), '..', '..');
export const site = path.join(root, 'build-web', 'site');

const types = {
  '.html': 'text/html', '.js': 'text/javascript', '.mjs': 'text/javascript', '.css': 'text/css',
  '.wasm': 'application/wasm', '.json': 'application/json', '.saol': 'text/plain', '.sasl': 'text/plain',
  '.mid': 'audio/midi', '.png': 'image/png',
};

export function serve(dir = site) {
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://localhost');
    const rel = path.normalize(decodeURIComponent(url.pathname)).replace(/^(\.\.[/\\])+/, '');
    let file = path.join(dir, rel);
    if (!file.startsWith(dir)) { res.writeHead(403).end(); return; }
    if (fs.existsSync(file) && fs.statSync(file).isDirectory()) file = path.join(file, 'index.html');
    fs.readFile(file, (err, data) => {
      if (err) { res.writeHead(404).end(); return; }
      res.writeHead(200, { 'Content-Type': types[path.extname(file)] || 'application/octet-stream' });
      res.end(data);
    });
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

// ORVANE_CHROMIUM names the browser; otherwise the first chromium on PATH.
export function chromiumPath() {
  if (process.env.ORVANE_CHROMIUM) return process.env.ORVANE_CHROMIUM;
  for (const name of ['chromium', 'chromium-browser']) {
    try { return execFileSync('sh', ['-c', `command -v ${name}`], { encoding: 'utf8' }).trim(); } catch { /* next */ }
  }
  throw new Error('No chromium found: install Debian\'s chromium or set ORVANE_CHROMIUM.');
}

// A sound server of the tests' own for Firefox, which plays Web Audio only through one (without a device
// its AudioContext never leaves "suspended"): PulseAudio with a null sink on a private socket, gone with
// the browser.
async function startSoundServer(dir) {
  let binary;
  try {
    binary = execFileSync('sh', ['-c', 'command -v pulseaudio'], { encoding: 'utf8' }).trim();
  } catch {
    throw new Error('Firefox plays Web Audio only through a sound server: install pulseaudio.');
  }
  const socket = path.join(dir, 'native');
  const server = spawn(binary, ['-n', '--daemonize=no', '--exit-idle-time=-1', '--disallow-exit', '--use-pid-file=no',
    '-L', 'module-null-sink', '-L', `module-native-protocol-unix auth-anonymous=1 socket=${socket}`],
  { env: { ...process.env, HOME: dir, XDG_RUNTIME_DIR: dir }, stdio: 'ignore' });
  // It would wait for clients forever: it goes with the tests, however they end.
  process.on('exit', () => server.kill());
  for (let i = 0; i < 100 && !fs.existsSync(socket) && server.exitCode === null; i++) await new Promise((r) => setTimeout(r, 50));
  if (!fs.existsSync(socket)) { server.kill(); throw new Error('PulseAudio did not start for Firefox.'); }
  return { server, address: `unix:${socket}` };
}

// ORVANE_BROWSER=firefox runs the same tests in Firefox (ORVANE_FIREFOX names it; firefox-esr on PATH
// otherwise), over WebDriver BiDi.
async function launchFirefox(profile) {
  const executablePath = process.env.ORVANE_FIREFOX
    || execFileSync('sh', ['-c', 'command -v firefox-esr || command -v firefox'], { encoding: 'utf8' }).trim();
  const sound = await startSoundServer(profile);
  const browser = await puppeteer.launch({ browser: 'firefox', executablePath, headless: true,
    userDataDir: path.join(profile, 'profile'), protocolTimeout: 120000,
    env: { ...process.env, PULSE_SERVER: sound.address },
    extraPrefsFirefox: { 'media.autoplay.default': 0, 'network.proxy.type': 0, 'app.update.enabled': false } });
  const close = browser.close.bind(browser);
  browser.close = async () => {
    await close();
    sound.server.kill();
    fs.rmSync(profile, { recursive: true, force: true });
  };
  return browser;
}

export async function launch() {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-browser-'));
  if (process.env.ORVANE_BROWSER === 'firefox') return launchFirefox(profile);
  const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', `--user-data-dir=${profile}`,
    '--autoplay-policy=no-user-gesture-required'];
  // The sandbox needs an unprivileged user; as root it cannot start.
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  const browser = await puppeteer.launch({ executablePath: chromiumPath(), headless: true, args, protocolTimeout: 120000 });
  const close = browser.close.bind(browser);
  browser.close = async () => { await close(); fs.rmSync(profile, { recursive: true, force: true }); };
  return browser;
}

// A page of the site with every request recorded, so that a test can see that none left the machine.
// `prepare(page)` runs before the page loads (evaluateOnNewDocument, say).
export async function openPage(browser, origin, fragment = '', prepare = null) {
  const page = await browser.newPage();
  page.setDefaultTimeout(60000);
  if (prepare) await prepare(page);
  const requests = [];
  page.on('request', (r) => requests.push(r.url()));
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.goto(`${origin}/${fragment}`);
  await page.waitForFunction(() => window.orvanePage && window.orvanePage.state === 'ready');
  return { page, requests, errors };
}

// Puts text into one of the editors (by the id of its parent).
export function setEditor(page, id, text) {
  return page.evaluate((id, text) => {
    const view = window.orvanePage.editors[id];
    view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: text } });
  }, id, text);
}

export function getEditor(page, id) {
  return page.evaluate((id) => window.orvanePage.editors[id].state.doc.toString(), id);
}

// Presses Render and waits for its end; returns the page's state and the WAV the download link holds.
export async function renderOnPage(page) {
  await page.evaluate(() => { window.orvanePage.state = 'rendering'; });
  await page.click('#render');
  await page.waitForFunction(() => ['done', 'failed'].includes(window.orvanePage.state), { timeout: 120000 });
  return page.evaluate(async () => {
    const p = window.orvanePage;
    const link = document.getElementById('download');
    let wav = null;
    if (link.href) {
      const bytes = new Uint8Array(await (await fetch(link.href)).arrayBuffer());
      let s = '';
      for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
      wav = btoa(s);
    }
    return { state: p.state, status: p.status, wav, lines: p.lines.map((l) => l.text) };
  }).then((r) => ({ ...r, wav: r.wav ? Buffer.from(r.wav, 'base64') : null }));
}
