// Type-checked (tsc --noEmit --strict) against the installed package's declarations: the
// functions' arguments, options and results as the catalogue gives them, and what they refuse.
import { init, LockError, type Mask, type Image } from "matte";

const m = await init();
const mask: Mask = { width: 2, height: 1, data: new Uint8Array(2) };
const image: Image = { width: 2, height: 1, data: new Uint8Array(6) };
const soft: Mask = m.blur(mask, 8, { mode: "product", crop: true });
const shifted: Mask = m.add(mask, soft, { dx: 3, dy: -5, saturate: true, out: mask });
const [merged, coverage]: [Image | Mask, Mask] = m.merge_at(mask, image, mask, image, { threshold: 4, mask_out: mask });
const painted: Image = m.palette_at(image, [[1, 2, 3]], mask, { dx: 1 });
m.op(mask, shifted, "multiply-inverse");
m.op(mask, shifted, m.OP_MAX);
m.threshold(mask);
m.fill(mask, mask, 12, { cell: [4, 4] });
m.blur(mask, { radius: 2, allow_slow: true });
const rgba = m.toImageData(merged, coverage);
const { image: back, alpha } = m.fromImageData(rgba);
const file: Uint8Array = m.write(mask, "pgm");
const read: Mask | Image = m.read(file, { max_pixels: 1 << 20 });
console.log(painted.width, back.width, alpha.height, read.width, m.build === "simd", m.MAX_BLUR_RADIUS);
try {
  m.invert(mask);
} catch (error) {
  if (error instanceof LockError) console.log(error.export, error.detail);
}
// @ts-expect-error: PNG is the browser's to write
m.write(mask, "png");
// @ts-expect-error: no option dz
m.add(mask, mask, { dz: 1 });
// @ts-expect-error: no operator "plus"
m.op(mask, mask, "plus");
// @ts-expect-error: invert returns a mask, not a number
const wrong: number = m.invert(mask);
// @ts-expect-error: merge_at returns the image and the coverage
const single: Mask = m.merge_at(mask, image, mask, image);
console.log(wrong, single);
