// Live: the performance runs inside the audio thread, period by period, as the device asks for sound;
// the page sends MIDI channel messages, which start and stop notes in the next period, as -midiin does.
import create from 'orvane-wasm';
import { load } from './orvane.js';

// Some audio threads have no performance clock; the run's progress clock reads one.
if (typeof globalThis.performance === 'undefined') globalThis.performance = { now: () => Date.now() };

class LiveProcessor extends AudioWorkletProcessor {
  constructor(options) {
    super();
    const { module, orchestra, seed } = options.processorOptions;
    this.ring = null;      // per channel, frames rendered and not yet played
    this.head = 0;
    this.count = 0;
    this.peak = 0;
    this.quanta = 0;
    this.ended = false;
    this.pending = [];
    this.port.onmessage = ({ data }) => {
      if (this.r) this.take(data); else this.pending.push(data);
    };
    load(create, {
      locateFile: (f) => f,   // never fetched: the module comes compiled
      instantiateWasm(imports, receive) {
        WebAssembly.instantiate(module, imports).then((inst) => receive(inst, module));
        return {};
      },
    }).then((r) => {
      const status = r.liveStart(orchestra, {
        env: seed ? { ORVANE_SEED: String(seed) } : {},
        onLine: (text, err) => this.port.postMessage({ line: { text, err } }),
        onDiagnostic: (d) => this.port.postMessage({ diagnostic: d }),
      });
      if (status !== 0) {
        this.ended = true;
        this.port.postMessage({ ended: status });
        return;
      }
      this.r = r;
      this.channels = r.liveChannels;
      this.port.postMessage({ started: { rate: r.liveRate, channels: r.liveChannels, period: r.livePeriodFrames } });
      for (const m of this.pending.splice(0)) this.take(m);
    }).catch((e) => {
      this.ended = true;
      this.port.postMessage({ failed: String(e && e.stack || e) });
    });
  }

  take(m) {
    if (m.midi) this.r.liveMidi(m.midi[0], m.midi[1] ?? 0, m.midi[2] ?? 0);
    if (m.end) this.r.liveEnd();
  }

  // Renders whole periods into a ring per channel until it holds a quantum, then plays a quantum.
  fill(n) {
    const c = this.channels;
    while (this.count < n && !this.ended) {
      const frames = this.r.livePeriod();
      const f = frames.length / c;
      const more = f === this.r.livePeriodFrames;
      if (!this.ring || this.ring[0].length < this.count + f + n) this.grow(this.count + f + n);
      const size = this.ring[0].length;
      for (let i = 0; i < f; i++) {
        const at = (this.head + this.count + i) % size;
        for (let ch = 0; ch < c; ch++) this.ring[ch][at] = frames[i * c + ch];
      }
      this.count += f;
      if (!more) {
        // A runtime error (or an end event) has ended it: what it rendered still plays out.
        this.ended = true;
        const error = this.r.liveError();
        this.r.liveClose();
        this.port.postMessage({ ended: error ? 2 : 0, error });
      }
    }
  }

  grow(frames) {
    const size = Math.max(1024, 2 * frames);
    const old = this.ring;
    this.ring = Array.from({ length: this.channels }, () => new Float32Array(size));
    if (old) {
      for (let ch = 0; ch < this.channels; ch++)
        for (let i = 0; i < this.count; i++) this.ring[ch][i] = old[ch][(this.head + i) % old[ch].length];
    }
    this.head = 0;
  }

  process(inputs, outputs) {
    const out = outputs[0];
    const n = out[0].length;
    if (!this.r) return !this.ended;
    this.fill(n);
    const take = Math.min(n, this.count);
    for (let ch = 0; ch < out.length; ch++) {
      const src = this.ring[Math.min(ch, this.channels - 1)];
      const size = src.length;
      for (let i = 0; i < take; i++) {
        const v = src[(this.head + i) % size];
        out[ch][i] = v;
        const a = Math.abs(v);
        if (a > this.peak) this.peak = a;
      }
    }
    this.head = (this.head + take) % this.ring[0].length;
    this.count -= take;
    // The level a few times a second, for the page's meter (and the tests).
    if (++this.quanta >= 32) {
      this.port.postMessage({ level: this.peak });
      this.quanta = 0;
      this.peak = 0;
    }
    return !(this.ended && this.count === 0);
  }
}

registerProcessor('orvane-live', LiveProcessor);
