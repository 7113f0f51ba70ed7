// The rendered sound on screen: the waveform of each channel and a spectrogram of their mix over the
// visible stretch of time, with a zoom and a play cursor.

// The samples of a WAV file as floats per channel (PCM 8/16/24/32 bits and 32-bit float).
export function readWav(bytes) {
  const v = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const tag = (at) => String.fromCharCode(...bytes.subarray(at, at + 4));
  if (bytes.length < 12 || tag(0) !== 'RIFF' || tag(8) !== 'WAVE') return null;
  let fmt = null;
  for (let at = 12; at + 8 <= bytes.length;) {
    const id = tag(at);
    const size = v.getUint32(at + 4, true);
    const body = at + 8;
    if (id === 'fmt ') {
      fmt = { code: v.getUint16(body, true), channels: v.getUint16(body + 2, true),
        rate: v.getUint32(body + 4, true), bits: v.getUint16(body + 14, true) };
    } else if (id === 'data' && fmt) {
      const width = fmt.bits / 8;
      const n = Math.floor(Math.min(size, bytes.length - body) / (width * fmt.channels));
      const ch = Array.from({ length: fmt.channels }, () => new Float32Array(n));
      for (let i = 0; i < n; i++) {
        for (let c = 0; c < fmt.channels; c++) {
          const p = body + (i * fmt.channels + c) * width;
          let x;
          if (fmt.code === 3) x = v.getFloat32(p, true);
          else if (width === 2) x = v.getInt16(p, true) / 32768;
          else if (width === 3) x = ((v.getUint8(p + 2) << 24 | v.getUint8(p + 1) << 16 | v.getUint8(p) << 8) >> 8) / 8388608;
          else if (width === 4) x = v.getInt32(p, true) / 2147483648;
          else x = (v.getUint8(p) - 128) / 128;
          ch[c][i] = x;
        }
      }
      return { rate: fmt.rate, channels: ch, frames: n };
    }
    at = body + size + (size & 1);
  }
  return null;
}

function fft(re, im) {
  const n = re.length;
  for (let i = 1, j = 0; i < n; i++) {
    let bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) { [re[i], re[j]] = [re[j], re[i]]; [im[i], im[j]] = [im[j], im[i]]; }
  }
  for (let len = 2; len <= n; len <<= 1) {
    const a = -2 * Math.PI / len;
    for (let i = 0; i < n; i += len) {
      for (let k = 0; k < len / 2; k++) {
        const c = Math.cos(a * k), s = Math.sin(a * k);
        const xr = re[i + k + len / 2] * c - im[i + k + len / 2] * s;
        const xi = re[i + k + len / 2] * s + im[i + k + len / 2] * c;
        re[i + k + len / 2] = re[i + k] - xr; im[i + k + len / 2] = im[i + k] - xi;
        re[i + k] += xr; im[i + k] += xi;
      }
    }
  }
}

export class SoundView {
  constructor(wave, spectrum) {
    this.wave = wave;
    this.spectrum = spectrum;
    this.sound = null;
    this.from = 0;   // the visible frames
    this.to = 0;
    this.cursor = -1;
    wave.addEventListener('wheel', (e) => {
      if (!this.sound) return;
      e.preventDefault();
      const r = wave.getBoundingClientRect();
      this.zoom(e.deltaY < 0 ? 0.8 : 1.25, (e.clientX - r.left) / r.width);
    }, { passive: false });
  }

  show(sound) {
    this.sound = sound;
    this.from = 0;
    this.to = sound ? sound.frames : 0;
    this.draw();
  }

  // Zooms by `factor` around the point `at` (0..1 of the width).
  zoom(factor, at = 0.5) {
    if (!this.sound) return;
    const span = this.to - this.from;
    const centre = this.from + span * at;
    const next = Math.min(this.sound.frames, Math.max(64, span * factor));
    this.from = Math.max(0, Math.round(centre - next * at));
    this.to = Math.min(this.sound.frames, Math.round(this.from + next));
    this.draw();
  }

  reset() { if (this.sound) { this.from = 0; this.to = this.sound.frames; this.draw(); } }

  setCursor(frame) { this.cursor = frame; this.drawWave(); }

  draw() { this.drawWave(); this.drawSpectrum(); }

  drawWave() {
    const g = this.wave.getContext('2d');
    const { width: w, height: h } = this.wave;
    g.fillStyle = '#10141a';
    g.fillRect(0, 0, w, h);
    if (!this.sound) return;
    const chs = this.sound.channels;
    const lane = h / chs.length;
    const span = this.to - this.from;
    g.fillStyle = '#5ec4ff';
    chs.forEach((data, c) => {
      const mid = lane * c + lane / 2;
      for (let x = 0; x < w; x++) {
        const a = this.from + Math.floor(span * x / w);
        const b = Math.max(a + 1, this.from + Math.floor(span * (x + 1) / w));
        let lo = 1, hi = -1;
        for (let i = a; i < b && i < data.length; i++) { if (data[i] < lo) lo = data[i]; if (data[i] > hi) hi = data[i]; }
        if (hi < lo) continue;
        g.fillRect(x, mid - hi * lane / 2, 1, Math.max(1, (hi - lo) * lane / 2));
      }
    });
    if (this.cursor >= this.from && this.cursor <= this.to) {
      g.fillStyle = '#ffcf4a';
      g.fillRect(Math.round((this.cursor - this.from) / span * w), 0, 2, h);
    }
  }

  drawSpectrum() {
    const g = this.spectrum.getContext('2d');
    const { width: w, height: h } = this.spectrum;
    g.fillStyle = '#000';
    g.fillRect(0, 0, w, h);
    if (!this.sound) return;
    const n = 1024;
    const chs = this.sound.channels;
    const img = g.createImageData(w, h);
    const re = new Float64Array(n), im = new Float64Array(n);
    const span = this.to - this.from;
    for (let x = 0; x < w; x++) {
      const centre = this.from + Math.floor(span * (x + 0.5) / w);
      for (let i = 0; i < n; i++) {
        const at = centre - n / 2 + i;
        let s = 0;
        if (at >= 0 && at < this.sound.frames) for (const d of chs) s += d[at];
        re[i] = s / chs.length * (0.5 - 0.5 * Math.cos(2 * Math.PI * i / n));
        im[i] = 0;
      }
      fft(re, im);
      for (let y = 0; y < h; y++) {
        const bin = Math.floor((h - 1 - y) / h * (n / 2));
        const db = 10 * Math.log10(re[bin] * re[bin] + im[bin] * im[bin] + 1e-12);
        const t = Math.max(0, Math.min(1, (db + 60) / 80));
        const p = (y * w + x) * 4;
        img.data[p] = 255 * Math.min(1, t * 1.8);
        img.data[p + 1] = 255 * Math.max(0, t * 1.6 - 0.6);
        img.data[p + 2] = 255 * Math.max(0, 0.6 - Math.abs(t - 0.35)) ;
        img.data[p + 3] = 255;
      }
    }
    g.putImageData(img, 0, 0);
  }
}
