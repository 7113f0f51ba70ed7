// The share link: orchestra and score, deflated and in base64url, in the URL's fragment, so that the
// piece travels in the link itself and never reaches a server.
async function pipe(bytes, stream) {
  const out = new Response(new Blob([bytes]).stream().pipeThrough(stream));
  return new Uint8Array(await out.arrayBuffer());
}

function toBase64url(bytes) {
  let s = '';
  for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(s).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

function fromBase64url(text) {
  const s = atob(text.replace(/-/g, '+').replace(/_/g, '/'));
  return Uint8Array.from(s, (c) => c.charCodeAt(0));
}

export async function encodePiece(orchestra, score) {
  const json = new TextEncoder().encode(JSON.stringify({ o: orchestra, s: score }));
  return 'piece=' + toBase64url(await pipe(json, new CompressionStream('deflate-raw')));
}

// The piece of a fragment, or null when it holds none (or one that does not decode).
export async function decodePiece(fragment) {
  const m = /(?:^#?|&)piece=([A-Za-z0-9_-]+)/.exec(fragment);
  if (!m) return null;
  try {
    const json = await pipe(fromBase64url(m[1]), new DecompressionStream('deflate-raw'));
    const p = JSON.parse(new TextDecoder().decode(json));
    return { orchestra: String(p.o ?? ''), score: String(p.s ?? '') };
  } catch {
    return null;
  }
}
