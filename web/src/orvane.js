// The library's WebAssembly module, wrapped for JavaScript.
//
// render(): a performance of the C API that writes its WAV file as the orvane program's -out does (the
// same bytes) into the module's memory, from the orchestra and the score, a MIDI file or a bitstream,
// cut into slices so that the caller can report progress between them. Live: a performance without a
// score, rendered one control period at a time and fed MIDI channel messages. Both report the program's messages line by line and the
// compiler's diagnostics as records ({ line, text, severity }).
// Works in a page, a Web Worker and an AudioWorklet (given the compiled module).

const dir = '/run';

// Loads the module. `options` go to the module's factory (locateFile, wasmBinary, instantiateWasm).
export async function load(createModule, options = {}) {
  const hooks = { text: () => {}, diagnostic: () => {} };
  const m = await createModule({
    ...options,
    onText: (t, err) => hooks.text(t, err),
    onDiagnostic: (line, text, severity) => hooks.diagnostic({ line, text, severity }),
  });
  m.FS.mkdir(dir);
  return new Library(m, hooks);
}

// Gathers text that comes in pieces into whole lines, each with the stream it went to.
function lineCollector(onLine) {
  const partial = { false: '', true: '' };
  return {
    text(t, err) {
      const parts = (partial[err] + t).split('\n');
      partial[err] = parts.pop();
      for (const p of parts) onLine(p.replace(/\r/g, ''), err);
    },
    flush() {
      for (const err of [false, true]) if (partial[err]) { onLine(partial[err], err); partial[err] = ''; }
    },
  };
}

class Library {
  constructor(m, hooks) {
    this.m = m;
    this.hooks = hooks;
  }

  path(name) { return `${dir}/${name}`; }
  writeFile(name, data) { this.m.FS.writeFile(this.path(name), data); }
  readFile(name) {
    try { return this.m.FS.readFile(this.path(name)); } catch { return null; }
  }
  removeFile(name) {
    try { this.m.FS.unlink(this.path(name)); } catch { /* not there */ }
  }

  // The program's environment for the next run: ORVANE_SEED, ORVANE_EVAL (others are left alone).
  setEnv(env = {}) {
    for (const k of ['ORVANE_SEED', 'ORVANE_EVAL']) {
      this.m.ccall('ow_setenv', null, ['string', 'string'], [k, k in env ? String(env[k]) : null]);
    }
  }

  listen(onLine, onDiagnostic) {
    const lines = lineCollector(onLine || (() => {}));
    this.hooks.text = lines.text;
    this.hooks.diagnostic = onDiagnostic || (() => {});
    return lines;
  }

  // A render into the file `out` (names relative to the run's folder): of the orchestra's text on a
  // score's text or a MIDI file (`midi`, its name), or of a bitstream (its name). Returns the exit
  // status so far (0: running).
  start({ orchestra = '', score = '', midi = null, bitstream = null, out }) {
    this.m.FS.chdir(dir);
    const kind = midi ? 3 : 1;
    return this.m.ccall('ow_start', 'number', ['string', 'number', 'string', 'string', 'string'],
      [orchestra, kind, midi ? this.path(midi) : score, bitstream ? this.path(bitstream) : null, this.path(out)]);
  }

  // Up to `periods` periods: 1 while the piece goes on, 0 at its end, -status after a fatal end.
  run(periods) { return this.m._ow_run(periods); }
  finish() { return this.m._ow_finish(); }
  close() { this.m._ow_close(); }
  get time() { return this.m._ow_time(); }

  // A performance of the C API: from a SASL score's text, a MIDI file's bytes, or nothing (it then plays
  // until liveEnd, taking MIDI). Returns an orvane_status, 0 when it plays.
  liveStart(orchestra, { score, midi, env, onLine, onDiagnostic } = {}) {
    this.setEnv(env);
    this.liveLines = this.listen(onLine, onDiagnostic);
    let kind = 0;
    let arg = null;
    if (midi) { this.writeFile('live.mid', midi); kind = 3; arg = this.path('live.mid'); }
    else if (score !== undefined) { kind = 1; arg = score; }
    const status = this.m.ccall('ow_live_start', 'number', ['string', 'number', 'string'], [orchestra, kind, arg]);
    this.liveLines.flush();
    return status;
  }

