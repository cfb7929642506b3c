// Writes the JavaScript module's catalogue table (catalogue.js) and its TypeScript declarations
// (matte.d.ts) from the export catalogue's JSON, at build time:
//     node generate.mjs EXPORTS.json VERSION OUTPUT_FOLDER
// The functions' signatures in the declarations follow the rules matte.js builds its functions
// by: the positional arguments in C order (MaskBlur's result slot is its return value), then one
// options object of the keyword arguments, the optional positional ones, out (and mask_out for
// a coverage mask) and cell (and blur's allow_slow).
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";

const [jsonPath, version, output] = process.argv.slice(2);
const catalogue = JSON.parse(readFileSync(jsonPath, "utf8"));

writeFileSync(join(output, "catalogue.js"),
              "// Written from catalogue/exports.json by js/generate.mjs.\n" +
              `export const version = ${JSON.stringify(version)};\n` +
              `export default ${JSON.stringify(catalogue, null, 1)};\n`);

const types = {
  SOURCE_MASK: "Mask", DESTINATION_MASK: "Mask", INDICES: "Mask", COVERAGE: "Mask",
  SOURCE_PICTURE: "Image | Mask", DESTINATION_PICTURE: "Image | Mask", DESTINATION_IMAGE: "Image",
  TABLE: "Table", PALETTE: "Palette", INT: "number", FLAG: "boolean | number",
  OPERATOR: "Operator", BLUR_MODE: "BlurMode",
};
const outs = { DESTINATION_MASK: "out", DESTINATION_PICTURE: "out", DESTINATION_IMAGE: "out",
               COVERAGE: "mask_out" };
const names = (table) => table.flatMap((e) => e.name.includes("_")
  ? [e.name, e.name.replace(/_/g, "-")] : [e.name]);
const quoted = (list) => list.map((n) => JSON.stringify(n)).join(" | ");
const comment = (text) => "/** " + text.replace(/\*\//g, "* /") + " */";

const lines = [
  "// Written from the export catalogue by js/generate.mjs.",
  "export interface Mask { width: number; height: number; data: Uint8Array | Uint8ClampedArray; }",
  "/** 3 bytes a pixel (r, g, b), width x height pixels. */",
  "export interface Image { width: number; height: number; data: Uint8Array | Uint8ClampedArray; }",
  `export type Operator = number | ${quoted(names(catalogue.operators))};`,
  `export type BlurMode = number | ${quoted([...names(catalogue.blur_modes),
                                             ...Object.keys(catalogue.blur_mode_aliases)])};`,
  "export type Table = ArrayLike<number>;",
  "/** Up to 256 colours: [r, g, b] triples, or their values in one flat list. */",
  "export type Palette = ArrayLike<ArrayLike<number>> | ArrayLike<number>;",
  "export type Cell = [number, number];",
  "export declare class MatteError extends Error {",
  "  export: string; reporter: string; function: number | null; detail: number | null;",
  "  reports: Array<[number, number]>;",
  "}",
  "export declare class LockError extends MatteError {}",
  "export declare class OutOfMemoryError extends MatteError {}",
  "export interface HeapStats { heapInUse: number; liveBuffers: number; heldLocks: number; memoryBytes: number; }",
  "export interface Matte {",
  "  readonly version: string;",
  '  readonly build: "simd" | "baseline";',
  "  /** The Emscripten module under the functions: the exports' and the services' C functions (for fault injection in tests). */",
  "  readonly wasm: Record<string, any>;",
  "  readonly Error: typeof MatteError;",
  "  readonly LockError: typeof LockError;",
  "  readonly OutOfMemoryError: typeof OutOfMemoryError;",
  "  readonly OPERATORS: Readonly<Record<string, number>>;",
  "  readonly BLUR_MODES: Readonly<Record<string, number>>;",
  "  readonly EXPORTS: Readonly<Record<string, string>>;",
  "  readonly CATALOGUE: Readonly<Record<string, unknown>>;",
  "  readonly MAX_BLUR_RADIUS: number;",
];
for (const e of catalogue.operators) lines.push(`  readonly OP_${e.constant}: number;`);
for (const e of catalogue.blur_modes) lines.push(`  readonly MODE_${e.constant}: number;`);
for (const alias of Object.keys(catalogue.blur_mode_aliases))
  lines.push(`  readonly MODE_${alias.toUpperCase()}: number;`);
for (const row of catalogue.exports) {
  const args = row.arguments.filter((a) => a.role !== "RESULT");
  const required = args.filter((a) => a.form === "positional");
  const optional = args.filter((a) => a.form === "optional");
  const keywords = args.filter((a) => a.form !== "positional");
  const changed = args.filter((a) => a.role in outs)
    .sort((a, b) => (outs[a.role] !== "out") - (outs[b.role] !== "out"));
  const returns = changed.length > 1 ? `[${changed.map((a) => types[a.role]).join(", ")}]`
    : changed.length ? types[changed[0].role] : "Mask";
  const options = keywords.map((a) => `${a.keyword}?: ${types[a.role]}`);
  for (const a of changed) options.push(`${outs[a.role]}?: ${types[a.role]}`);
  options.push("cell?: Cell");
  if (row.short_name === "blur") options.push("allow_slow?: boolean | number");
  // One overload for each count of optional arguments given by position before the options.
  lines.push(`  ${comment(`${row.name}: ${row.summary}.`)}`);
  for (let given = 0; given <= optional.length; ++given) {
    const parameters = [...required, ...optional.slice(0, given)]
      .map((a) => `${a.keyword}: ${types[a.role]}`);
    const named = new Set(optional.slice(0, given).map((a) => a.keyword));
    parameters.push(`options?: { ${options.filter((o) => !named.has(o.split("?")[0])).join("; ")} }`);
    lines.push(`  ${row.short_name}(${parameters.join(", ")}): ${returns};`);
  }
}
lines.push(
  "  /** The RGB image and the alpha mask of a canvas ImageData (or any { width, height, data } of 4 bytes a pixel). */",
  "  fromImageData(imageData: { width: number; height: number; data: ArrayLike<number> }): { image: Image; alpha: Mask };",
  "  /** An ImageData (where the platform has one, else an object of its shape) of an image or mask, with an alpha mask (255 when left out). */",
  "  toImageData(image: Image | Mask, alpha?: Mask): ImageData | { width: number; height: number; data: Uint8ClampedArray };",
  "  /** The mask (PGM) or RGB image (PPM) of a PGM/PPM file's bytes; other formats through the browser's decoders. */",
  "  read(bytes: Uint8Array | ArrayBuffer | ArrayBufferView, options?: { max_pixels?: number }): Mask | Image;",
  "  /** The bytes of a binary PGM (a mask) or PPM (an image) file; \"pnm\": whichever the picture is. */",
  "  write(picture: Mask | Image, format?: \"pgm\" | \"ppm\" | \"pnm\"): Uint8Array;",
  "  /** The heap's bytes in use and the buffers and locks alive between calls (all 0 but the heap's). */",
  "  heapStats(): HeapStats;",
  "}",
  "export interface InitOptions {",
  "  /** Force the build: true for SIMD128, false for the baseline; by default the engine's. */",
  "  simd?: boolean;",
  "  /** The .wasm's bytes, where the module cannot read or fetch them itself. */",
  "  wasmBinary?: ArrayBuffer | Uint8Array;",
  "}",
  "export declare function init(options?: InitOptions): Promise<Matte>;",
  "export declare const simdProbe: Uint8Array;",
  "");
writeFileSync(join(output, "matte.d.ts"), lines.join("\n"));
