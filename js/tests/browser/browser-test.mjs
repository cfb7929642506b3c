// The demo page in a real browser: Debian's chromium, headless, driven by puppeteer-core, loads
// web/ from a server on 127.0.0.1, picks a sample, runs each of the 18 functions, and compares
// what the page shows (the input, the mask and each result, read back from its canvases) with
// what the native module gives for the same inputs (expected.json, by make_expected.py), byte for
// byte (by SHA-256); then does the same from the keyboard alone, and with the baseline build and
// in a module Worker. Any console error or page error fails it. Saves a screenshot.
//     node browser-test.mjs REPOSITORY SCREENSHOT.png      (after cmake --build --preset wasm)
import { createHash } from "node:crypto";
import { accessSync, constants, readFileSync } from "node:fs";
import { createServer } from "node:http";
import { delimiter, extname, join, normalize } from "node:path";
import puppeteer from "puppeteer-core";

const [root, screenshot] = process.argv.slice(2);
const expected = JSON.parse(readFileSync(new URL("./expected.json", import.meta.url), "utf8"));
const types = { ".html": "text/html", ".js": "text/javascript", ".mjs": "text/javascript",
                ".css": "text/css", ".wasm": "application/wasm", ".png": "image/png" };
const server = createServer((request, response) => {
  const path = normalize(decodeURIComponent(new URL(request.url, "http://x").pathname));
  const file = join(root, path.endsWith("/") ? path + "index.html" : path);
  try {
    const body = readFileSync(file);
    response.writeHead(200, { "content-type": types[extname(file)] ?? "application/octet-stream" });
    response.end(body);
  } catch {
    response.writeHead(404);
    response.end();
  }
});
await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
const url = `http://127.0.0.1:${server.address().port}/web/`;

const failures = [];
// The browser: MATTE_CHROMIUM, else the first chromium on PATH.
function chromium() {
  if (process.env.MATTE_CHROMIUM) return process.env.MATTE_CHROMIUM;
  for (const folder of (process.env.PATH ?? "").split(delimiter)) {
    const candidate = join(folder || ".", "chromium");
    try {
      accessSync(candidate, constants.X_OK);
      return candidate;
    } catch {}
  }
  throw new Error("no chromium on PATH; set MATTE_CHROMIUM to the browser's path");
}
// No background connections (this machine's network is closed to them) and no first-run work;
// the sandbox is turned off only for root, where Chromium will not start with it.
const args = ["--disable-gpu", "--disable-dev-shm-usage", "--disable-quic", "--no-first-run",
  "--disable-background-networking", "--disable-component-update", "--disable-sync"];
