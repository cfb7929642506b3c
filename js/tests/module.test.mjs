// The JavaScript module under Node's test runner, for one build of the .wasm:
//     MATTE_JS_PACKAGE=build/wasm/js/package MATTE_JS_BUILD=simd node --test js/tests/
// Every function against a JavaScript model of its rule where that is a line (invert, threshold,
// op add, map, fill), and against the native Python module's bytes for the rest
// (wasm/js-fixtures, written by wasm/make_js_fixtures.py); the argument checks; the failures the
// services report; PGM/PPM files; and a heap that no call leaves anything in.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { describe, test } from "node:test";

const packageDir = process.env.MATTE_JS_PACKAGE;
const build = process.env.MATTE_JS_BUILD ?? "simd";
const { init } = await import(pathToFileURL(join(packageDir, "matte.js")).href);
const m = await init({ simd: build === "simd" });
const fixtures = join(fileURLToPath(new URL(".", import.meta.url)), "../../wasm/js-fixtures");

const mask = (width, height, f) =>
  ({ width, height, data: Uint8Array.from({ length: width * height }, (_, i) => f(i) & 255) });
const image = (width, height, f) =>
  ({ width, height, data: Uint8Array.from({ length: 3 * width * height }, (_, i) => f(i) & 255) });
const ramp = mask(31, 17, (i) => i * 7 + (i >> 5));
const other = mask(31, 17, (i) => (i * 13) ^ 0x5a);

test("the build is the one asked for", () => assert.equal(m.build, build));

describe("functions against a model of their rule", () => {
  const pixels = (a, f) => Array.from(a.data, f);
  test("invert", () => assert.deepEqual(Array.from(m.invert(ramp).data),
                                        pixels(ramp, (v) => 255 - v)));
  for (const t of [-5, 0, 1, 128, 255, 256, 2147483647])
    test(`threshold ${t}`, () => assert.deepEqual(Array.from(m.threshold(ramp, t).data),
                                                  pixels(ramp, (v) => (v >= t ? 255 : 0))));
  test("threshold's default is the catalogue's",
       () => assert.deepEqual(m.threshold(ramp), m.threshold(ramp, m.CATALOGUE.threshold
         .arguments.find((a) => a.keyword === "threshold").default)));
  test("op add, by name and by code", () => {
    const want = Array.from(ramp.data, (s, i) => Math.min(s + other.data[i], 255));
    assert.deepEqual(Array.from(m.op(ramp, other, "add").data), want);
    assert.deepEqual(Array.from(m.op(ramp, other, m.OP_ADD).data), want);
    assert.deepEqual(Array.from(m.op(ramp, other, "ADD").data), want);
  });
  test("map", () => {
    const table = Array.from({ length: 256 }, (_, v) => (v * 5 + 3) & 255);
    assert.deepEqual(Array.from(m.map(ramp, table).data), pixels(ramp, (v) => table[v]));
    assert.deepEqual(m.map(ramp, Uint8Array.from(table)), m.map(ramp, table));
  });
  for (const level of [255, 100, 0])
    test(`fill at ${level}`, () => {
      const got = level === 255 ? m.fill(ramp, other) : m.fill(ramp, other, { level });
      const want = Array.from(other.data, (d, i) => {
        const s = ramp.data[i];
        return s !== 0 ? Math.max(d, Math.floor((s * level) / 255)) : d;
      });
      assert.deepEqual(Array.from(got.data), want);
    });
});

