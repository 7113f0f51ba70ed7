// The JavaScript module over the library, in Node: a performance of the C API rendered into floats is
// the sound of the program's own run (its WAV file's samples, to the 16-bit step), from a score or a
// MIDI file; a performance without a score plays the MIDI it is sent until it is ended.
import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { root } from './harness.mjs';
import create from '../../build-web/wasm/orvane.mjs';
import { load, render } from '../src/orvane.js';

const wasm = path.join(root, 'build-web', 'wasm', 'orvane.wasm');
const example = (f) => fs.readFileSync(path.join(root, 'examples', f), 'utf8');
let lib;

before(async () => {
  lib = await load(create, { wasmBinary: fs.readFileSync(wasm) });
});

function samples16(wav) {
  const b = Buffer.from(wav);
  for (let at = 12; at + 8 <= b.length;) {
    const size = b.readUInt32LE(at + 4);
    if (b.toString('latin1', at, at + 4) === 'data') {
      return Int16Array.from({ length: size / 2 }, (_, i) => b.readInt16LE(at + 8 + 2 * i));
    }
    at += 8 + size + (size & 1);
  }
  return null;
}

function renderAll(frames = 4096) {
  const parts = [];
  for (;;) {
    const f = lib.liveRender(frames);
    parts.push(f);
    if (f.length < frames * lib.liveChannels) break;
  }
  const all = new Float32Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) { all.set(p, at); at += p.length; }
  return all;
}

function assertSameSound(floats, ints, what) {
  assert.equal(floats.length, ints.length, `${what}: length`);
  for (let i = 0; i < ints.length; i++) {
    const d = Math.abs(floats[i] * 32768 - ints[i]);
    assert.ok(d <= 1, `${what}: sample ${i}: ${floats[i]} against ${ints[i]}`);
  }
}

test('a performance from a score or a MIDI file renders the sound of the program\'s run', () => {
  const env = { ORVANE_SEED: 5 };
  for (const name of ['sine', 'textures']) {
    const orchestra = example(`${name}.saol`);
    const score = example(`${name}.sasl`);
    const file = render(lib, { orchestra, score, env });
    assert.equal(file.status, 0);
    assert.equal(lib.liveStart(orchestra, { score, env }), 0);
    assertSameSound(renderAll(), samples16(file.wav), name);
    lib.liveClose();
  }
  const midi = Buffer.from([0x4d, 0x54, 0x68, 0x64, 0, 0, 0, 6, 0, 0, 0, 1, 0, 96, 0x4d, 0x54, 0x72, 0x6b, 0, 0, 0, 12,
    0x00, 0x90, 64, 90, 0x60, 0x80, 64, 0, 0x00, 0xff, 0x2f, 0x00]);
  const orchestra = example('keys.saol');
  const file = render(lib, { orchestra, midi });
  assert.equal(file.status, 0);
  assert.equal(lib.liveStart(orchestra, { midi }), 0);
  const floats = renderAll(1000);
  assert.ok(floats.some((v) => v !== 0));
  assertSameSound(floats, samples16(file.wav), 'keys with a MIDI file');
  lib.liveClose();
});

test('a performance without a score plays the MIDI it is sent, until it is ended', () => {
  assert.equal(lib.liveStart(example('keys.saol')), 0);
  const period = lib.livePeriodFrames * lib.liveChannels;
  assert.ok(lib.liveRender(4800).every((v) => v === 0));
  assert.equal(lib.liveMidi(0x90, 69, 127), 0);
  const note = lib.liveRender(4800);
  assert.equal(note.length, 4800 * 2);
  assert.ok(Math.max(...note.map(Math.abs)) > 0.1);
  lib.liveEnd();
  assert.ok(lib.liveRender(4800).length <= period);
  assert.equal(lib.liveRender(4800).length, 0);
  assert.equal(lib.liveError(), '');
  lib.liveClose();
});

test('an orchestra with an error does not perform, and its diagnostic has its line', () => {
  const diagnostics = [];
  const status = lib.liveStart('global { srate 8000; }\ninstr a() {\n  output(y);\n}\n', { onDiagnostic: (d) => diagnostics.push(d) });
  assert.equal(status, 1);
  assert.deepEqual(diagnostics.filter((d) => d.severity !== 'warning'), [{ line: 3, text: "Unknown symbol 'y'.", severity: 'error' }]);
  lib.liveClose();
});
