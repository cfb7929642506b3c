// The wasm module as a host loads it: every function it should export is there, and a call of
// the library through the services changes the bytes a host lends it.
//   node module_test.js GLUE.js EXPORTS.txt
// EXPORTS.txt lists the names (with Emscripten's leading underscore), separated by semicolons.
"use strict";
const fs = require("fs");
const path = require("path");

const [gluePath, exportsPath] = process.argv.slice(2);
const names = fs.readFileSync(exportsPath, "utf8").trim().split(";");
// The Node glue compiles the module synchronously: its functions are there once it is loaded.
const m = require(path.resolve(gluePath));

const failures = [];
const missing = names.filter((name) => typeof m[name] !== "function");
if (missing.length) failures.push(`not exported: ${missing.join(" ")}`);

if (!missing.length) {
  // MaskInvert over a 3 x 2 mask in memory the host allocated: each byte v becomes 255 - v.
  const width = 3, height = 2, input = [0, 1, 100, 128, 254, 255];
  const pixels = m._malloc(width * height), handleSlot = m._malloc(4);
  m.HEAPU8.set(input, pixels);
  if (m._MemCreateBufferOver(handleSlot, pixels, 8, width, height, 0, 0) !== 1) {
    failures.push("MemCreateBufferOver refused a 3 x 2 mask");
  } else {
    const handle = m.HEAP32[handleSlot >> 2];
    const result = m._MaskInvert(handle);
    const bytes = Array.from(m.HEAPU8.subarray(pixels, pixels + width * height));
    const expected = input.map((v) => 255 - v);
    if (result !== 1) failures.push(`MaskInvert returned ${result}`);
    if (bytes.join() !== expected.join())
      failures.push(`MaskInvert gave ${bytes.join()}, not ${expected.join()}`);
    if (m._DestroyBuffer(handle) !== 1) failures.push("DestroyBuffer refused the mask");
    if (m._MemLiveBufferCount() !== 0) failures.push("a buffer outlived DestroyBuffer");
  }
  m._free(pixels);
  m._free(handleSlot);
}

if (failures.length) {
  for (const failure of failures) console.error(`${path.basename(gluePath)}: ${failure}`);
  process.exit(1);
}
console.log(`${path.basename(gluePath)}: ${names.length} functions, MaskInvert through the services`);