if (process.getuid?.() === 0) args.push("--no-sandbox");
const browser = await puppeteer.launch({ executablePath: chromium(), args });
try {
  const page = await browser.newPage();
  await page.setViewport({ width: 1400, height: 800 });
  page.on("console", (message) => {
    if (message.type() === "error") failures.push(`console error: ${message.text()}`);
  });
  page.on("pageerror", (error) => failures.push(`page error: ${error.message}`));
  page.on("requestfailed", (request) => failures.push(`request failed: ${request.url()}`));
  await page.goto(url);
  const status = () => page.$eval("#status", (e) => e.textContent);
  await page.waitForFunction(() => / took /.test(document.getElementById("status").textContent));
  await page.select("#sample", expected.sample);
  await page.waitForFunction((w) => document.getElementById("input").width === w,
                             {}, expected.input.width);

  // A canvas's bytes as the native module holds them: a mask's grey (the red channel), an
  // image's RGB.
  const shown = async (id, channels) => {
    const { width, height, data } = await page.$eval(`#${id}`, (canvas) => {
      const pixels = canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height);
      return { width: canvas.width, height: canvas.height, data: Array.from(pixels.data) };
    });
    const bytes = Buffer.from(data.filter((_, i) => (channels === 1 ? i % 4 === 0 : i % 4 !== 3)));
    return { width, height, channels, sha256: createHash("sha256").update(bytes).digest("hex") };
  };
  const compare = (what, got, want) => {
    if (JSON.stringify(got) !== JSON.stringify(want))
      failures.push(`${what}: the page shows ${JSON.stringify(got)}, the native module gives ${JSON.stringify(want)}`);
  };
  compare("input", await shown("input", 3), expected.input);
  compare("mask", await shown("mask", 1), expected.mask);
  for (const [name, want] of Object.entries(expected.results)) {
    await page.select("#operation", name);
    await page.waitForFunction((n) => document.getElementById("result-caption").textContent
      .startsWith(`Result: ${n},`), {}, name);
    if (!(await status()).includes(" took ")) failures.push(`${name}: ${await status()}`);
    compare(name, await shown("result", want.channels), want);
  }

  // From the keyboard alone: Tab reaches every control of the form, each has a label, and a
  // function chosen with the keys (Home, then the arrow keys on the list and on a number) runs and
  // shows the same bytes.
  const captioned = (name) => page.waitForFunction((n) => document.getElementById("result-caption")
    .textContent.startsWith(`Result: ${n},`), {}, name);
  const controls = await page.$$eval("#controls select, #controls input, #controls button, #controls [tabindex]",
    (list) => list.map((e) => ({ id: e.id, labelled: (e.labels?.length ?? 0) > 0 || !!e.getAttribute("aria-label") ||
                                                      (e.tagName === "BUTTON" && e.textContent.trim() !== "") })));
  await page.evaluate(() => document.activeElement?.blur());
  const reached = new Set();
  for (let k = 0; k < 3 * controls.length; ++k) {
    await page.keyboard.press("Tab");
    reached.add(await page.evaluate(() => document.activeElement?.id ?? ""));
  }
  for (const control of controls) {
    if (!reached.has(control.id)) failures.push(`keyboard: Tab never reaches #${control.id}`);
    if (!control.labelled) failures.push(`keyboard: #${control.id} has no label`);
  }
  const names = await page.$$eval("#operation option", (options) => options.map((o) => o.value));
  await page.focus("#operation");
  for (const [key, name] of [["Home", names[0]], ["ArrowDown", names[1]]]) {
    await page.keyboard.press(key);
    await captioned(name);
    compare(`${name} chosen with ${key}`, await shown("result", expected.results[name].channels), expected.results[name]);
  }
  await page.select("#operation", "blur");
  await captioned("blur");
  await page.focus("#argument-radius");
  await page.keyboard.press("ArrowUp");
  await page.waitForFunction(() => document.getElementById("argument-radius").value === "9");
  await page.keyboard.press("ArrowDown");
  await page.keyboard.press("Enter");
  await page.waitForFunction(() => document.getElementById("argument-radius").value === "8");
  await captioned("blur");
  compare("blur after the radius was stepped with the arrow keys and run with Enter",
          await shown("result", expected.results.blur.channels), expected.results.blur);

  // The other ways the module is loaded in a browser: the baseline build (for engines without
  // SIMD128) in the page, and the build init() picks in a module Worker. Each blurs the page's
  // mask as the blur above did and must give the native bytes.
  const elsewhere = await page.evaluate(async (module) => {
    const canvas = document.getElementById("mask");
    const rgba = canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height).data;
    const mask = { width: canvas.width, height: canvas.height,
                   data: Uint8Array.from({ length: canvas.width * canvas.height }, (_, i) => rgba[4 * i]) };
    const hex = async (bytes) => Array.from(new Uint8Array(await crypto.subtle.digest("SHA-256", bytes)),
                                            (b) => b.toString(16).padStart(2, "0")).join("");
    const { init } = await import(module);
    const baseline = await init({ simd: false });
    const source = `import { init } from ${JSON.stringify(module)};
      onmessage = async (e) => { const m = await init(); postMessage({ build: m.build, data: m.blur(e.data, 8).data }); };`;
    const worker = new Worker(URL.createObjectURL(new Blob([source], { type: "text/javascript" })), { type: "module" });
    const answer = new Promise((resolve, reject) => { worker.onmessage = (e) => resolve(e.data); worker.onerror = reject; });
    worker.postMessage(mask);
    const fromWorker = await answer;
    worker.terminate();
    return { baseline: { build: baseline.build, sha256: await hex(baseline.blur(mask, 8).data) },
             worker: { build: fromWorker.build, sha256: await hex(fromWorker.data) } };
  }, new URL("../build/wasm/js/package/matte.js", url).href);
  compare("blur by the baseline build in the page", elsewhere.baseline,
          { build: "baseline", sha256: expected.results.blur.sha256 });
  compare("blur in a module Worker", elsewhere.worker, { build: "simd", sha256: expected.results.blur.sha256 });

  if (screenshot) await page.screenshot({ path: screenshot });
} finally {
  await browser.close();
  server.close();
}
if (failures.length) {
  for (const failure of failures) console.error(`FAIL ${failure}`);
  process.exit(1);
}
console.log(`demo page: ${Object.keys(expected.results).length} functions show the native module's bytes in chromium`);
