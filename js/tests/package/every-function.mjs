// Run in a folder where the npm package is installed (node_modules/matte): every function of the
// module once, each result against the native Python module's bytes (wasm/js-fixtures) or a model
// of its rule, and the heap empty of buffers after.
//     node every-function.mjs FIXTURES
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { init } from "matte";

const fixtures = process.argv[2];
const m = await init();
const sizes = { A: [37, 23], B: [37, 23], C: [37, 23], X: [37, 23], S: [13, 9], Y: [13, 9],
                I: [37, 23], J: [37, 23], K: [13, 9] };
const input = (name) => {
  const data = new Uint8Array(readFileSync(join(fixtures, `input-${name}.bin`)));
  if (name === "P") return data;  // the palette's colours as one flat list
  return { width: sizes[name][0], height: sizes[name][1], data };
};
const used = new Set();
for (const c of JSON.parse(readFileSync(join(fixtures, "cases.json"), "utf8"))) {
  const args = c.args.map((a) => (typeof a === "string" && /^[A-Z]$/.test(a) ? input(a) : a));
  const result = m[c.function](...args, c.options ?? {});
  const bytes = Buffer.concat((Array.isArray(result) ? result : [result]).map((r) => r.data));
  assert.ok(bytes.equals(readFileSync(join(fixtures, `${c.name}.bin`))), `${c.name}: not the native bytes`);
  used.add(c.function);
}
const a = input("A"), b = input("B");
const check = (name, got, rule) => {
  assert.deepEqual(Array.from(got.data), Array.from(a.data, rule), name);
  used.add(name);
};
check("invert", m.invert(a), (v) => 255 - v);
check("threshold", m.threshold(a, 77), (v) => (v >= 77 ? 255 : 0));
const table = Array.from({ length: 256 }, (_, v) => v ^ 0x33);
check("map", m.map(a, table), (v) => table[v]);
used.add("op");
assert.deepEqual(Array.from(m.op(b, a, "add").data), Array.from(a.data, (d, i) => Math.min(d + b.data[i], 255)));
check("fill", m.fill(b, a, 255), (d, i) => (b.data[i] ? Math.max(d, b.data[i]) : d));
// The files the module reads and writes itself: PGM/PPM.
assert.deepEqual(m.read(m.write(a, "pgm")), a, "a PGM written and read again");
const missing = Object.keys(m.EXPORTS).filter((name) => !used.has(name));
assert.deepEqual(missing, [], "functions not run");
assert.equal(m.heapStats().liveBuffers, 0);
console.log(`matte ${m.version} (${m.build}): ${used.size} functions give the native module's bytes`);
