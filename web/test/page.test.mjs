// The page in a real browser: every example rendered and its WAV compared with the command line's, the
// errors shown where they belong, Live sounding for keys pressed, the share link, and no request that
// leaves the machine. A screenshot of the page is kept in build-web/.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { root, serve, launch, openPage, setEditor, getEditor, renderOnPage } from './harness.mjs';

const native = process.env.ORVANE_BIN || path.join(root, 'build', 'orvane');
const seed = 11;
let server, browser, origin;

before(async () => {
  server = await serve();
  origin = `http://127.0.0.1:${server.address().port}`;
  browser = await launch();
});

after(async () => {
  await browser?.close();
  server?.close();
});

// Where the PEAK chunk's time stamp lies (the one part of the file that may differ between two runs).
function peakStamp(wav) {
  for (let at = 12; at + 8 <= wav.length;) {
    const size = wav.readUInt32LE(at + 4);
    if (wav.toString('latin1', at, at + 4) === 'PEAK') return at + 12;
    at += 8 + size + (size & 1);
  }
  return -1;
}

function withoutStamp(wav) {
  const w = Buffer.from(wav);
  const at = peakStamp(w);
  if (at > 0) w.fill(0, at, at + 4);
  return w;
}

function dataOf(wav) {
  for (let at = 12; at + 8 <= wav.length;) {
    const size = wav.readUInt32LE(at + 4);
    if (wav.toString('latin1', at, at + 4) === 'data') return { at: at + 8, size };
    at += 8 + size + (size & 1);
  }
  return null;
}

