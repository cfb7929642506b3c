// The matte module for JavaScript: the library's 18 exports under the Python module's names, on
// masks { width, height, data: Uint8Array } (a byte a pixel) and images (3 bytes a pixel).
//
//     import { init } from "matte";
//     const m = await init();
//     const soft = m.blur(mask, 8, { mode: "product", crop: true });
//
// Every function is made from its export's catalogue rows (catalogue.js, written from
// catalogue/exports.json at build time): its positional arguments in C order, then one options
// object of the keyword arguments, out (mask_out), cell and blur's allow_slow; the checks, ranges
// and defaults are the rows'. A call copies its inputs into the wasm heap, lends them to the
// in-memory buffer service, runs the export, copies the result out and frees everything it took:
// the inputs are never changed, and nothing of the call stays in the heap.
import catalogue, { version } from "./catalogue.js";

// (module (func (result v128) (i8x16.popcnt (i8x16.splat (i32.const 0))))): valid only where the
// engine has SIMD128.
export const simdProbe = new Uint8Array([0, 97, 115, 109, 1, 0, 0, 0, 1, 5, 1, 96, 0, 1, 123, 3,
                                         2, 1, 0, 10, 10, 1, 8, 0, 65, 0, 253, 15, 253, 98, 11]);

export class MatteError extends Error {
  constructor(message, fields = {}) {
    super(message);
    this.name = new.target.name;
    this.export = fields.export ?? null;
    this.reporter = fields.reporter ?? this.export;
    this.function = fields.function ?? null;
    this.detail = fields.detail ?? null;
    this.reports = fields.reports ?? [];
  }
}
export class LockError extends MatteError {}
export class OutOfMemoryError extends MatteError {}

const INT_MIN = -2147483648, INT_MAX = 2147483647;
const LOCK_READ = 1;
// The image-file library's pixel limit for a file read, and the most it may be raised to.
const DEFAULT_MAX_PIXELS = 2 ** 28, MAX_PIXELS_CEILING = 2 ** 32;
const BUFFER_ROLES = new Set(["SOURCE_MASK", "DESTINATION_MASK", "SOURCE_PICTURE",
                              "DESTINATION_PICTURE", "DESTINATION_IMAGE", "INDICES", "COVERAGE"]);
// The changed buffers, and the option that names an object to write each into.
const OUTS = { DESTINATION_MASK: "out", DESTINATION_PICTURE: "out", DESTINATION_IMAGE: "out",
               COVERAGE: "mask_out" };
// What each buffer role takes: a mask, an image, or either (the other picture decides).
const KINDS = { SOURCE_MASK: "mask", DESTINATION_MASK: "mask", INDICES: "mask", COVERAGE: "mask",
                DESTINATION_IMAGE: "image", SOURCE_PICTURE: "either",
                DESTINATION_PICTURE: "either" };
// Options of the module's own, beyond the export's arguments.
const FRONT_END_OPTIONS = { blur: ["allow_slow"] };
const REPORT_BYTES = 24;  // MemErrorReport in wasm32: a pointer and five ints
const REPORTS_KEPT = 4;

async function wasmBytes(url) {
  if (url.protocol === "file:") {
    const { readFile } = await import("node:fs/promises");
    return readFile(url);
  }
  const response = await fetch(url);
  if (!response.ok) throw new Error(`matte: ${url} could not be fetched (${response.status})`);
  return new Uint8Array(await response.arrayBuffer());
}

// Loads the .wasm the engine runs (the SIMD128 build where it validates the probe, else the
// baseline one) and gives the module's functions.
export async function init(options = {}) {
  const simd = options.simd ?? WebAssembly.validate(simdProbe);
  const build = simd ? "simd" : "baseline";
  const { default: createMatte } = await import(`./matte-${build}.mjs`);
  const wasmBinary = options.wasmBinary ??
                     await wasmBytes(new URL(`./matte-${build}.wasm`, import.meta.url));
  const wasm = await createMatte({ wasmBinary });
  return makeModule(wasm, build);
}