describe("functions against the native module's bytes", () => {
  const cases = JSON.parse(readFileSync(join(fixtures, "cases.json"), "utf8"));
  const sizes = { A: [37, 23, 1], B: [37, 23, 1], C: [37, 23, 1], X: [37, 23, 1],
                  S: [13, 9, 1], Y: [13, 9, 1], I: [37, 23, 3], J: [37, 23, 3], K: [13, 9, 3] };
  const input = (name) => {
    const data = new Uint8Array(readFileSync(join(fixtures, `input-${name}.bin`)));
    if (name === "P") return Array.from({ length: data.length / 3 }, (_, i) => data.subarray(3 * i, 3 * i + 3));
    const [width, height] = sizes[name];
    return { width, height, data };
  };
  for (const c of cases)
    test(c.name, () => {
      const args = c.args.map((a) => (typeof a === "string" && /^[A-Z]$/.test(a) ? input(a) : a));
      const inputs = args.filter((a) => a?.data).map((a) => a.data.slice());
      const result = m[c.function](...args, c.options ?? {});
      const results = Array.isArray(result) ? result : [result];
      const bytes = Buffer.concat(results.map((r) => Buffer.from(r.data)));
      assert.ok(bytes.equals(readFileSync(join(fixtures, `${c.name}.bin`))), "not the native bytes");
      // Pure: no input changed.
      assert.deepEqual(args.filter((a) => a?.data).map((a) => a.data), inputs);
    });
});

test("empty masks, as the native module takes them", () => {
  const empty = { width: 0, height: 5, data: new Uint8Array(0) };
  assert.deepEqual(m.invert(empty), empty);
  // The enlarged mask of a blur is 2r larger each way, of zeros.
  assert.deepEqual(m.blur(empty, 2), { width: 4, height: 9, data: new Uint8Array(36) });
  assert.deepEqual(m.palette({ width: 0, height: 0, data: new Uint8Array(0) }, [[1, 2, 3]],
                             { width: 0, height: 0, data: new Uint8Array(0) }).data.length, 0);
});

test("any argument by name in the options, as by keyword in Python", () => {
  assert.deepEqual(m.op(ramp, other, { op: "add" }), m.op(ramp, other, "add"));
  assert.deepEqual(m.threshold({ mask: ramp, threshold: 9 }), m.threshold(ramp, 9));
  assert.deepEqual(m.blur(ramp, { radius: 2, mode: "maximum" }), m.blur(ramp, 2, "maximum"));
});

describe("out", () => {
  test("the result is written into out, which is returned", () => {
    const out = mask(31, 17, () => 0);
    assert.equal(m.invert(ramp, { out }), out);
    assert.deepEqual(out, m.invert(ramp));
  });
  test("in place: out is the destination", () => {
    const copy = { ...ramp, data: ramp.data.slice() };
    m.add(other, copy, { dx: 2, out: copy });
    assert.deepEqual(copy, m.add(other, ramp, { dx: 2 }));
  });
  test("merge_at writes out and mask_out", () => {
    const src = image(5, 4, (i) => i * 9), srcMask = mask(5, 4, (i) => i * 40);
    const dst = image(9, 7, (i) => i), cov = mask(9, 7, (i) => i * 3);
    const [image1, coverage1] = m.merge_at(srcMask, src, cov, dst, { dx: 2, dy: 1 });
    const out = image(9, 7, () => 0), mask_out = mask(9, 7, () => 0);
    const [image2, coverage2] = m.merge_at(srcMask, src, cov, dst, { dx: 2, dy: 1, out, mask_out });
    assert.equal(image2, out);
    assert.equal(coverage2, mask_out);
    assert.deepEqual([image2, coverage2], [image1, coverage1]);
  });
  test("an out of another shape is refused", () =>
    assert.throws(() => m.invert(ramp, { out: mask(3, 3, () => 0) }), { name: "RangeError", message: /out/ }));
});