function renderNative(orc, sco, midi, bit) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-web-'));
  const out = path.join(dir, 'out.wav');
  const args = ['-q', ...(bit ? ['-bitstream', bit, '-temp', dir] : ['-orc', orc]), ...(sco ? ['-sco', sco] : []),
    ...(midi ? ['-midi', midi] : []), '-out', out];
  try {
    execFileSync(native, args, { env: { ...process.env, ORVANE_SEED: String(seed) }, stdio: 'pipe' });
    return fs.readFileSync(out);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

test('every example renders on the page as the command line renders it', async () => {
  const { page } = await openPage(browser, origin);
  const examples = JSON.parse(fs.readFileSync(path.join(root, 'build-web', 'site', 'examples', 'index.json'), 'utf8'));
  assert.ok(examples.length >= 4);
  await page.evaluate((s) => { window.orvanePage.seed = s; }, seed);
  for (const [i, e] of examples.entries()) {
    await page.select('#examples', String(i));
    await page.waitForFunction((name) => document.getElementById('orc-name').textContent === name, {}, e.orchestra);
    const r = await renderOnPage(page);
    assert.equal(r.state, 'done', `${e.name}: ${r.lines.join('\n')}`);
    const want = renderNative(path.join(root, 'examples', e.orchestra), e.score && path.join(root, 'examples', e.score));
    assert.ok(r.wav, `${e.name}: no WAV to download`);
    assert.equal(r.wav.length, want.length, `${e.name}: length`);
    // Byte for byte, hall's reverb too: its filter design rounds as the native libraries do.
    assert.ok(withoutStamp(r.wav).equals(withoutStamp(want)), `${e.name}: the bytes differ`);
  }
  // The result is drawn and its PEAK values shown.
  assert.match(await page.$eval('#peaks', (n) => n.textContent), /Ch 1: \d\.\d{4} at frame/);
  await page.setViewport({ width: 1280, height: 900 });
  await page.select('#examples', String(examples.findIndex((e) => e.name === 'echoes')));
  await page.waitForFunction(() => document.getElementById('orc-name').textContent === 'echoes.saol');
  await renderOnPage(page);
  await page.screenshot({ path: path.join(root, 'build-web', 'screenshot.png') });
  await page.close();
});

test('a syntax error is shown at its line and listed; a runtime error keeps the sound so far', async () => {
  const { page } = await openPage(browser, origin);
  await setEditor(page, 'orchestra', 'global { srate 8000; }\n\ninstr a() {\n  asig x;\n  x = 1 +;\n  output(x);\n}\n');
  await setEditor(page, 'score', '0 a 1\n');
  let r = await renderOnPage(page);
  assert.equal(r.state, 'failed');
  assert.equal(r.status, 1);
  const listed = await page.$$eval('#diagnostics li.error', (l) => l.map((n) => [n.dataset.line, n.textContent]));
  assert.deepEqual(listed, [['5', 'Line 5: Expression expected.']]);
  // The editor marks the line: its lint marker sits in the gutter beside line 5.
  await page.waitForSelector('.cm-lint-marker-error');
  const markedLine = await page.evaluate(() => {
    const view = window.orvanePage.editors.orchestra;
    const marker = document.querySelector('.cm-lint-marker-error').getBoundingClientRect();
    const pos = view.posAtCoords({ x: view.contentDOM.getBoundingClientRect().left + 2, y: marker.top + marker.height / 2 });
    return view.state.doc.lineAt(pos).number;
  });
  assert.equal(markedLine, 5);
  // Live compiles the same orchestra through the library's C API, and shows the same diagnostic.
  await page.evaluate(() => document.getElementById('diagnostics').replaceChildren());
  await page.click('#live');
  await page.waitForSelector('#diagnostics li.error');
  assert.deepEqual(await page.$$eval('#diagnostics li.error', (l) => l.map((n) => [n.dataset.line, n.textContent])),
    [['5', 'Line 5: Expression expected.']]);
  assert.equal(await page.evaluate(() => window.orvanePage.live), null);

  await setEditor(page, 'orchestra', [
    'global { srate 8000; krate 100; outchannels 1; }',
    'instr tone() {',
    '  ksig i, t, k;',
    '  oparray koscil[2];',
    '  table s(harm, 64, 1);',
    '  asig y;',
    '  t = t + 1;',
    '  if (t > 50) { i = 2; }',
    '  k = koscil[i](s, 1);',
    '  y = oscil(s, 100) * 0.5;',
    '  output(y);',
    '}', ''].join('\n'));
  await setEditor(page, 'score', '0 tone 2\n');
  r = await renderOnPage(page);
  assert.equal(r.state, 'failed');
  assert.match(await page.$eval('#diagnostics li.runtime', (n) => n.textContent), /Runtime error: Oparray index out of bounds/);
  // Half a second of sound was rendered before the error, and the file keeps it.
  const frames = dataOf(r.wav).size / 2;
  assert.ok(frames >= 3900 && frames <= 4100, `frames kept: ${frames}`);
  assert.ok(r.wav.readInt16LE(dataOf(r.wav).at + 2 * 20) !== 0);
  await page.close();
});

test('Stop ends a render that would never end, and keeps what it rendered', async () => {
  const { page } = await openPage(browser, origin);
  await setEditor(page, 'orchestra', 'global { srate 8000; krate 100; }\ninstr hum() { table s(harm, 256, 1); output(oscil(s, 110) * 0.3); }\n');
  await setEditor(page, 'score', '0 hum -1\n');
  await page.click('#render');
  await page.waitForFunction(() => window.orvanePage.progress >= 2, { timeout: 60000 });
  await page.click('#stop');
  await page.waitForFunction(() => ['done', 'failed'].includes(window.orvanePage.state), { timeout: 60000 });
  const r = await page.evaluate(() => ({ state: window.orvanePage.state, stopped: window.orvanePage.stopped,
    frames: window.orvanePage.sound?.frames, text: document.getElementById('status').textContent }));
  assert.equal(r.state, 'done');
  assert.equal(r.stopped, true);
  assert.ok(r.frames >= 2 * 8000, `frames kept: ${r.frames}`);
  assert.match(r.text, /^Stopped: \d+\.\d s rendered$/);
  await page.close();
});

// Live on the keys example, started: its rate is the orchestra's.
async function startKeys(page) {
  const keys = JSON.parse(fs.readFileSync(path.join(root, 'build-web', 'site', 'examples', 'index.json'), 'utf8'))
    .findIndex((e) => e.name === 'keys');
  await page.select('#examples', String(keys));
  await page.waitForFunction(() => document.getElementById('orc-name').textContent === 'keys.saol');
  await page.click('#live');
  await page.waitForFunction(() => window.orvanePage.live?.started, { timeout: 60000 });
  assert.equal((await page.evaluate(() => window.orvanePage.live.started)).rate, 48000);
}

// The loudest sample of the next `n` level reports of the worklet (a few a second).
function nextLevels(page, n) {
  return page.evaluate((n) => new Promise((resolve) => {
    const port = window.orvanePage.live.node.port;
    let count = 0, most = 0;
    const take = ({ data }) => {
      if (data.level === undefined) return;
      most = Math.max(most, data.level);
      if (++count === n) { port.removeEventListener('message', take); resolve(most); }
    };
    port.addEventListener('message', take);
  }), n);
}

test('Live sounds in the audio worklet for keys pressed, and is silent without them', async () => {
  const { page } = await openPage(browser, origin);
  await startKeys(page);
  // Ten level reports of silence before a key goes down.
  assert.equal(await nextLevels(page, 10), 0);
  await page.focus('#live');
  await page.keyboard.down('a');
  await page.waitForFunction(() => window.orvanePage.live.level > 0.05, { timeout: 60000 });
  await page.keyboard.up('a');
  // The on-screen keyboard plays too.
  await page.evaluate(() => { window.orvanePage.live.level = 0; });
  const key = await page.$('#keyboard .key[data-note="64"]');
  await key.scrollIntoView();
  const box = await key.boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height - 5);
  await page.mouse.down();
  await page.waitForFunction(() => window.orvanePage.live.level > 0.05, { timeout: 60000 });
  await page.mouse.up();
  await page.click('#live');
  await page.close();
});

