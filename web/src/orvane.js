// The renderer's module, wrapped: a run is the orvane program's run on files in the module's memory,
// cut into calls so that a caller can report progress, feed events and take each period's sound.
// Works in a page, a Web Worker, an AudioWorklet (given the compiled module) and in Node.

const dir = '/run';

// Loads the module. `options` go to the module's factory (locateFile, wasmBinary, instantiateWasm).
// `onLine(text, toStderr)` gets every line the program prints.
export async function load(createModule, options = {}, onLine = () => {}) {
  const m = await createModule({
    ...options,
    print: (t) => m_line(t, false),
    printErr: (t) => m_line(t, true),
  });
  let sink = onLine;
  function m_line(t, err) { sink(t, err); }
  return new Renderer(m, (f) => { sink = f; });
}

class Renderer {
  constructor(m, setSink) {
    this.m = m;
    this.setSink = setSink;
    m.FS.mkdir(dir);
  }

  // Where a file given to a run lives.
  path(name) { return `${dir}/${name}`; }

  writeFile(name, data) { this.m.FS.writeFile(this.path(name), data); }

  readFile(name) {
    try { return this.m.FS.readFile(this.path(name)); } catch { return null; }
  }

  removeFile(name) {
    try { this.m.FS.unlink(this.path(name)); } catch { /* not there */ }
  }

  // Starts a run with the program's arguments (file names relative to the run's folder). Returns the
  // exit status so far (0: running).
  // env: the program's environment variables for this run (ORVANE_SEED, ORVANE_EVAL).
  start(args, { live = false, onLine, env = {} } = {}) {
    if (onLine) this.setSink(onLine);
    const m = this.m;
    for (const k of ['ORVANE_SEED', 'ORVANE_EVAL']) {
      m.ccall('ow_setenv', null, ['string', 'string'], [k, k in env ? String(env[k]) : null]);
    }
    const argv = ['orvane', ...args];
    const ptrs = argv.map((a) => {
      const n = m.lengthBytesUTF8(a) + 1;
      const p = m._malloc(n);
      m.stringToUTF8(a, p, n);
      return p;
    });
    const table = m._malloc(4 * ptrs.length);
    ptrs.forEach((p, i) => { m.HEAP32[(table >> 2) + i] = p; });
    m.FS.chdir(dir);
    const status = m._ow_start(ptrs.length, table, live ? 1 : 0);
    ptrs.forEach((p) => m._free(p));
    m._free(table);
    return status;
  }

  // Runs up to `periods` periods: 1 while the piece goes on, 0 at its end, -status after a fatal end.
  run(periods) { return this.m._ow_run(periods); }
  finish() { return this.m._ow_finish(); }
  close() { this.m._ow_close(); }

  get time() { return this.m._ow_time(); }
  get length() { return this.m._ow_length(); }
  get sampleRate() { return this.m._ow_rate(); }
  get channels() { return this.m._ow_channels(); }
  get periodFrames() { return this.m._ow_period_frames(); }

  // The last period's frames, interleaved, as a view of the module's memory (valid until the next call).
  period() {
    const n = this.periodFrames * this.channels;
    const p = this.m._ow_period();
    return new Float32Array(this.m.HEAPF32.buffer, p, n);
  }

  midi(status, d1, d2) { return this.m._ow_midi(status, d1, d2); }
  end() { this.m._ow_end(); }
}

// A whole render: the orchestra and the score (or a MIDI file, or a bitstream) as the program's files,
// the WAV it writes. onProgress(seconds, length) between slices; length 0 when the events do not tell it.
export function render(r, { orchestra, score, midi, bitstream, options = [], env, onLine, onProgress, slice = 64 }) {
  const lines = [];
  const line = (text, err) => { lines.push({ text, err }); if (onLine) onLine(text, err); };
  for (const f of ['in.saol', 'in.sasl', 'in.mid', 'in.mp4', 'out.wav']) r.removeFile(f);
  const args = [];
  if (bitstream) { r.writeFile('in.mp4', bitstream); args.push('-bit', 'in.mp4'); }
  if (orchestra !== undefined && !bitstream) { r.writeFile('in.saol', orchestra); args.push('-orc', 'in.saol'); }
  if (score) { r.writeFile('in.sasl', score); args.push('-sco', 'in.sasl'); }
  if (midi) { r.writeFile('in.mid', midi); args.push('-midi', 'in.mid'); }
  args.push(...options, '-out', 'out.wav');
  let status = r.start(args, { onLine: line, env });
  if (status === 0) {
    let s;
    while ((s = r.run(slice)) === 1) if (onProgress) onProgress(r.time, r.length);
    status = s < 0 ? -s : r.finish();
  }
  const wav = r.readFile('out.wav');
  r.close();
  return { status, wav, lines };
}
