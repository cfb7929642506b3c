"""Plain numpy models of the 18 exports, written from their rules (never by calling matte).

Each takes and returns uint8 arrays; arithmetic is done in int64 so no step wraps.
"""
import numpy as np


def _i(a):
    return a.astype(np.int64)


def op(s, d, code):
    s, d = _i(s), _i(d)
    code &= 0xFFFFFFFF
    rules = {
        0: lambda: np.minimum(d + s, 255),
        1: lambda: np.maximum(s - d, 0),
        2: lambda: np.abs(s - d),
        3: lambda: d * s // 255,
        4: lambda: d * (255 - s) // 255,
        5: lambda: np.maximum(s, d),
        6: lambda: np.minimum(s, d),
        7: lambda: d & s,
        8: lambda: d | s,
        9: lambda: np.where(s == 0, 0, d),
        10: lambda: np.where(s == 255, 0, d),
    }
    return (rules[code]() if code in rules else d).astype(np.uint8)


def invert(m):
    return (255 - _i(m)).astype(np.uint8)


def threshold(m, t):
    return np.where(_i(m) >= t, 255, 0).astype(np.uint8)


def map(m, table):
    return np.asarray(table, dtype=np.uint8)[m]


def fill(s, d, level):
    s, d = _i(s), _i(d)
    t = s * (level & 255) // 255
    return np.where(s != 0, np.maximum(d, t), d).astype(np.uint8)


def equalize(m):
    counts = np.bincount(m.ravel(), minlength=256)
    step = (m.size - counts[255] - counts[0]) // 254
    table = np.arange(256, dtype=np.int64)
    table[0], table[255] = 0, 255
    level = 1 if step <= 0 else 0
    running = 0
    for i in range(1, 255):
        running += counts[i]
        table[i] = level
        if running >= step:
            level += 1
            running -= step
    return table.astype(np.uint8)[m]


def placed(source, shape, dx, dy):
    """The source moved by (dx, dy) onto a destination of `shape`: its bytes and where it lies."""
    h, w = shape
    values = np.zeros((h, w), np.int64)
    inside = np.zeros((h, w), bool)
    sh, sw = source.shape[:2]
    y0, y1 = max(0, dy), min(h, sh + dy)
    x0, x1 = max(0, dx), min(w, sw + dx)
    if y0 < y1 and x0 < x1:
        values[y0:y1, x0:x1] = source[y0 - dy:y1 - dy, x0 - dx:x1 - dx]
        inside[y0:y1, x0:x1] = True
    return values, inside


def facing(source, shape, dx, dy):
    """For each destination pixel (x, y) the source pixel at (x + dx, y + dy), 0 outside."""
    return placed(source, shape, -dx, -dy)


def add(s, d, dx, dy, saturate):
    c, inside = placed(s, d.shape, dx, dy)
    d = _i(d)
    new = np.minimum(d + c, 255) if saturate else np.maximum(d, c)
    return np.where(inside & (c != 0), new, d).astype(np.uint8)


def subtract(s, d, dx, dy, saturate):
    c, inside = placed(s, d.shape, dx, dy)
    d = _i(d)
    if saturate:
        return np.where(inside, np.maximum(c - d, 0), d).astype(np.uint8)
    return np.where(inside & (c != 0), np.minimum(d, c), d).astype(np.uint8)


def difference(s, d, dx, dy):
    c, inside = placed(s, d.shape, dx, dy)
    d = _i(d)
    return np.where(inside & (c != 0), np.abs(c - d), d).astype(np.uint8)


def intersect(s, d, dx, dy, bitwise):
    v, _ = facing(s, d.shape, dx, dy)
    d = _i(d)
    return (d & v if bitwise else np.where(v == 0, 0, d)).astype(np.uint8)


def erode(s, d, dx, dy, saturate):
    v, inside = facing(s, d.shape, dx, dy)
    d = _i(d)
    new = np.maximum(d - v, 0) if saturate else np.where(v != 0, 0, d)
    return np.where(inside, new, d).astype(np.uint8)


def dilate(s, d, dx, dy, saturate):
    v, inside = facing(s, d.shape, dx, dy)
    d = _i(d)
    new = np.minimum(d + v, 255) if saturate else np.maximum(d, v)
    return np.where(inside, new, d).astype(np.uint8)


def blur(m, r, mode, crop):
    h, w = m.shape
    k = 2 * r + 1
    padded = np.zeros((h + 4 * r, w + 4 * r), np.int64)
    padded[2 * r:2 * r + h, 2 * r:2 * r + w] = m
    sums = np.zeros((padded.shape[0] + 1, padded.shape[1] + 1), np.int64)
    sums[1:, 1:] = padded.cumsum(0).cumsum(1)
    boxes = sums[k:, k:] - sums[:-k, k:] - sums[k:, :-k] + sums[:-k, :-k]  # (h + 2r, w + 2r)
    enlarged = boxes // (k * k)
    if mode == 1:
        enlarged[r:r + h, r:r + w] = np.maximum(enlarged[r:r + h, r:r + w], m)
    if not crop:
        return enlarged.astype(np.uint8)
    centre = enlarged[r:r + h, r:r + w]
    if mode == 0:
        centre = centre * _i(m) // 255
    return centre.astype(np.uint8)


def full_palette(colours):
    table = np.zeros((256, 3), np.uint8)
    colours = np.asarray(colours, dtype=np.uint8).reshape(-1, 3)
    table[:len(colours)] = colours
    return table


def palette(image, colours, indices):
    return full_palette(colours)[indices]


def palette_at(image, colours, indices, dx, dy):
    values, inside = placed(indices, image.shape[:2], dx, dy)
    painted = full_palette(colours)[values]
    return np.where(inside[..., None], painted, image).astype(np.uint8)


def blend(d, s, m):
    """The merge blend ((255 - m) d + m s) // 255, per byte, m broadcast over channels."""
    d, s, m = _i(d), _i(s), _i(m)
    if d.ndim == 3:
        m = m[..., None]
    return ((255 - m) * d + m * s) // 255


def merge(s, d, m):
    mm = m[..., None] if d.ndim == 3 else m
    return np.where(mm != 0, blend(d, s, m), d).astype(np.uint8)


def merge2(s, d, sm, dm):
    smm = sm[..., None] if d.ndim == 3 else sm
    dmm = dm[..., None] if d.ndim == 3 else dm
    new = np.where(dmm == 0, s, blend(d, s, sm))
    return np.where(smm != 0, new, d).astype(np.uint8)


def merge_at(sm, s, dm, d, dx, dy, threshold, saturate):
    c, inside = placed(sm, dm.shape, dx, dy)
    placed_source = np.zeros(d.shape, np.int64)
    for channel in range(d.shape[2] if d.ndim == 3 else 1):
        plane = s[..., channel] if d.ndim == 3 else s
        values, _ = placed(plane, dm.shape, dx, dy)
        if d.ndim == 3:
            placed_source[..., channel] = values
        else:
            placed_source = values
    a = _i(dm)
    covered = inside & (c != 0)
    copy = a <= threshold
    new = np.where((copy[..., None] if d.ndim == 3 else copy), placed_source,
                   blend(d, placed_source, c))
    cov = covered[..., None] if d.ndim == 3 else covered
    image = np.where(cov, new, d).astype(np.uint8)
    grown = np.minimum(a + c, 255) if saturate else np.maximum(a, c)
    mask = np.where(covered, grown, a).astype(np.uint8)
    return image, mask
