// Renders in a Web Worker, so that the page stays responsive: the performance writes the WAV file (the
// command line's bytes), and the worker reports the time rendered between slices.
import create from 'orvane-wasm';
import { load, renderInTurns } from './orvane.js';

const ready = load(create, { locateFile: (f) => new URL(`./wasm/${f}`, import.meta.url).href });

// A Stop while a render runs ends it where it is, keeping what it rendered.
let stop = false;

self.onmessage = async ({ data }) => {
  if (data.stop) { stop = true; return; }
  const r = await ready;
  let last = 0;
  stop = false;
  const res = await renderInTurns(r, {
    ...data,
    stopped: () => stop,
    onProgress(time) {
      const now = performance.now();
      if (now - last > 50) { last = now; self.postMessage({ progress: { time } }); }
    },
  });
  self.postMessage({ done: res }, res.wav ? [res.wav.buffer] : []);
};
