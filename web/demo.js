// The demo page: a photo, a mask made from it, and one of matte's functions on them, with the
// controls of the function's arguments made from its catalogue row (m.CATALOGUE), as every front
// end's are. Served from the repository's root (python3 -m http.server), after
// cmake --build --preset wasm has made the module in build/wasm/js/package.
import { init } from "../build/wasm/js/package/matte.js";

const $ = (id) => document.getElementById(id);
const status = (text) => { $("status").textContent = text; };
const m = await init();

// A canvas's pixels through the browser's own decoders.
async function decode(blob) {
  const bitmap = await createImageBitmap(blob);
  const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
  const context = canvas.getContext("2d");
  context.drawImage(bitmap, 0, 0);
  return m.fromImageData(context.getImageData(0, 0, bitmap.width, bitmap.height));
}
function show(id, picture) {
  const canvas = $(id);
  canvas.width = picture.width;
  canvas.height = picture.height;
  canvas.getContext("2d").putImageData(m.toImageData(picture), 0, 0);
}

let photo = null;  // { image, alpha }
const grey = (image) => {
  const data = new Uint8Array(image.width * image.height);
  for (let i = 0; i < data.length; ++i)
    data[i] = (77 * image.data[3 * i] + 150 * image.data[3 * i + 1] + 29 * image.data[3 * i + 2]) >> 8;
  return { width: image.width, height: image.height, data };
};
function currentMask() {
  const level = Number($("mask-level").value);
  const mask = m.threshold(grey(photo.image), Number.isInteger(level) ? level : 128);
  return $("mask-invert").checked ? m.invert(mask) : mask;
}

// What each buffer role is given: the mask, the photo's grey, the photo, a backdrop.
function backdrop(image) {
  const data = new Uint8Array(image.data.length);
  for (let i = 0; i < data.length; i += 3) {
    const p = i / 3, x = p % image.width, y = Math.floor(p / image.width);
    const on = ((x >> 4) + (y >> 4)) & 1;
    data[i] = on ? 230 : 40; data[i + 1] = on ? 120 : 60; data[i + 2] = on ? 40 : 160;
  }
  return { width: image.width, height: image.height, data };
}
const table = Array.from({ length: 256 }, (_, v) => 255 - ((v * v) >> 8));
const palette = Array.from({ length: 256 }, (_, v) => [v, (v * 3) & 255, 255 - v]);
function buffers(mask) {
  return {
    SOURCE_MASK: mask, INDICES: grey(photo.image), DESTINATION_MASK: grey(photo.image),
    COVERAGE: mask, SOURCE_PICTURE: photo.image, DESTINATION_PICTURE: backdrop(photo.image),
    DESTINATION_IMAGE: photo.image, TABLE: table, PALETTE: palette,
  };
}

// The controls of a function's number, flag, operator and mode arguments, from its row.
const operation = $("operation");
for (const [name, row] of Object.entries(m.CATALOGUE)) operation.add(new Option(`${name} (${row.name})`, name));
operation.value = "blur";
function controls() {
  const row = m.CATALOGUE[operation.value];
  $("summary").textContent = row.summary;
  const box = $("options");
  box.replaceChildren();
  for (const a of row.arguments) {
    const id = `argument-${a.keyword}`;
    let input;
    if (a.role === "INT") {
      input = Object.assign(document.createElement("input"), { type: "number", min: a.low, max: a.high,
                                                                 value: a.default ?? 0 });
      if (a.keyword === "radius") input.value = 8;
    } else if (a.role === "FLAG") {
      input = Object.assign(document.createElement("input"), { type: "checkbox", checked: !!a.default });
    } else if (a.role === "OPERATOR" || a.role === "BLUR_MODE") {
      input = document.createElement("select");
      for (const [name, code] of Object.entries(a.role === "OPERATOR" ? m.OPERATORS : m.BLUR_MODES))
        input.add(new Option(name, name, false, code === (a.default ?? 0)));
    } else continue;
    input.id = id;
    input.dataset.keyword = a.keyword;
    input.dataset.role = a.role;
    const label = Object.assign(document.createElement("label"), { htmlFor: id,
      textContent: a.role === "INT" ? `${a.keyword} (${a.help}; ${a.low} to ${a.high})` : `${a.keyword} (${a.help})` });
    box.append(label, input);
  }
}

function run() {
  if (!photo) return;
  const row = m.CATALOGUE[operation.value];
  const mask = currentMask();
  show("mask", mask);
  const given = buffers(mask), options = {};
  for (const input of $("options").querySelectorAll("[data-keyword]"))
    options[input.dataset.keyword] = input.dataset.role === "FLAG" ? input.checked
      : input.dataset.role === "INT" ? Number(input.value) : input.value;
  const positional = row.arguments.filter((a) => a.form === "positional" && a.role !== "RESULT")
    .map((a) => given[a.role] ?? options[a.keyword]);
  for (const a of row.arguments) if (a.form === "positional") delete options[a.keyword];
  try {
    const start = performance.now();
    const result = m[operation.value](...positional, options);
    const took = performance.now() - start;
    show("result", Array.isArray(result) ? result[0] : result);
    $("result-caption").textContent = `Result: ${operation.value}, ${took.toFixed(1)} ms`;
    status(`${row.name} took ${took.toFixed(1)} ms on ${mask.width} x ${mask.height} (${m.build} build)`);
  } catch (error) {
    status(`${error.name}: ${error.message}`);
  }
}

async function load(blob) {
  try {
    photo = await decode(blob);
    show("input", photo.image);
    run();
  } catch (error) {
    status(`That file could not be read as an image: ${error.message}`);
  }
}
const sample = async () => load(await (await fetch(`../samples/${$("sample").value}`)).blob());

$("sample").addEventListener("change", sample);
$("file").addEventListener("change", () => $("file").files[0] && load($("file").files[0]));
const drop = $("drop");
drop.addEventListener("keydown", (e) => { if (e.key === "Enter" || e.key === " ") { e.preventDefault(); $("file").click(); } });
drop.addEventListener("dragover", (e) => { e.preventDefault(); drop.classList.add("over"); });
drop.addEventListener("dragleave", () => drop.classList.remove("over"));
drop.addEventListener("drop", (e) => {
  e.preventDefault();
  drop.classList.remove("over");
  if (e.dataTransfer.files[0]) load(e.dataTransfer.files[0]);
});
operation.addEventListener("change", () => { controls(); run(); });
$("controls").addEventListener("submit", (e) => { e.preventDefault(); run(); });
$("controls").addEventListener("change", (e) => { if (e.target.dataset.keyword || e.target.id.startsWith("mask")) run(); });
controls();
await sample();
