// The package's own modules, timed as bench/wasm_bench.cpp times the bench program: the same
// cases at 4096², buffers made through the module's services before timing, the export called
// alone through the module's raw Emscripten interface (m.wasm), no copies in or out. A check that
// the bench program's figures are what a page or a Node service gets from matte-simd.wasm and
// matte-baseline.wasm (linked with the module's own settings, not the test build's).
//   node bench/wasm_module_bench.mjs PACKAGE_DIR [--simd=false] [--min_time=S] [--filter=TEXT]
// One JSON line per case on standard output, as the bench program prints them.
import { pathToFileURL } from "node:url";
import path from "node:path";

const args = process.argv.slice(2);
if (args.length < 1) {
  console.error("usage: node bench/wasm_module_bench.mjs PACKAGE_DIR [--simd=false] " +
                "[--min_time=S] [--filter=TEXT]");
  process.exit(2);
}
const option = (name, fallback) => {
  const found = args.find((a) => a.startsWith(`--${name}=`));
  return found === undefined ? fallback : found.slice(name.length + 3);
};
const simd = option("simd", "true") !== "false";
const minTime = Number(option("min_time", "0.2"));
const filter = option("filter", "");

const { init } = await import(pathToFileURL(path.resolve(args[0], "matte.js")).href);
const m = await init({ simd });
const w = m.wasm;
const SIDE = 4096;
const LOCK_READWRITE = 3, OP_MULTIPLY = 3, BLUR_PLAIN = 2;

// xorshift64*, the bench programs' fill, eight bytes a step.
function fillSeeded(pointer, count, seed) {
  const mask64 = (1n << 64n) - 1n;
  let x = (0x9E3779B97F4A7C15n ^ (BigInt(seed) * 0xD1B54A32D192ED03n)) & mask64;
  const words = new BigUint64Array(w.HEAPU8.buffer, pointer, count / 8);
  for (let i = 0; i < words.length; ++i) {
    x ^= x >> 12n;
    x = (x ^ (x << 25n)) & mask64;
    x ^= x >> 27n;
    words[i] = (x * 0x2545F4914F6CDD1Dn) & mask64;
  }
}

const scratch = w._malloc(16);
function buffer(bits, seed) {
  if (!w._CreateBuffer(scratch, bits, SIDE, SIDE, 0, 0)) throw new Error("CreateBuffer failed");
  const handle = w.HEAP32[scratch >> 2];
  if (w._LockBuffer(handle, LOCK_READWRITE, scratch + 4))
    fillSeeded(w.HEAP32[(scratch + 4) >> 2] >>> 0, SIDE * SIDE * (bits / 8), seed);
  w._UnlockBuffer(handle);
  return handle;
}
const mask = (seed) => buffer(8, seed);
const image = (seed) => buffer(24, seed);

const palette = w._malloc(768);
{
  // The bench programs' palette: the fill of seed 31 over 768 bytes.
  const block = w._malloc(768);
  fillSeeded(block, 768, 31);
  w.HEAPU8.copyWithin(palette, block, block + 768);
  w._free(block);
}

function blur(radius) {
  const source = mask(11);
  const slot = w._malloc(4);
  w.HEAP32[slot >> 2] = 0;
  return [() => w._MaskBlur(source, radius, BLUR_PLAIN, slot, 0), [source], () => {
    const result = w.HEAP32[slot >> 2];
    if (result) w._DestroyBuffer(result);
    w._free(slot);
  }];
}

// Each case: [the call, the buffers to destroy after it, anything else to release].
const cases = {
  "MaskOp/multiply": () => {
    const s = mask(11), d = mask(12);
    return [() => w._MaskOp(s, d, OP_MULTIPLY), [s, d]];
  },
  "MaskInvert": () => { const k = mask(11); return [() => w._MaskInvert(k), [k]]; },
  "MaskThresh": () => { const k = mask(11); return [() => w._MaskThresh(k, 128), [k]]; },
  "MaskAddEx/saturate": () => {
    const s = mask(11), d = mask(12);
    return [() => w._MaskAddEx(s, d, 3, 3, 1), [s, d]];
  },
  "MaskErosion/saturate": () => {
    const s = mask(11), d = mask(12);
    return [() => w._MaskErosion(s, d, 3, 3, 1), [s, d]];
  },
  "MaskBlur/r8": () => blur(8),
  "MaskBlur/r64": () => blur(64),
  "ApplyPalette": () => {
    const t = image(22), i = mask(23);
    return [() => w._ApplyPalette(t, palette, i), [t, i]];
  },
  "ApplyPaletteEx": () => {
    const t = image(22), i = mask(23);
    return [() => w._ApplyPaletteEx(t, palette, 3, 3, i), [t, i]];
  },
  "MergeImage": () => {
    const s = image(21), d = image(22), c = mask(23);
    return [() => w._MergeImage(s, d, c), [s, d, c]];
  },
  "MergeImageEx": () => {
    const s = image(21), d = image(22), sm = mask(23), dm = mask(24);
    return [() => w._MergeImageEx(sm, s, dm, d, 0, 0, -1, 1), [s, d, sm, dm]];
  },
};

const level = simd ? "simd128" : "baseline";
for (const [name, setup] of Object.entries(cases)) {
  if (filter && !name.includes(filter)) continue;
  const [call, handles, release] = setup();
  // Untimed calls first, as in the bench program (pages touched, the optimising tier compiled).
  const warm = performance.now();
  for (let i = 0; i < 2 || performance.now() - warm < minTime * 500; ++i) {
    if (call() !== 1) throw new Error(`${name} failed`);
  }
  const start = performance.now();
  let calls = 0, elapsed = 0;
  do {
    call();
    ++calls;
    elapsed = performance.now() - start;
  } while (elapsed < minTime * 1000);
  console.log(JSON.stringify({ case: name, level, ms: Number((elapsed / calls).toFixed(4)),
                               calls }));
  for (const handle of handles) w._DestroyBuffer(handle);
  if (release) release();
}
if (w._MemLiveBufferCount() !== 0) {
  console.error("wasm_module_bench.mjs: buffers left alive");
  process.exit(1);
}