function spells(entry, name) {
  return entry === name.replace(/-/g, "_").replace(/[A-Z]/g, (c) => c.toLowerCase());
}
const rangeText = (low, high) => `from ${low} to ${high}`;
const shown = (value) => typeof value === "string" ? JSON.stringify(value)
  : typeof value === "bigint" ? `${value}n` : Array.isArray(value) ? "an array"
  : value === null ? "null" : typeof value === "object" ? `a ${value.constructor?.name ?? "object"}`
  : String(value);
const typeOf = (value) => value === null ? "null" : Array.isArray(value) ? "an array"
  : typeof value === "object" ? (value.constructor?.name ?? "object") : typeof value;

function intArgument(value, where, low = INT_MIN, high = INT_MAX) {
  let number = value;
  if (typeof value === "bigint") {
    number = value >= BigInt(INT_MIN) && value <= BigInt(INT_MAX) ? Number(value) : null;
    if (number === null)
      throw new RangeError(`${where} must be ${rangeText(low, high)}, not ${value}`);
  } else if (typeof value !== "number" || !Number.isInteger(value)) {
    throw new TypeError(`${where} must be an int, not ${shown(value)} (${rangeText(low, high)})`);
  }
  if (number < low || number > high)
    throw new RangeError(`${where} must be ${rangeText(low, high)}, not ${number}`);
  return number;
}

function flagArgument(value, where) {
  if (typeof value === "boolean") return value ? 1 : 0;
  if ((typeof value === "number" && Number.isInteger(value)) || typeof value === "bigint")
    return intArgument(value, where) !== 0 ? 1 : 0;
  throw new TypeError(`${where} must be a boolean, not ${shown(value)}`);
}

