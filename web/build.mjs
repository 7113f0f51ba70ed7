// Builds the page into build-web/site: the scripts bundled (CodeMirror with them), the module of the
// WebAssembly build, the project's examples and an index of them.
import { build } from 'esbuild';
import fs from 'node:fs';
import path from 'node:path';

const root = path.resolve(path.dirname(new URL(import.meta.url).pathname), '..');
const out = path.join(root, 'build-web', 'site');
const wasm = path.join(root, 'build-web', 'wasm');

fs.rmSync(out, { recursive: true, force: true });
fs.mkdirSync(path.join(out, 'wasm'), { recursive: true });
fs.mkdirSync(path.join(out, 'examples'), { recursive: true });

await build({
  entryPoints: ['main.js', 'render-worker.js', 'live-worklet.js'].map((f) => path.join(root, 'web', 'src', f)),
  outdir: out,
  bundle: true,
  format: 'esm',
  minify: true,
  target: ['chrome110', 'firefox115'],
  // The renderer's module goes into the worker and the worklet; its .wasm file stays beside them.
  alias: { 'orvane-wasm': path.join(wasm, 'orvane.mjs') },
  logLevel: 'warning',
});

for (const f of ['index.html', 'style.css']) fs.copyFileSync(path.join(root, 'web', f), path.join(out, f));
for (const f of ['orvane.wasm']) fs.copyFileSync(path.join(wasm, f), path.join(out, 'wasm', f));

// Each orchestra with the score of its name, when there is one; the first is the one the page opens.
const exdir = path.join(root, 'examples');
const files = fs.readdirSync(exdir).sort();
const first = 'sine.saol';
const list = files.filter((f) => f.endsWith('.saol'))
  .sort((a, b) => (a === first ? -1 : b === first ? 1 : a.localeCompare(b)))
  .map((orc) => {
    const name = orc.slice(0, -5);
    const sco = files.includes(`${name}.sasl`) ? `${name}.sasl` : '';
    return { name, orchestra: orc, score: sco };
  });
for (const f of files.filter((f) => /\.(saol|sasl|mid)$/.test(f))) fs.copyFileSync(path.join(exdir, f), path.join(out, 'examples', f));
fs.writeFileSync(path.join(out, 'examples', 'index.json'), JSON.stringify(list, null, 1));