// A MIDI device of the test's own: the page finds one input, whose messages come from fakeMidi(bytes).
function fakeMidiDevice(page) {
  return page.evaluateOnNewDocument(() => {
    const input = { id: 'test', name: 'Test keyboard', type: 'input', state: 'connected', onmidimessage: null };
    const access = { inputs: new Map([[input.id, input]]), outputs: new Map(), sysexEnabled: false, onstatechange: null };
    Object.defineProperty(navigator, 'requestMIDIAccess', { value: () => Promise.resolve(access), configurable: true });
    window.fakeMidi = (bytes) => input.onmidimessage?.({ data: new Uint8Array(bytes) });
  });
}

test('Live plays the notes of a MIDI device', async () => {
  const { page, errors } = await openPage(browser, origin, '', fakeMidiDevice);
  await startKeys(page);
  assert.equal(await nextLevels(page, 5), 0);
  await page.evaluate(() => window.fakeMidi([0x90, 69, 127]));
  // A sawtooth at 0.3 of full scale, less what the volume controller takes off.
  const loud = await nextLevels(page, 3);
  assert.ok(loud > 0.05 && loud <= 0.3, `level ${loud}`);
  await page.evaluate(() => window.fakeMidi([0x80, 69, 0]));
  await nextLevels(page, 2);
  assert.equal(await nextLevels(page, 5), 0);
  // A note-on of velocity 0 ends its note too, as MIDI has it.
  await page.evaluate(() => window.fakeMidi([0x90, 64, 100]));
  assert.ok(await nextLevels(page, 3) > 0.05);
  await page.evaluate(() => window.fakeMidi([0x90, 64, 0]));
  await nextLevels(page, 2);
  assert.equal(await nextLevels(page, 5), 0);
  await page.click('#live');
  assert.deepEqual(errors, []);
  await page.close();
});