function makeModule(wasm, build) {
  const table = (role) => role === "OPERATOR" ? catalogue.operators : catalogue.blur_modes;
  const namesOf = (role) => table(role).map((e) => e.name).join(" ");

  function namedArgument(row, value, where) {
    const kind = row.role === "OPERATOR" ? "operator" : "mode";
    if (typeof value === "string") {
      const entry = table(row.role).find((e) => spells(e.name, value));
      if (entry) return entry.code;
      if (row.role === "BLUR_MODE")
        for (const [alias, code] of Object.entries(catalogue.blur_mode_aliases))
          if (spells(alias, value)) return code;
      throw new RangeError(`${where.split(":")[0]}: unknown ${kind} '${value}'; one of ` +
                           `${namesOf(row.role)}, or a code ${rangeText(row.low, row.high)}`);
    }
    if (typeof value !== "number" && typeof value !== "bigint" ||
        typeof value === "number" && !Number.isInteger(value))
      throw new TypeError(`${where} must be ${kind === "operator" ? "an operator" : "a mode"} ` +
                          `name or an int code, not ${shown(value)} (a code ` +
                          `${rangeText(row.low, row.high)})`);
    return intArgument(value, where, row.low, row.high);
  }

  // The bytes of a TABLE (256 values) or PALETTE (up to 256 colours, missing ones black).
  function bytesArgument(row, value, where) {
    if (value === null || typeof value !== "object" || typeof value.length !== "number")
      throw new TypeError(`${where} must be a list of integers, not ${shown(value)}`);
    let values = Array.from(value);
    if (row.role === "PALETTE" && values.length && typeof values[0] === "object" &&
        values[0] !== null) {
      if (values.some((c) => c === null || typeof c !== "object" || c.length !== 3))
        throw new RangeError(`${where} must be colours of 3 values each`);
      values = values.flatMap((c) => Array.from(c));
    }
    const size = row.role === "TABLE" ? 256 : 768;
    if (row.role === "TABLE" ? values.length !== 256 : values.length > 768 || values.length % 3)
      throw new RangeError(`${where} must have ` +
                           (row.role === "TABLE" ? "256 entries" : "up to 256 colours of 3 values") +
                           `, not ${values.length} values`);
    const bytes = new Uint8Array(size);
    values.forEach((v, i) => {
      if (typeof v !== "number" || !Number.isInteger(v))
        throw new TypeError(`${where} must hold integers 0..255, not ${shown(v)}`);
      if (v < 0 || v > 255) throw new RangeError(`${where} holds ${v}, outside 0..255`);
      bytes[i] = v;
    });
    return bytes;
  }

  function cellArgument(value, name) {
    if (value === undefined || value === null) return [0, 0];
    if (!Array.isArray(value) || value.length !== 2)
      throw new TypeError(`${name}: cell must be a pair [width, height] of ints from 1 to ` +
                          `${INT_MAX}, not ${shown(value)}`);
    return [intArgument(value[0], `${name}: cell width`, 1),
            intArgument(value[1], `${name}: cell height`, 1)];
  }

  // A mask or image: { width, height, data } with width x height x (1 or 3) bytes.
  function bufferArgument(value, kind, where) {
    if (value === null || typeof value !== "object" || !("data" in value))
      throw new TypeError(`${where} must be a ${kind === "either" ? "mask or image" : kind} ` +
                          `{ width, height, data: Uint8Array }, not ${shown(value)}`);
    const width = intArgument(value.width, `${where}.width`, 0);
    const height = intArgument(value.height, `${where}.height`, 0);
    const data = value.data;
    if (!(data instanceof Uint8Array || data instanceof Uint8ClampedArray))
      throw new TypeError(`${where}.data must be a Uint8Array, not ${typeOf(data)}`);
    const pixels = width * height;
    // An empty one is of the kind asked for (a mask where either is taken).
    const channels = pixels === 0 && data.length === 0 ? (kind === "image" ? 3 : 1)
      : data.length === pixels ? 1 : data.length === 3 * pixels ? 3 : 0;
    const wanted = kind === "mask" ? "a mask's " + pixels
      : kind === "image" ? "an image's " + 3 * pixels : `${pixels} (a mask) or ${3 * pixels} (an image)`;
    if (!channels || (kind === "mask" && channels !== 1) || (kind === "image" && channels !== 3))
      throw new RangeError(`${where}: ${width} x ${height} with ${data.length} bytes, not ` +
                           `${wanted}`);
    return { width, height, channels, data, value };
  }
  const shapeText = (b) => `${b.width} x ${b.height} ${b.channels === 3 ? "image" : "mask"}`;

  // The checks the arguments' roles and the export's reach make on their sizes: the buffers of a
  // pixel-by-pixel export are of one size and the pictures of one kind; an offset export pairs a
  // picture with its mask (the source's, the destination's coverage).
  function checkSizes(row, buffers, name) {
    const pictures = buffers.filter((b) => b.row.role.endsWith("_PICTURE"));
    if (pictures.length === 2 && pictures[0].channels !== pictures[1].channels)
      throw new RangeError(`${name}: ${pictures[0].row.keyword} ${shapeText(pictures[0])} and ` +
                           `${pictures[1].row.keyword} ${shapeText(pictures[1])} must both be ` +
                           "images or both masks");
    const pairs = [];
    if (row.reach === "pixel") {
      for (const b of buffers.slice(1)) pairs.push([buffers[0], b]);
    } else if (row.reach === "offset") {
      const of = (role) => buffers.find((b) => b.row.role === role);
      pairs.push([of("SOURCE_PICTURE"), of("SOURCE_MASK")],
                 [of("DESTINATION_PICTURE"), of("COVERAGE")]);
    }
    for (const [a, b] of pairs)
      if (a && b && (a.width !== b.width || a.height !== b.height))
        throw new RangeError(`${name}: ${a.row.keyword} ${shapeText(a)} and ${b.row.keyword} ` +
                             `${shapeText(b)} must be of one size`);
  }

  // The wasm heap as one call uses it: each block it takes is freed, each buffer destroyed, by
  // release(), whatever happened.
  function callFrame(row) {
    const blocks = [], handles = [];
    const frame = {
      alloc(size) {
        const pointer = wasm._malloc(Math.max(size, 1));
        if (!pointer)
          throw new OutOfMemoryError(`${row.short_name}: the wasm heap has no room for ` +
                                     `${size} bytes`, { export: row.name });
        blocks.push(pointer);
        return pointer;
      },
      bytes(data) {
        const pointer = frame.alloc(data.length);
        wasm.HEAPU8.set(data, pointer);
        return pointer;
      },
      lend(buffer, cell) {
        const pointer = frame.bytes(buffer.data);
        const slot = frame.alloc(4);
        if (wasm._MemCreateBufferOver(slot, pointer, 8 * buffer.channels, buffer.width,
                                      buffer.height, cell[0], cell[1]) !== 1)
          throw new LockError(`${row.short_name}: ${buffer.row.keyword} could not be lent to ` +
                              "the buffer service", { export: row.name });
        const handle = wasm.HEAP32[slot >> 2];
        handles.push(handle);
        buffer.pointer = pointer;
        return handle;
      },
      own(handle) { handles.push(handle); },
      release() {
        for (const handle of handles) wasm._DestroyBuffer(handle);
        for (const pointer of blocks) wasm._free(pointer);
      },
    };
    return frame;
  }

  // The reports the call made, taken out of the error service, and the error they make.
  function takeReports(frame) {
    const pointer = frame.alloc(REPORT_BYTES * REPORTS_KEPT);
    const count = wasm._MemTakeThreadErrorReports(pointer, REPORTS_KEPT);
    const reports = [];
    for (let i = 0; i < Math.min(count, REPORTS_KEPT); ++i) {
      const at = (pointer + i * REPORT_BYTES) >> 2;
      reports.push([wasm.HEAP32[at + 4], wasm.HEAP32[at + 5]]);
    }
    return { reports, count };
  }

  function failure(row, frame, result, { reports, count }) {
    const prefix = `${row.short_name}: ${row.name}`;
    if (!reports.length)
      return new RangeError(`${prefix} refused its arguments (returned ${result} without a ` +
                            "report: a size or format it does not take)");
    const [fn, detail] = reports[0];
    const text = frame.alloc(256), reporter = frame.alloc(64), called = frame.alloc(64);
    wasm.stringToUTF8(row.name, called, 64);
    const kind = wasm._MatteJsReadReport(called, fn, detail, text, 256, reporter, 64);
    let message = `${prefix} failed: ${wasm.UTF8ToString(text)}`;
    if (count > 1) message += ` and ${count - 1} more`;
    const type = kind === 1 || kind === 3 ? LockError : kind === 2 ? OutOfMemoryError : MatteError;
    return new type(message, { export: row.name, reporter: wasm.UTF8ToString(reporter),
                               function: fn, detail, reports });
  }

  // The function of one export, from its catalogue row.
  function makeFunction(row) {
    const name = row.short_name;
    const args = row.arguments.filter((a) => a.role !== "RESULT");
    const positional = args.filter((a) => a.form !== "keyword");
    const required = positional.filter((a) => a.form === "positional").length;
    // The destination first, then MergeImageEx's coverage: the order of the results returned.
    const changed = args.filter((a) => a.role in OUTS)
      .sort((a, b) => (OUTS[a.role] !== "out") - (OUTS[b.role] !== "out"));
    // Every argument may be named in the options, as every parameter of the Python function may
    // be given by keyword; the keyword-only ones, out, cell... only there.
    const optionNames = [...args.map((a) => a.keyword), ...changed.map((a) => OUTS[a.role]),
                         "cell", ...(FRONT_END_OPTIONS[name] ?? [])];
    const blur = row.arguments.some((a) => a.role === "RESULT");
    const isOptions = (value) => value !== null && typeof value === "object" &&
      !("data" in value) && !Array.isArray(value) && !ArrayBuffer.isView(value);

    const fn = function (...given) {
      const options = given.length && isOptions(given[given.length - 1]) ? given.pop() : {};
      if (given.length > positional.length)
        throw new TypeError(`${name}() takes ${required === positional.length ? required
                            : `${required} to ${positional.length}`} positional arguments ` +
                            `(${positional.map((a) => a.keyword).join(", ")}) and an options ` +
                            `object, not ${given.length}`);
      for (const key of Object.keys(options))
        if (!optionNames.includes(key))
          throw new TypeError(`${name}: no option '${key}'; it takes ` +
                              optionNames.join(", "));
      const values = new Map();
      positional.forEach((a, i) => {
        if (i < given.length) {
          if (a.keyword in options)
            throw new TypeError(`${name}: ${a.keyword} given both by position and as an option`);
          values.set(a.keyword, given[i]);
        }
      });
      for (const a of args) {
        if (values.has(a.keyword)) continue;
        if (options[a.keyword] !== undefined) values.set(a.keyword, options[a.keyword]);
        else if (a.form !== "positional") values.set(a.keyword, a.default);
        else
          throw new TypeError(`${name}() is missing its argument ${a.keyword}; it takes ` +
                              `${positional.map((p) => p.keyword).join(", ")} and an options ` +
                              "object");
      }

      // Every value checked before anything is allocated.
      const numbers = new Map(), buffers = [];
      for (const a of args) {
        const value = values.get(a.keyword), where = `${name}: ${a.keyword}`;
        if (BUFFER_ROLES.has(a.role)) {
          const buffer = bufferArgument(value, KINDS[a.role], where);
          buffer.row = a;
          buffers.push(buffer);
        } else if (a.role === "INT") numbers.set(a, intArgument(value, where, a.low, a.high));
        else if (a.role === "FLAG") numbers.set(a, flagArgument(value, where));
        else if (a.role === "OPERATOR" || a.role === "BLUR_MODE")
          numbers.set(a, namedArgument(a, value, where));
        else numbers.set(a, bytesArgument(a, value, where));
      }
      checkSizes(row, buffers, name);
      const targets = changed.map((a) => {
        const source = buffers.find((b) => b.row === a), option = OUTS[a.role];
        const out = options[option];
        if (out === undefined || out === null) return { source, out: null };
        const target = bufferArgument(out, source.channels === 3 ? "image" : "mask",
                                      `${name}: ${option}`);
        if (target.width !== source.width || target.height !== source.height)
          throw new RangeError(`${name}: ${option} is ${shapeText(target)}, the ` +
                               `${a.keyword} ${shapeText(source)}`);
        return { source, out: target };
      });
      const cell = cellArgument(options.cell, name);
      const allowSlow = blur ? flagArgument(options.allow_slow ?? false, `${name}: allow_slow`) : 0;

      const frame = callFrame(row);
      try {
        const handles = new Map();
        for (const b of buffers) handles.set(b.row, frame.lend(b, cell));
        const cArgs = [];
        let resultSlot = 0;
        for (const a of row.arguments) {
          if (a.role === "RESULT") {
            resultSlot = frame.alloc(4);
            wasm.HEAP32[resultSlot >> 2] = 0;
            cArgs.push(resultSlot);
          } else if (handles.has(a)) cArgs.push(handles.get(a));
          else if (a.role === "TABLE" || a.role === "PALETTE") cArgs.push(frame.bytes(numbers.get(a)));
          else cArgs.push(numbers.get(a));
        }
        wasm._MemTakeThreadErrorReports(0, 0);  // none of an earlier call's left
        let result;
        if (blur) {
          const refusal = frame.alloc(512);
          result = wasm._MatteJsBlur(...cArgs, cell[0], cell[1], allowSlow, refusal, 512);
          if (result === -1) throw new RangeError(`${name}: ${wasm.UTF8ToString(refusal)}`);
        } else {
          result = wasm[`_${row.name}`](...cArgs);
        }
        const reports = takeReports(frame);
        if (blur) {
          const handle = wasm.HEAP32[resultSlot >> 2];
          if (handle) frame.own(handle);
          if (result !== 1 || reports.reports.length) throw failure(row, frame, result, reports);
          return resultOf(frame, handle, name);
        }
        if (result !== 1 || reports.reports.length) throw failure(row, frame, result, reports);
        const results = targets.map(({ source, out }) => {
          const bytes = wasm.HEAPU8.subarray(source.pointer, source.pointer + source.data.length);
          if (out) {
            out.data.set(bytes);
            return out.value;
          }
          return { width: source.width, height: source.height, data: bytes.slice() };
        });
        return results.length === 1 ? results[0] : results;
      } finally {
        frame.release();
      }
    };
    Object.defineProperty(fn, "name", { value: name });
    return fn;
  }

  // The blur's result: the buffer the service made, copied out (the blur has no out, as in
  // Python: its result is a new mask, larger than the source unless cropped).
  function resultOf(frame, handle, name) {
    const slots = frame.alloc(16);
    if (!wasm._GetBufferSize(handle, slots, slots + 4, slots + 8) ||
        !wasm._LockBuffer(handle, LOCK_READ, slots + 12))
      throw new LockError(`${name}: the result buffer cannot be read`, { export: "MaskBlur" });
    const width = wasm.HEAP32[slots >> 2], height = wasm.HEAP32[(slots + 4) >> 2];
    const pixels = wasm.HEAPU32[(slots + 12) >> 2];
    const bytes = wasm.HEAPU8.slice(pixels, pixels + width * height);
    wasm._UnlockBuffer(handle);
    return { width, height, data: bytes };
  }

  // PGM/PPM files through the image-file library's codec compiled into the module (files.cpp).
  function read(bytes, options = {}) {
    if (!(bytes instanceof Uint8Array || bytes instanceof ArrayBuffer || ArrayBuffer.isView(bytes)))
      throw new TypeError(`read: bytes must be a Uint8Array, an ArrayBuffer or a typed array of ` +
                          `the file's bytes, not ${shown(bytes)}`);
    const view = bytes instanceof ArrayBuffer ? new Uint8Array(bytes)
      : new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    for (const key of Object.keys(options ?? {}))
      if (key !== "max_pixels") throw new TypeError(`read: unknown option '${key}' (max_pixels)`);
    const limit = options?.max_pixels ?? DEFAULT_MAX_PIXELS;
    if (!Number.isInteger(limit))
      throw new TypeError(`read: max_pixels must be an int, not ${shown(limit)} ` +
                          `(${rangeText(1, MAX_PIXELS_CEILING)})`);
    if (limit < 1 || limit > MAX_PIXELS_CEILING)
      throw new RangeError(`read: max_pixels must be ${rangeText(1, MAX_PIXELS_CEILING)}, not ${limit}`);
    const data = wasm._malloc(Math.max(view.length, 1)), slots = wasm._malloc(12 + 512);
    if (!data || !slots) {
      wasm._free(data);
      wasm._free(slots);
      throw new OutOfMemoryError("read: out of memory", {});
    }
    try {
      wasm.HEAPU8.set(view, data);
      const samples = wasm._MatteJsDecodePnm(data, view.length, limit, slots, slots + 12, 512);
      const [width, height, channels] = [0, 1, 2].map((k) => wasm.HEAP32[(slots >> 2) + k]);
      if (!samples) {  // the first slot then says why: 1 the file, 2 memory
        const message = `read: ${wasm.UTF8ToString(slots + 12)}`;
        if (width === 2) throw new OutOfMemoryError(message, {});
        throw new RangeError(message);
      }
      const pixels = wasm.HEAPU8.slice(samples, samples + width * height * channels);
      wasm._free(samples);
      return { width, height, data: pixels };
    } finally {
      wasm._free(data);
      wasm._free(slots);
    }
  }

  function write(picture, format = "pnm") {
    const { width, height, data } = picture ?? {};
    const pixels = width * height;
    if (!Number.isInteger(width) || !Number.isInteger(height) || width < 1 || height < 1 ||
        !(data instanceof Uint8Array) || (data.length !== pixels && data.length !== 3 * pixels))
      throw new TypeError("write: the first argument must be a mask or an image " +
                          "{ width, height, data: Uint8Array } of at least one pixel");
    const channels = data.length === pixels ? 1 : 3;
    const name = typeof format === "string" ? format.toLowerCase() : format;
    if (name !== "pgm" && name !== "ppm" && name !== "pnm")
      throw new RangeError(`write: format must be "pgm", "ppm" or "pnm", not ${shown(format)} ` +
                           "(PNG, JPEG and WebP through the browser's OffscreenCanvas.convertToBlob)");
    if (name === "pgm" && channels !== 1)
      throw new RangeError(`write: a PGM holds a grey mask; this is an RGB image (write it as "ppm")`);
    if (name === "ppm" && channels !== 3)
      throw new RangeError(`write: a PPM holds an RGB image; this is a grey mask (write it as "pgm")`);
    const source = wasm._malloc(data.length), slot = wasm._malloc(4);
    try {
      if (!source || !slot) throw new OutOfMemoryError("write: out of memory", {});
      wasm.HEAPU8.set(data, source);
      const file = wasm._MatteJsEncodePnm(source, width, height, channels, slot);
      if (!file) throw new OutOfMemoryError("write: out of memory", {});
      const bytes = wasm.HEAPU8.slice(file, file + wasm.HEAP32[slot >> 2]);
      wasm._free(file);
      return bytes;
    } finally {
      wasm._free(source);
      wasm._free(slot);
    }
  }

  const m = {
    version, build, wasm,
    Error: MatteError, LockError, OutOfMemoryError,
    OPERATORS: Object.freeze(Object.fromEntries(catalogue.operators.map((e) => [e.name, e.code]))),
    BLUR_MODES: Object.freeze(Object.fromEntries(catalogue.blur_modes.map((e) => [e.name, e.code]))),
    EXPORTS: Object.freeze(Object.fromEntries(catalogue.exports.map((r) => [r.short_name, r.name]))),
    CATALOGUE: Object.freeze(Object.fromEntries(catalogue.exports.map((r) => [r.short_name, r]))),
    MAX_BLUR_RADIUS: catalogue.max_blur_radius,
    fromImageData, toImageData, read, write,
    heapStats() {
      return { heapInUse: wasm._MatteJsHeapInUse(), liveBuffers: wasm._MemLiveBufferCount(),
               heldLocks: wasm._MemHeldLockCount(), memoryBytes: wasm.HEAPU8.buffer.byteLength };
    },
  };
  for (const e of catalogue.operators) m[`OP_${e.constant}`] = e.code;
  for (const e of catalogue.blur_modes) m[`MODE_${e.constant}`] = e.code;
  for (const [alias, code] of Object.entries(catalogue.blur_mode_aliases))
    m[`MODE_${alias.toUpperCase()}`] = code;
  for (const row of catalogue.exports) m[row.short_name] = makeFunction(row);
  return Object.freeze(m);
}