  // Up to `frames` frames, interleaved, in a Float32Array of their own: fewer once the piece has ended.
  liveRender(frames) {
    const c = this.liveChannels;
    const p = this.m._malloc(4 * frames * c);
    try {
      const n = this.m._ow_live_render(p, frames);
      return new Float32Array(this.m.HEAPF32.buffer, p, n * c).slice();
    } finally {
      this.m._free(p);
    }
  }

  get liveRate() { return this.m._ow_live_rate(); }
  get liveChannels() { return this.m._ow_live_channels(); }
  get livePeriodFrames() { return this.m._ow_live_period_frames(); }

  // One period, interleaved, as a view of the module's memory (valid until the next call); shorter, or
  // empty, once the performance has ended.
  livePeriod() {
    const frames = this.m._ow_live_period();
    return new Float32Array(this.m.HEAPF32.buffer, this.m._ow_live_buffer(), frames * this.liveChannels);
  }

  liveError() { return this.m.UTF8ToString(this.m._ow_live_error()); }
  liveMidi(status, d1 = 0, d2 = 0) { return this.m._ow_live_midi(status, d1, d2); }
  liveEnd() { this.m._ow_live_end(); }
  liveClose() { this.liveLines?.flush(); this.m._ow_live_close(); }
}

function startRender(r, { orchestra, score, midi, bitstream, env, onLine }) {
  const result = { status: 0, wav: null, lines: [], diagnostics: [], stopped: false };
  const collect = r.listen((text, err) => { result.lines.push({ text, err }); if (onLine) onLine(text, err); },
    (d) => result.diagnostics.push(d));
  for (const f of ['in.mid', 'in.mp4', 'out.wav']) r.removeFile(f);
  const job = { orchestra, score, out: 'out.wav' };
  if (bitstream) { r.writeFile('in.mp4', bitstream); job.bitstream = 'in.mp4'; }
  if (midi) { r.writeFile('in.mid', midi); job.midi = 'in.mid'; }
  r.setEnv(env);
  result.status = r.start(job);
  return { result, collect };
}

function endRender(r, { result, collect }, last) {
  if (result.status === 0) result.status = last < 0 ? -last : r.finish();
  collect.flush();
  result.wav = r.readFile('out.wav');
  r.close();
  return result;
}

// A whole render, as `orvane -orc ... -sco ... -out x.wav` makes it. onProgress(seconds) between slices.
// Returns the exit status, the WAV file (what was rendered before a fatal end, too), the printed lines
// and the diagnostics.
export function render(r, { onProgress, slice = 64, ...job }) {
  const run = startRender(r, job);
  let s = 0;
  if (run.result.status === 0) while ((s = r.run(slice)) === 1) if (onProgress) onProgress(r.time);
  return endRender(r, run, s);
}

// The same, giving the event loop a turn between slices, so that `stopped()` can become true: the run
// then ends there, and its file keeps what was rendered (stopped: true in the result).
export async function renderInTurns(r, { onProgress, stopped = () => false, slice = 64, ...job }) {
  const run = startRender(r, job);
  const turn = () => new Promise((resolve) => {
    const c = new MessageChannel();
    c.port1.onmessage = () => { c.port1.close(); resolve(); };
    c.port2.postMessage(0);
  });
  let s = 0;
  if (run.result.status === 0) {
    while ((s = r.run(slice)) === 1) {
      if (onProgress) onProgress(r.time);
      await turn();
      if (stopped()) { run.result.stopped = true; s = 0; break; }
    }
  }
  return endRender(r, run, s);
}
