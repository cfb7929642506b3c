/* The catalogue of matte's exports: every fact a host, the tool or the Python module needs about
 * one export, written once, as X-macros that each consumer expands into its own table.
 *
 * MATTE_EXPORTS(X) calls X(Name, CONSTANT, short_name, function, lock, memory, buffer) once per
 * export, in the order of matte.h:
 *   Name       the exported symbol (MaskOp);
 *   CONSTANT   the suffix of its FUNCTION_ number in error_service.h (FUNCTION_MASK_OP);
 *   short_name the name the tool's subcommand and the Python function give it (op; the tool
 *              writes an underscore as a hyphen: palette-at);
 *   function   the function number it passes to ReportError (6 and 7 belong to two exports each);
 *   lock       the detail code it passes when a lock fails, MATTE_NO_DETAIL if it reports none;
 *   memory     the detail code it passes when scratch memory runs out, MATTE_NO_DETAIL if none;
 *   buffer     the detail code it passes when the buffer service refuses to create a buffer,
 *              MATTE_NO_DETAIL if it makes none (MaskBlur shares it with its lock failure).
 *
 * MATTE_MASK_OPERATORS(X) calls X(CONSTANT, name, code, rule) for MaskOp's operators (MATTE_OP_
 * codes in matte.h) and MATTE_BLUR_MODES(X) calls X(CONSTANT, name, code, rule) for MaskBlur's
 * modes (MATTE_BLUR_ codes); `name` is the word the tool and the module accept, with a hyphen
 * spelled as an underscore (multiply_inverse: the tool also accepts multiply-inverse). */
#ifndef MATTE_EXPORTS_H
#define MATTE_EXPORTS_H

#define MATTE_NO_DETAIL (-1)

/* clang-format off */
#define MATTE_EXPORTS(X)                                                         \
  X(MaskOp,         MASK_OP,          op,         2,  1, MATTE_NO_DETAIL, MATTE_NO_DETAIL) \
  X(MaskInvert,     MASK_INVERT,      invert,     6,  1, MATTE_NO_DETAIL, MATTE_NO_DETAIL) \
  X(MaskThresh,     MASK_THRESH,      threshold,  7,  1, MATTE_NO_DETAIL, MATTE_NO_DETAIL) \
  X(MaskMap,        MASK_MAP,         map,        11, 0, MATTE_NO_DETAIL, MATTE_NO_DETAIL) \
  X(MaskFill,       MASK_FILL,        fill,       10, 1, MATTE_NO_DETAIL, MATTE_NO_DETAIL) \
  X(MaskEqualize,   MASK_EQUALIZE,    equalize,   6,  1, MATTE_NO_DETAIL, MATTE_NO_DETAIL) \
  X(MaskAddEx,      MASK_ADD_EX,      add,        3,  1, 0,               MATTE_NO_DETAIL) \
  X(MaskSubEx,      MASK_SUB_EX,      subtract,   4,  1, 0,               MATTE_NO_DETAIL) \
  X(MaskDiffEx,     MASK_DIFF_EX,     difference, 5,  1, 0,               MATTE_NO_DETAIL) \
  X(MaskAndEx,      MASK_AND_EX,      intersect,  7,  1, 0,               MATTE_NO_DETAIL) \
  X(MaskErosion,    MASK_EROSION,     erode,      8,  1, 0,               MATTE_NO_DETAIL) \
  X(MaskDilation,   MASK_DILATION,    dilate,     9,  1, 0,               MATTE_NO_DETAIL) \
  X(MaskBlur,       MASK_BLUR,        blur,       12, 1, 0,               1)               \
  X(ApplyPalette,   APPLY_PALETTE,    palette,    0,  0, MATTE_NO_DETAIL, MATTE_NO_DETAIL) \
  X(ApplyPaletteEx, APPLY_PALETTE_EX, palette_at, 1,  1, 0,               MATTE_NO_DETAIL) \
  X(MergeImage,     MERGE_IMAGE,      merge,      13, 0, MATTE_NO_DETAIL, MATTE_NO_DETAIL) \
  X(MergeImage2,    MERGE_IMAGE_2,    merge2,     14, 0, MATTE_NO_DETAIL, MATTE_NO_DETAIL) \
  X(MergeImageEx,   MERGE_IMAGE_EX,   merge_at,   15, MATTE_NO_DETAIL, 0, MATTE_NO_DETAIL)

#define MATTE_MASK_OPERATORS(X)                                               \
  X(ADD,              add,              0,  "d + s, at most 255")             \
  X(SUBTRACT,         subtract,         1,  "s - d, at least 0")              \
  X(DIFFERENCE,       difference,       2,  "|s - d|")                        \
  X(MULTIPLY,         multiply,         3,  "d * s / 255, truncated")         \
  X(MULTIPLY_INVERSE, multiply_inverse, 4,  "d * (255 - s) / 255, truncated") \
  X(MAX,              max,              5,  "the larger of d and s")          \
  X(MIN,              min,              6,  "the smaller of d and s")         \
  X(AND,              and,              7,  "d & s (bitwise)")                \
  X(OR,               or,               8,  "d | s (bitwise)")                \
  X(CLEAR_UNCOVERED,  clear_uncovered,  9,  "0 where s is 0, else d")         \
  X(CLEAR_COVERED,    clear_covered,    10, "0 where s is 255, else d")

#define MATTE_BLUR_MODES(X)                                                          \
  X(PRODUCT, product, 0, "with a crop: the centre multiplied by the source")        \
  X(MAXIMUM, max,     1, "raised to the source (MaskAddEx in its maximum mode)")    \
  X(PLAIN,   none,    2, "the box means alone; so is every other value")
/* clang-format on */

/* The largest radius the tool and the Python module pass to MaskBlur: up to it, the sum of a
 * (2r + 1) x (2r + 1) box of 255s fits a 32-bit int and the blur runs on 32-bit sums (the library
 * itself takes larger radii, on slower 64-bit sums). */
#define MATTE_BLUR_MAX_RADIUS 1450

#endif /* MATTE_EXPORTS_H */
