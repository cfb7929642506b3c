// A Worker thread that loads the module and answers with one call's bytes (module.test.mjs).
import { parentPort, workerData } from "node:worker_threads";

const { init } = await import(workerData.module);
const m = await init({ simd: workerData.simd });
parentPort.postMessage(Array.from(m.invert({ width: 2, height: 1, data: new Uint8Array([0, 200]) }).data));
