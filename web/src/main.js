// The playground page: two editors, Render in a worker, the result heard and seen, Live in the audio
// thread, and a link that carries the piece.
import { EditorView, basicSetup } from 'codemirror';
import { setDiagnostics, lintGutter } from '@codemirror/lint';
import { saol, sasl } from './saol-lang.js';
import { SoundView, readWav } from './view.js';
import { encodePiece, decodePiece } from './share.js';

const $ = (id) => document.getElementById(id);
const page = {
  state: 'loading',   // loading, ready, rendering, done, failed
  wav: null,          // the last render's WAV file
  sound: null,
  lines: [],
  midi: null,         // a MIDI file or a bitstream opened in place of the score
  bitstream: null,
  seed: null,         // the noise's seed (ORVANE_SEED); none: a new one each run, as on the command line
  live: null,
};
page.editors = {};
window.orvanePage = page;

function setState(state, text) {
  page.state = state;
  $('status').dataset.state = state;
  $('status').textContent = text;
}

const orchestra = new EditorView({ parent: $('orchestra'), extensions: [basicSetup, saol, lintGutter()] });
const score = new EditorView({ parent: $('score'), extensions: [basicSetup, sasl] });
page.editors.orchestra = orchestra;
page.editors.score = score;
const text = (v) => v.state.doc.toString();
const setText = (v, t) => v.dispatch({ changes: { from: 0, to: v.state.doc.length, insert: t } });

// ---- messages and diagnostics ----

// The printed lines under Messages; the compiler's diagnostics listed under the editors and marked at
// their lines; a runtime error, which has no line, listed after them.
function showMessages(lines, status, diagnostics = []) {
  $('messages').textContent = lines.map((l) => l.text).join('\n');
  const diags = diagnostics.map((d) => ({ line: d.line, text: d.text, warning: d.severity === 'warning' }));
  const list = $('diagnostics');
  list.replaceChildren(...diags.map((d) => {
    const li = document.createElement('li');
    li.className = d.warning ? 'warning' : 'error';
    li.dataset.line = d.line;
    li.textContent = d.line ? `Line ${d.line}: ${d.text}` : d.text;
    li.onclick = () => d.line && goToLine(d.line);
    return li;
  }));
  // A runtime error has no line: it is the last message of the run.
  if (status && !diags.some((d) => !d.warning)) {
    const last = [...lines].reverse().find((l) => l.text.trim() !== '' && !/^(Ch \d+:|Absolute PEAK)/.test(l.text));
    if (last) {
      const li = document.createElement('li');
      li.className = 'error runtime';
      li.textContent = last.text;
      list.append(li);
    }
  }
  const doc = orchestra.state.doc;
  orchestra.dispatch(setDiagnostics(orchestra.state, diags.filter((d) => d.line >= 1 && d.line <= doc.lines).map((d) => {
    const line = doc.line(d.line);
    return { from: line.from, to: line.to, severity: d.warning ? 'warning' : 'error', message: d.text };
  })));
}

function goToLine(n) {
  const line = orchestra.state.doc.line(Math.min(n, orchestra.state.doc.lines));
  orchestra.dispatch({ selection: { anchor: line.from }, scrollIntoView: true });
  orchestra.focus();
}

// ---- examples and files ----

// Everything the page may need later is fetched while it loads, so that it works offline from then on:
// the examples' texts, the live worklet's script and the compiled renderer.
let examples = [];
const exampleTexts = new Map();
async function loadExamples() {
  examples = await (await fetch('examples/index.json')).json();
  await Promise.all(examples.flatMap((e) => [e.orchestra, e.score]).filter(Boolean).map(async (f) => {
    exampleTexts.set(f, await (await fetch(`examples/${f}`)).text());
  }));
  const sel = $('examples');
  sel.replaceChildren(...examples.map((e, i) => new Option(e.name, i)));
  sel.onchange = () => pickExample(+sel.value);
}