// A canvas's RGBA pixels as an RGB image and an alpha mask.
function fromImageData(imageData) {
  const { width, height, data } = imageData ?? {};
  if (!Number.isInteger(width) || !Number.isInteger(height) || !data ||
      data.length !== 4 * width * height)
    throw new TypeError("fromImageData: an ImageData (width, height and 4 bytes a pixel) is needed");
  const pixels = width * height, rgb = new Uint8Array(3 * pixels), alpha = new Uint8Array(pixels);
  for (let i = 0; i < pixels; ++i) {
    rgb[3 * i] = data[4 * i];
    rgb[3 * i + 1] = data[4 * i + 1];
    rgb[3 * i + 2] = data[4 * i + 2];
    alpha[i] = data[4 * i + 3];
  }
  return { image: { width, height, data: rgb }, alpha: { width, height, data: alpha } };
}

// An image (or a mask, as grey) and an alpha mask (opaque when left out) as RGBA pixels: an
// ImageData where the platform has one.
function toImageData(image, alpha) {
  const { width, height, data } = image ?? {};
  const pixels = width * height;
  if (!Number.isInteger(width) || !Number.isInteger(height) || !data ||
      (data.length !== pixels && data.length !== 3 * pixels))
    throw new TypeError("toImageData: image must be an image or a mask { width, height, data }");
  if (alpha !== undefined && (alpha?.width !== width || alpha?.height !== height ||
                              alpha?.data?.length !== pixels))
    throw new RangeError(`toImageData: alpha must be a ${width} x ${height} mask`);
  const grey = data.length === pixels, rgba = new Uint8ClampedArray(4 * pixels);
  for (let i = 0; i < pixels; ++i) {
    rgba[4 * i] = grey ? data[i] : data[3 * i];
    rgba[4 * i + 1] = grey ? data[i] : data[3 * i + 1];
    rgba[4 * i + 2] = grey ? data[i] : data[3 * i + 2];
    rgba[4 * i + 3] = alpha ? alpha.data[i] : 255;
  }
  if (typeof ImageData === "function") return new ImageData(rgba, width, height);
  return { width, height, data: rgba };
}