describe("bad arguments name the argument", () => {
  const bad = [
    ["radius beyond its range", () => m.blur(ramp, 1451), RangeError, /blur: radius must be from 0 to 1450, not 1451/],
    ["negative radius", () => m.blur(ramp, -1), RangeError, /radius must be from 0 to 1450/],
    ["level beyond 255", () => m.fill(ramp, other, 256), RangeError, /fill: level must be from 0 to 255/],
    ["dx beyond 32 bits", () => m.add(ramp, other, { dx: 2 ** 31 }), RangeError, /add: dx must be from -2147483648 to 2147483647/],
    ["dy beyond 32 bits as a BigInt", () => m.add(ramp, other, { dy: -(2n ** 31n) - 1n }), RangeError, /add: dy must be/],
    ["a float for an int", () => m.threshold(ramp, 1.5), TypeError, /threshold: threshold must be an int, not 1.5/],
    ["a string for an int", () => m.add(ramp, other, { dx: "3" }), TypeError, /add: dx must be an int, not "3"/],
    ["NaN for an int", () => m.threshold(ramp, NaN), TypeError, /threshold: threshold must be an int/],
    ["a string for a flag", () => m.add(ramp, other, { saturate: "yes" }), TypeError, /add: saturate must be a boolean/],
    ["an unknown operator", () => m.op(ramp, other, "plus"), RangeError, /op: unknown operator 'plus'; one of add subtract/],
    ["an operator code beyond its range", () => m.op(ramp, other, 11), RangeError, /op: op must be from 0 to 10, not 11/],
    ["a float operator", () => m.op(ramp, other, 1.5), TypeError, /op: op must be an operator name or an int code/],
    ["an unknown mode", () => m.blur(ramp, 2, "gauss"), RangeError, /blur: unknown mode 'gauss'/],
    ["an unknown option", () => m.add(ramp, other, { dz: 1 }), TypeError, /add: no option 'dz'; it takes source, destination, dx, dy, saturate, out, cell/],
    ["an option given by position too", () => m.blur(ramp, 2, { radius: 3 }), TypeError, /blur: radius given both/],
    ["too few arguments", () => m.op(ramp, other), TypeError, /op\(\) is missing its argument op/],
    ["too many arguments", () => m.invert(ramp, ramp), TypeError, /invert\(\) takes 1 positional/],
    ["no mask", () => m.invert(null), TypeError, /invert: mask must be a mask/],
    ["a mask of the wrong size", () => m.invert({ width: 4, height: 4, data: new Uint8Array(15) }), RangeError, /invert: mask: 4 x 4 with 15 bytes/],
    ["an image for a mask", () => m.invert(image(4, 4, () => 0)), RangeError, /invert: mask: 4 x 4 with 48 bytes, not a mask's 16/],
    ["a plain array for data", () => m.invert({ width: 1, height: 1, data: [0] }), TypeError, /invert: mask.data must be a Uint8Array/],
    ["masks of two sizes", () => m.op(ramp, mask(3, 3, () => 0), "add"), RangeError, /op: source 31 x 17 mask and destination 3 x 3 mask must be of one size/],
    ["an image and a mask to merge", () => m.merge(image(31, 17, () => 0), ramp, ramp), RangeError, /merge: source 31 x 17 image and destination 31 x 17 mask must both be images or both masks/],
    ["a table of 255 entries", () => m.map(ramp, new Array(255).fill(0)), RangeError, /map: table must have 256 entries/],
    ["a table value of 256", () => m.map(ramp, new Array(256).fill(256)), RangeError, /map: table holds 256, outside 0..255/],
    ["a palette of 257 colours", () => m.palette(image(31, 17, () => 0), new Array(257).fill([0, 0, 0]), ramp), RangeError, /palette: palette must have up to 256 colours/],
    ["a cell of 0", () => m.invert(ramp, { cell: [0, 4] }), RangeError, /invert: cell width must be from 1/],
    ["the blur takes no out", () => m.blur(ramp, 2, { out: ramp }), TypeError, /blur: no option 'out'/],
    ["a blur reading far more than the mask", () => m.blur(ramp, 200, { cell: [1, 1] }), RangeError, /blur: with 1x1 cells .* allow_slow/],
  ];
  for (const [what, call, type, message] of bad)
    test(what, () => assert.throws(call, (e) => e instanceof type && e.constructor === type && message.test(e.message)));
  test("no buffer or heap block outlives a refused call", () =>
    assert.deepEqual([m.heapStats().liveBuffers, m.heapStats().heldLocks], [0, 0]));
});

describe("the services' failures", () => {
  // MemFunction's numbers (include/matte/memory_services.h): 2 LockBuffer, 9 CreateBuffer.
  const MEM_LOCK_BUFFER = 2, MEM_CREATE_BUFFER = 9;
  test("a refused lock raises LockError with the export's report", () => {
    m.wasm._MemFailNthCall(MEM_LOCK_BUFFER, 1);
    const row = m.CATALOGUE.invert;
    assert.throws(() => m.invert(ramp), (e) => e instanceof m.LockError && e instanceof m.Error &&
      e.export === "MaskInvert" && e.function === row.function && e.detail === row.lock_detail &&
      /invert: MaskInvert failed: lock failure/.test(e.message));
    m.wasm._MemClearFaults();
  });
  test("the blur's failed result buffer is a LockError naming the blur", () => {
    m.wasm._MemFailNthCall(MEM_CREATE_BUFFER, 2);  // the first lends the mask
    assert.throws(() => m.blur(ramp, 2), (e) => e instanceof m.LockError && e.export === "MaskBlur" &&
      /lock or buffer creation failure/.test(e.message));
    m.wasm._MemClearFaults();
  });
  test("a heap without room raises OutOfMemoryError", () => {
    // Take the heap (up to its 2 GB) but for a few KB, then ask for a mask larger than that.
    const held = [];
    for (let size = 256 << 20; size >= 4096; ) {
      const pointer = m.wasm._malloc(size);
      if (pointer) held.push(pointer);
      else size >>= 1;
    }
    try {
      assert.throws(() => m.invert(mask(200, 200, () => 1)), m.OutOfMemoryError);
    } finally {
      for (const pointer of held) m.wasm._free(pointer);
    }
  });
  test("after the failures, nothing is held", () =>
    assert.deepEqual([m.heapStats().liveBuffers, m.heapStats().heldLocks], [0, 0]));
});

test("canvas pixels: fromImageData and toImageData", () => {
  const rgba = { width: 3, height: 2, data: Uint8ClampedArray.from({ length: 24 }, (_, i) => i * 10) };
  const { image: rgb, alpha } = m.fromImageData(rgba);
  assert.deepEqual(Array.from(rgb.data), Array.from(rgba.data).filter((_, i) => i % 4 !== 3));
  assert.deepEqual(Array.from(alpha.data), [30, 70, 110, 150, 190, 230]);
  assert.deepEqual(Array.from(m.toImageData(rgb, alpha).data), Array.from(rgba.data));
  assert.deepEqual(Array.from(m.toImageData(alpha).data.subarray(0, 4)), [30, 30, 30, 255]);
});

describe("PGM/PPM files: read and write", () => {
  const text = (t) => new TextEncoder().encode(t);
  const bytes = (...parts) => Uint8Array.from(parts.flatMap((p) => (typeof p === "string" ? Array.from(text(p)) : p)));
  test("write gives binary P5/P6 that read gives back", () => {
    const file = m.write(ramp, "pgm");
    assert.deepEqual(Array.from(file), Array.from(bytes("P5\n31 17\n255\n", Array.from(ramp.data))));
    assert.deepEqual(m.read(file), ramp);
    const rgb = image(5, 3, (i) => i * 11);
    assert.deepEqual(Array.from(m.write(rgb)), Array.from(bytes("P6\n5 3\n255\n", Array.from(rgb.data))));
    assert.deepEqual(m.read(m.write(rgb, "PPM").buffer), rgb);  // an ArrayBuffer too
  });
  test("ASCII files, comments, and 16-bit samples scaled to 8 bits", () => {
    assert.deepEqual(m.read(text("P2\n# a comment\n3 1\n15\n0 7 15\n")),
                     { width: 3, height: 1, data: Uint8Array.from([0, 119, 255]) });
    assert.deepEqual(m.read(text("P3 1 1 255 1 2 3")), { width: 1, height: 1, data: Uint8Array.from([1, 2, 3]) });
    const samples = [0, 1, 128, 129, 32768, 65535];
    const file = bytes("P5\n6 1\n65535\n", samples.flatMap((v) => [v >> 8, v & 255]));
    assert.deepEqual(Array.from(m.read(file).data), samples.map((v) => Math.floor((v * 255 + 32767) / 65535)));
  });
  const refusals = [
    ["a PNG", bytes([0x89], "PNG\r\n"), {}, RangeError, /not a PGM or PPM file.*createImageBitmap/],
    ["a bitmap (P4)", text("P4\n8 1\n\0"), {}, RangeError, /P4/],
    ["a truncated file", text("P5\n4 4\n255\nab"), {}, RangeError, /truncated/],
    ["more pixels than the limit", text("P5\n40 40\n255\n"), { max_pixels: 1000 }, RangeError,
     /40 x 40 pixels is more than matte accepts.*and 1000 pixels/],
    ["a side beyond 65535", text("P5\n70000 1\n255\n"), {}, RangeError, /70000 x 1/],
    ["a string", "P5 1 1 255 a", {}, TypeError, /bytes must be a Uint8Array/],
    ["a bad limit", text("P5 1 1 255 a"), { max_pixels: 0 }, RangeError, /max_pixels must be from 1/],
    ["an unknown option", text("P5 1 1 255 a"), { page: 2 }, TypeError, /unknown option 'page'/],
  ];
  for (const [what, file, options, type, message] of refusals)
    test(`read refuses ${what}`, () => assert.throws(() => m.read(file, options), (e) => e instanceof type && message.test(e.message)));
  test("write refuses other formats and the wrong picture for one", () => {
    assert.throws(() => m.write(ramp, "png"), /format must be "pgm", "ppm" or "pnm".*convertToBlob/);
    assert.throws(() => m.write(ramp, "ppm"), /a PPM holds an RGB image/);
    assert.throws(() => m.write(image(2, 2, (i) => i), "pgm"), /a PGM holds a grey mask/);
    assert.throws(() => m.write({ width: 2, height: 2, data: new Uint8Array(5) }), TypeError);
  });
  test("nothing is left on the heap, after reads that fail too", () => {
    const before = m.heapStats();
    for (let i = 0; i < 200; ++i) {
      m.read(m.write(ramp));
      assert.throws(() => m.read(text("P5\n4 4\n255\nab")), RangeError);
    }
    assert.deepEqual(m.heapStats(), before);
  });
});

test("10^4 calls leave the heap as they found it", () => {
  const source = mask(64, 48, (i) => i * 3), image1 = image(64, 48, (i) => i);
  const round = () => {
    m.invert(source);
    m.blur(source, 3, { mode: "product", crop: true });
    m.add(source, source, { dx: 3, dy: -5 });
    m.merge_at(source, image1, source, image1, { dx: 1 });
    assert.throws(() => m.blur(source, 5000), RangeError);
  };
  for (let i = 0; i < 100; ++i) round();  // the heap's own growth, once
  const before = m.heapStats();
  for (let i = 0; i < 2000; ++i) round();  // 2000 rounds of 5: 10^4 calls
  const after = m.heapStats();
  assert.deepEqual(after, before);
  assert.deepEqual([after.liveBuffers, after.heldLocks], [0, 0]);
});

test("in a Worker thread, as in the main one", async () => {
  const { Worker } = await import("node:worker_threads");
  const worker = new Worker(new URL("./worker.mjs", import.meta.url), {
    workerData: { module: pathToFileURL(join(packageDir, "matte.js")).href, simd: build === "simd" },
  });
  const answer = await new Promise((resolve, reject) => {
    worker.once("message", resolve);
    worker.once("error", reject);
  });
  await worker.terminate();
  assert.deepEqual(answer, [255, 55]);
});