async function pickExample(i) {
  const e = examples[i];
  setText(orchestra, exampleTexts.get(e.orchestra) ?? '');
  setText(score, exampleTexts.get(e.score) ?? '');
  page.midi = page.bitstream = null;
  $('orc-name').textContent = e.orchestra;
  $('sco-name').textContent = e.score || '(none)';
}

async function openFiles(files) {
  for (const f of files) {
    const name = f.name.toLowerCase();
    if (name.endsWith('.saol')) { setText(orchestra, await f.text()); $('orc-name').textContent = f.name; page.bitstream = null; }
    else if (name.endsWith('.sasl')) { setText(score, await f.text()); $('sco-name').textContent = f.name; page.midi = null; }
    else if (name.endsWith('.mid') || name.endsWith('.midi')) {
      page.midi = new Uint8Array(await f.arrayBuffer());
      $('sco-name').textContent = `${f.name} (MIDI file, in place of the score)`;
    } else if (name.endsWith('.mp4sa') || name.endsWith('.mp4')) {
      page.bitstream = new Uint8Array(await f.arrayBuffer());
      $('orc-name').textContent = `${f.name} (bitstream: orchestra and score from the file)`;
    }
  }
}

$('open').onchange = (e) => openFiles(e.target.files);
document.addEventListener('dragover', (e) => { e.preventDefault(); document.body.classList.add('dragging'); });
document.addEventListener('dragleave', () => document.body.classList.remove('dragging'));
document.addEventListener('drop', (e) => {
  e.preventDefault();
  document.body.classList.remove('dragging');
  openFiles(e.dataTransfer.files);
});

// ---- render ----

const view = new SoundView($('wave'), $('spectrum'));
const worker = new Worker('render-worker.js', { type: 'module' });
let renderStarted = 0;
let playAfterRender = false;

function render() {
  stopPlaying();
  // The audio device starts now, while the press lets it; the sound plays once it is rendered.
  playAfterRender = true;
  try { context().resume(); } catch { /* no audio here: the page still draws */ }
  setState('rendering', 'Rendering…');
  $('render').disabled = true;
  $('stop').disabled = false;
  // How long a piece lasts is not known before its end: the bar moves until then.
  $('progress').removeAttribute('value');
  renderStarted = performance.now();
  page.progress = 0;
  const job = { orchestra: text(orchestra), score: page.midi ? '' : text(score) };
  if (page.midi) job.midi = page.midi;
  if (page.bitstream) job.bitstream = page.bitstream;
  if (page.seed !== null) job.env = { ORVANE_SEED: String(page.seed) };
  worker.postMessage(job);
}

worker.onmessage = ({ data }) => {
  if (data.progress) {
    const { time } = data.progress;
    page.progress = time;
    $('status').textContent = `Rendering… ${time.toFixed(1)} s`;
    return;
  }
  const { status, wav, lines, diagnostics, stopped } = data.done;
  page.lines = lines;
  page.wav = wav;
  page.status = status;
  page.stopped = stopped;
  showMessages(lines, status, diagnostics);
  $('render').disabled = false;
  $('progress').value = 1;
  const link = $('download');
  if (link.href) URL.revokeObjectURL(link.href);
  if (wav && wav.length > 44) {
    link.href = URL.createObjectURL(new Blob([wav], { type: 'audio/wav' }));
    link.classList.remove('disabled');
    page.sound = readWav(wav);
  } else {
    link.removeAttribute('href');
    link.classList.add('disabled');
    page.sound = null;
  }
  view.show(page.sound);
  $('peaks').textContent = lines.filter((l) => /^Ch \d+:/.test(l.text)).map((l) => l.text).join('   ');
  $('play').disabled = !page.sound;
  const ms = Math.round(performance.now() - renderStarted);
  $('stop').disabled = !page.live;
  const how = stopped ? `Stopped: ${(page.sound ? page.sound.frames / page.sound.rate : 0).toFixed(1)} s rendered`
    : status ? `Ended with status ${status} (${ms} ms)` : `Rendered in ${ms} ms`;
  setState(status ? 'failed' : 'done', how);
  if (playAfterRender && page.sound && !page.live) play();
  playAfterRender = false;
};