test('the share link brings back both editors, and no request left the machine', async () => {
  const { page, requests } = await openPage(browser, origin);
  const orc = 'global { srate 22050; }\n// a shared piece: "quoted" & ünïcode\ninstr beep() { output(0); }\n';
  const sco = '0 beep 1\n1 end\n';
  await setEditor(page, 'orchestra', orc);
  await setEditor(page, 'score', sco);
  await page.click('#share');
  await page.waitForFunction(() => window.orvanePage.shareLink);
  const link = await page.evaluate(() => window.orvanePage.shareLink);
  assert.match(link, /#piece=[A-Za-z0-9_-]+$/);
  const other = await openPage(browser, origin, link.slice(link.indexOf('#')));
  assert.equal(await getEditor(other.page, 'orchestra'), orc);
  assert.equal(await getEditor(other.page, 'score'), sco);
  for (const url of [...requests, ...other.requests]) {
    assert.ok(url.startsWith(origin) || url.startsWith('blob:') || url.startsWith('data:'), `request to ${url}`);
  }
  await other.page.close();
  await page.close();
});

// No request reaches the network any more. Firefox's WebDriver BiDi has no offline mode: there every
// request the page makes is refused instead (its own blob: and data: URLs are never sent).
async function offline(page) {
  if (process.env.ORVANE_BROWSER !== 'firefox') { await page.setOfflineMode(true); return; }
  await page.setRequestInterception(true);
  page.on('request', (r) => (/^(blob|data):/.test(r.url()) ? r.continue() : r.abort()));
}

// A Standard MIDI File of one track: two notes, the second bent, at 96 ticks a quarter note.
function smallMidiFile() {
  const events = [
    0x00, 0x90, 60, 100, 0x60, 0x80, 60, 0, 0x00, 0x90, 67, 80, 0x30, 0xe0, 0x00, 0x50, 0x30, 0x80, 67, 0,
    0x00, 0xff, 0x2f, 0x00,
  ];
  const header = [0x4d, 0x54, 0x68, 0x64, 0, 0, 0, 6, 0, 0, 0, 1, 0, 96];
  const track = [0x4d, 0x54, 0x72, 0x6b, 0, 0, 0, events.length];
  return Buffer.from([...header, ...track, ...events]);
}

test('opened files (an orchestra with a MIDI file, a bitstream) render as on the command line, and the page works offline once loaded', async () => {
  const { page } = await openPage(browser, origin);
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-web-files-'));
  try {
    const mid = path.join(dir, 'two.mid');
    fs.writeFileSync(mid, smallMidiFile());
    const orc = path.join(root, 'examples', 'keys.saol');
    await offline(page);
    await page.evaluate((s) => { window.orvanePage.seed = s; }, seed);
    const input = await page.$('#open');
    await input.uploadFile(orc, mid);
    await page.waitForFunction(() => document.getElementById('sco-name').textContent.startsWith('two.mid'));
    const r = await renderOnPage(page);
    assert.equal(r.state, 'done', r.lines.join('\n'));
    const want = renderNative(orc, null, mid);
    assert.ok(dataOf(want).size > 40000);
    assert.ok(withoutStamp(r.wav).equals(withoutStamp(want)), 'the bytes differ');
    // A bitstream brings its own orchestra and score: notes in access units at their times, then an end.
    const bit = path.join(dir, 'units.mp4sa');
    fs.writeFileSync(bit, Buffer.from('8001806601cf4c8640ef4646414f40164610af000005ef000015f60155ef000015f6461d00024746'
      + 'f6e651611e3ae147c000000f28f5c2804fc0000007a1eb8530000003c23d70a013e8000001eb0a3d7420', 'hex'));
    await input.uploadFile(bit);
    await page.waitForFunction(() => document.getElementById('orc-name').textContent.startsWith('units.mp4sa'));
    const b = await renderOnPage(page);
    assert.equal(b.state, 'done', b.lines.join('\n'));
    const wantBit = renderNative(null, null, null, bit);
    assert.equal(dataOf(wantBit).size, 2 * 14);
    assert.ok(withoutStamp(b.wav).equals(withoutStamp(wantBit)), 'the bitstream\'s bytes differ');
    // Offline still: another example, and Live.
    await page.select('#examples', '0');
    await page.waitForFunction(() => document.getElementById('orc-name').textContent === 'sine.saol');
    assert.equal((await renderOnPage(page)).state, 'done');
    await page.click('#live');
    await page.waitForFunction(() => window.orvanePage.live?.started || window.orvanePage.live?.failed);
    assert.equal(await page.evaluate(() => window.orvanePage.live.failed), undefined);
    await page.click('#live');
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
    await page.close();
  }
});