// A worker that could not load the renderer (or died in it) leaves the page usable.
worker.onerror = (e) => {
  e.preventDefault?.();
  $('render').disabled = false;
  setState('failed', `The renderer could not run here: ${e.message || 'it failed to load'}`);
};

$('render').onclick = render;
document.addEventListener('keydown', (e) => {
  if ((e.ctrlKey || e.metaKey) && e.key === 'Enter') { e.preventDefault(); render(); }
});

// ---- play ----

let audio = null;
let playing = null;

function context(rate) {
  if (!audio || (rate && audio.sampleRate !== rate)) {
    if (audio) audio.close();
    audio = new AudioContext(rate ? { sampleRate: rate } : {});
  }
  return audio;
}

function play() {
  stopPlaying();
  const s = page.sound;
  if (!s) return;
  const ctx = context();
  const buf = ctx.createBuffer(s.channels.length, Math.max(1, s.frames), s.rate);
  s.channels.forEach((d, c) => buf.copyToChannel(d, c));
  const src = ctx.createBufferSource();
  src.buffer = buf;
  src.connect(ctx.destination);
  const start = ctx.currentTime;
  src.start();
  playing = src;
  $('stop').disabled = false;
  src.onended = () => { if (playing === src) stopPlaying(); };
  const tick = () => {
    if (playing !== src) return;
    view.setCursor(Math.round((ctx.currentTime - start) * s.rate));
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
}

function stopPlaying() {
  if (playing) { const p = playing; playing = null; try { p.stop(); } catch { /* ended */ } }
  view.setCursor(-1);
  $('stop').disabled = !page.live && page.state !== 'rendering';
}

$('play').onclick = play;
$('stop').onclick = () => {
  if (page.state === 'rendering') { playAfterRender = false; worker.postMessage({ stop: true }); }
  stopPlaying();
  stopLive();
};
$('zoom-in').onclick = () => view.zoom(0.5);
$('zoom-out').onclick = () => view.zoom(2);
$('zoom-all').onclick = () => view.reset();

// ---- live ----

let wasmModule = null;
let workletUrl = null;
async function loadLive() {
  const [code, module] = await Promise.all([
    fetch('live-worklet.js').then((r) => r.text()),
    WebAssembly.compileStreaming(fetch('wasm/orvane.wasm')),
  ]);
  workletUrl = URL.createObjectURL(new Blob([code], { type: 'text/javascript' }));
  wasmModule = module;
}

async function startLive(rateGuess) {
  stopPlaying();
  stopLive();
  const ctx = context(rateGuess);
  await ctx.audioWorklet.addModule(workletUrl);
  // Cleared before the node exists: its first message may already be the end of an orchestra that
  // did not compile.
  showMessages([], 0);
  const node = new AudioWorkletNode(ctx, 'orvane-live', {
    numberOfInputs: 0,
    outputChannelCount: [2],
    processorOptions: { module: wasmModule, orchestra: text(orchestra), seed: page.seed },
  });
  const live = { node, lines: [], diagnostics: [], level: 0, started: null, ended: null };
  page.live = live;
  node.port.onmessage = ({ data }) => {
    if (data.line) live.lines.push(data.line);
    if (data.diagnostic) live.diagnostics.push(data.diagnostic);
    if (data.level !== undefined) { live.level = Math.max(live.level, data.level); $('level').value = data.level; }
    if (data.failed) {
      live.failed = data.failed;
      $('live-status').textContent = `Live could not start: ${data.failed}`;
    }
    if (data.started) {
      live.started = data.started;
      // The device must run at the orchestra's rate: start again at it if the guess was wrong.
      if (data.started.rate !== ctx.sampleRate && !rateGuess) { startLive(data.started.rate); return; }
      $('live-status').textContent = `Live at ${data.started.rate} Hz: play the keys (A W S E D F T G Y H U J K), the keyboard on screen or a MIDI device.`;
    }
    if (data.ended !== undefined) {
      live.ended = data.ended;
      if (data.error) live.lines.push({ text: `Runtime error: ${data.error}`, err: false });
      showMessages(live.lines, data.ended, live.diagnostics);
      if (page.live === live) stopLive();
    }
  };
  node.onprocessorerror = () => { live.failed = 'the audio thread stopped'; $('live-status').textContent = 'Live stopped: the audio thread met an error.'; };
  node.connect(ctx.destination);
  $('live').textContent = 'Stop live';
  $('stop').disabled = false;
  await ctx.resume();
}

function stopLive() {
  const live = page.live;
  if (!live) return;
  page.live = null;
  live.node.port.postMessage({ end: true });
  live.node.disconnect();
  $('live').textContent = 'Live';
  $('live-status').textContent = '';
  $('level').value = 0;
}

function sendMidi(bytes) { if (page.live) page.live.node.port.postMessage({ midi: bytes }); }

$('live').onclick = () => (page.live ? stopLive() : startLive(orchestraRate()));

// The rate the orchestra asks for (32000 when it gives none), for the audio device.
function orchestraRate() {
  const m = /\bsrate\s+(\d+)\s*;/.exec(text(orchestra));
  return m ? +m[1] : 32000;
}

// The on-screen keyboard: two octaves from middle C.
const keyOf = new Map();
for (let n = 60; n < 84; n++) {
  const k = document.createElement('div');
  k.className = 'key' + ([1, 3, 6, 8, 10].includes(n % 12) ? ' black' : '');
  k.dataset.note = n;
  k.onpointerdown = (e) => { k.setPointerCapture(e.pointerId); noteOn(n); };
  k.onpointerup = k.onpointercancel = () => noteOff(n);
  keyOf.set(n, k);
  $('keyboard').append(k);
}

const held = new Set();
function noteOn(n) {
  if (held.has(n)) return;
  held.add(n);
  keyOf.get(n)?.classList.add('down');
  sendMidi([0x90, n, 100]);
}
function noteOff(n) {
  if (!held.delete(n)) return;
  keyOf.get(n)?.classList.remove('down');
  sendMidi([0x80, n, 0]);
}

// The computer keyboard, laid out like a piano's keys from middle C.
const computerKeys = 'awsedftgyhujk';
const inEditor = (e) => e.target.closest && e.target.closest('.cm-editor');
document.addEventListener('keydown', (e) => {
  if (!page.live || inEditor(e) || e.repeat || e.ctrlKey || e.metaKey || e.altKey) return;
  const i = computerKeys.indexOf(e.key.toLowerCase());
  if (i >= 0) { e.preventDefault(); noteOn(60 + i); }
});
document.addEventListener('keyup', (e) => {
  const i = computerKeys.indexOf(e.key.toLowerCase());
  if (i >= 0 && !inEditor(e)) noteOff(60 + i);
});

// MIDI devices: their channel messages go to the live run as they come.
if (navigator.requestMIDIAccess) {
  navigator.requestMIDIAccess().then((access) => {
    const hook = () => access.inputs.forEach((input) => {
      input.onmidimessage = (m) => { if (m.data[0] >= 0x80 && m.data[0] < 0xf0) sendMidi(Array.from(m.data)); };
    });
    hook();
    access.onstatechange = hook;
  }).catch(() => { /* no MIDI here */ });
}

// ---- share ----

$('share').onclick = async () => {
  const frag = await encodePiece(text(orchestra), text(score));
  history.replaceState(null, '', `#${frag}`);
  page.shareLink = location.href;
  try { await navigator.clipboard.writeText(location.href); $('status').textContent = 'Link copied'; }
  catch { $('status').textContent = 'The link is in the address bar'; }
};

// ---- start ----

(async () => {
  await Promise.all([loadExamples(), loadLive()]);
  const shared = await decodePiece(location.hash);
  if (shared) {
    setText(orchestra, shared.orchestra);
    setText(score, shared.score);
    $('orc-name').textContent = '(from the link)';
  } else {
    await pickExample(0);
  }
  $('render').disabled = false;
  $('live').disabled = false;
  setState('ready', 'Ready');
})();
