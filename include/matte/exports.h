/* The catalogue of matte's exports: every fact a host, the tool or the Python module needs about
 * one export, written once, as X-macros that each consumer expands into its own table (the
 * library its function numbers and detail codes, the front ends their options, checks,
 * signatures, help and documents).
 *
 * MATTE_EXPORTS(X) calls X(Name, CONSTANT, short_name, function, lock, memory, buffer, REACH,
 * summary, rule) once per export, in the order of matte.h:
 *   Name       the exported symbol (MaskOp);
 *   CONSTANT   the suffix of its FUNCTION_ number in error_service.h (FUNCTION_MASK_OP);
 *   short_name the name the tool's subcommand and the Python function give it (op; the tool
 *              writes an underscore as a hyphen: palette-at);
 *   function   the function number it passes to ReportError (6 and 7 belong to two exports each);
 *   lock       the detail code it passes when a lock fails, MATTE_NO_DETAIL if it reports none;
 *   memory     the detail code it passes when scratch memory runs out, MATTE_NO_DETAIL if none;
 *   buffer     the detail code it passes when the buffer service refuses to create a buffer,
 *              MATTE_NO_DETAIL if it makes none (MaskBlur shares it with its lock failure);
 *   REACH      what each result byte is made from: PIXEL (the bytes of the same pixel of each
 *              input), OFFSET (of the pixel facing it in a buffer at an offset) or WHOLE (of
 *              more: a neighbourhood, or the whole buffer);
 *   summary    one line: what it does;
 *   rule       the exact rule, byte by byte. A formula between backquotes is written in the
 *              integer arithmetic of C over non-negative values (// the truncating division, &
 *              and | bitwise, min, max, abs and where(condition, then, else) elementwise), with
 *              d the destination byte before the call and s the source byte paired with it.
 *
 * MATTE_ARGUMENTS(X) calls X(CONSTANT, c_name, keyword, ROLE, FORM, low, high, fallback, help)
 * once per argument, in each export's C order:
 *   CONSTANT   the export's (as above);
 *   c_name     the argument's name in matte.h; keyword its name in the Python module and, '_'
 *              written '-', the tool's option or positional name;
 *   ROLE       MATTE_ROLE_<ROLE>: what it is (MATTE_ARGUMENT_ROLES below);
 *   FORM       MATTE_FORM_<FORM>: POSITIONAL (required), OPTIONAL (positional or keyword, with a
 *              default) or KEYWORD (keyword only, with a default) in Python; in the tool every
 *              buffer and the operator is a positional word, every other argument an option;
 *   low, high  the range the front ends take for a number, and for an operator or mode the codes
 *              of its names (0, 0 for the others; the library itself takes any value);
 *   fallback   its default (a code for a mode, 0 or 1 for a flag), when FORM is not POSITIONAL;
 *   help       one line for the tool's option and the docstring.
 *
 * MATTE_MASK_OPERATORS(X) calls X(CONSTANT, name, code, rule) for MaskOp's operators (MATTE_OP_
 * codes in matte.h) and MATTE_BLUR_MODES(X) calls X(CONSTANT, name, code, rule) for MaskBlur's
 * modes (MATTE_BLUR_ codes); `name` is the word every front end accepts, in any case, with an
 * underscore or a hyphen (multiply_inverse, Multiply-Inverse). */
#ifndef MATTE_EXPORTS_H
#define MATTE_EXPORTS_H

#define MATTE_NO_DETAIL (-1)

/* The largest radius the tool and the Python module pass to MaskBlur: up to it, the sum of a
 * (2r + 1) x (2r + 1) box of 255s fits a 32-bit int and the blur runs on 32-bit sums (the library
 * itself takes larger radii, on slower 64-bit sums). */
#define MATTE_BLUR_MAX_RADIUS 1450

/* What an argument is. The buffers: a mask read (SOURCE_MASK), a mask changed in place
 * (DESTINATION_MASK), a 24-bit image or a mask read or changed (SOURCE_PICTURE,
 * DESTINATION_PICTURE), a 24-bit image changed (DESTINATION_IMAGE), an index mask read
 * (INDICES), the coverage mask MergeImageEx raises beside its destination (COVERAGE), the slot
 * MaskBlur's result is handed back in (RESULT). The values: 256 bytes (TABLE), 256 colours of 3
 * bytes (PALETTE), an int (INT), a truth value (FLAG), and a code with names (OPERATOR of
 * MATTE_MASK_OPERATORS, BLUR_MODE of MATTE_BLUR_MODES). */
#define MATTE_ARGUMENT_ROLES(X) \
  X(SOURCE_MASK)                \
  X(DESTINATION_MASK)           \
  X(SOURCE_PICTURE)             \
  X(DESTINATION_PICTURE)        \
  X(DESTINATION_IMAGE)          \
  X(INDICES)                    \
  X(COVERAGE)                   \
  X(RESULT)                     \
  X(TABLE)                      \
  X(PALETTE)                    \
  X(INT)                        \
  X(FLAG)                       \
  X(OPERATOR)                   \
  X(BLUR_MODE)

#define MATTE_ROLE_CODE(role) MATTE_ROLE_##role,
enum { MATTE_ARGUMENT_ROLES(MATTE_ROLE_CODE) MATTE_ROLE_COUNT };
#undef MATTE_ROLE_CODE
enum { MATTE_FORM_POSITIONAL, MATTE_FORM_OPTIONAL, MATTE_FORM_KEYWORD };

/* clang-format off */
#define MATTE_EXPORTS(X)                                                         \
  X(MaskOp,         MASK_OP,          op,         2,  1, MATTE_NO_DETAIL, MATTE_NO_DETAIL, PIXEL, \
    "combine SOURCE into DESTINATION pixel by pixel with an operator; two masks of one size", \
    "Each destination byte d becomes op(s, d) with s the source byte at the same place, by the " \
    "operator's formula below; a code from MATTE_OP_COUNT up changes nothing (and returns 1). " \
    "A destination of another size returns 0 without a report.") \
  X(MaskInvert,     MASK_INVERT,      invert,     6,  1, MATTE_NO_DETAIL, MATTE_NO_DETAIL, PIXEL, \
    "every byte v becomes 255 - v", \
    "Every byte: `d = 255 - d`.") \
  X(MaskThresh,     MASK_THRESH,      threshold,  7,  1, MATTE_NO_DETAIL, MATTE_NO_DETAIL, PIXEL, \
    "bytes at or above the threshold become 255, the others 0", \
    "Every byte, compared as an int with the threshold t (any int: 0 or less makes every byte " \
    "255, above 255 every byte 0): `d = where(d >= threshold, 255, 0)`.") \
  X(MaskMap,        MASK_MAP,         map,        11, 0, MATTE_NO_DETAIL, MATTE_NO_DETAIL, PIXEL, \
    "every byte v becomes table[v]", \
    "Every byte through the 256-byte table: `d = table[d]`.") \
  X(MaskFill,       MASK_FILL,        fill,       10, 1, MATTE_NO_DETAIL, MATTE_NO_DETAIL, PIXEL, \
    "raise DESTINATION to LEVEL x SOURCE / 255 where SOURCE is set (never lowers it); two " \
    "masks of one size", \
    "With s the source byte at the same place and L the level's low 8 bits (the front ends " \
    "take 0 to 255, where L is the level): `d = where(s != 0, max(d, s * (level & 255) // 255), " \
    "d)`. A destination of another size returns 0 without a report.") \
  X(MaskEqualize,   MASK_EQUALIZE,    equalize,   6,  1, MATTE_NO_DETAIL, MATTE_NO_DETAIL, WHOLE, \
    "histogram equalisation of the partly covered values (1-254), which never raises a value; " \
    "0 and 255 stay", \
    "With count[v] the number of bytes of value v and N the mask's pixel count, " \
    "step = (N - count[0] - count[255]) // 254. Value v becomes table[v]: table[0] = 0, " \
    "table[255] = 255, and for v = 1 .. 254 in turn, with level starting at 0 (at 1 when step " \
    "is 0, which makes the table the identity) and a running sum starting at 0: sum += " \
    "count[v]; table[v] = level; then if sum >= step, level += 1 and sum -= step. The level " \
    "rises at most once per value and the surplus of a crowded value is carried on in the sum.") \
  X(MaskAddEx,      MASK_ADD_EX,      add,        3,  1, 0,               MATTE_NO_DETAIL, OFFSET, \
    "combine SOURCE placed at (dx, dy) into DESTINATION: the larger of the two where SOURCE " \
    "is set, or with saturate the sum up to 255", \
    "Source pixel (u, v) lands on destination pixel (u + dx, v + dy); every one that lands " \
    "inside, with s its byte: `d = where(s != 0, max(d, s), d)`, or with saturate " \
    "`d = where(s != 0, min(d + s, 255), d)`. Other pixels stay; any sizes.") \
  X(MaskSubEx,      MASK_SUB_EX,      subtract,   4,  1, 0,               MATTE_NO_DETAIL, OFFSET, \
    "SOURCE placed at (dx, dy) into DESTINATION: the smaller of the two where SOURCE is set, " \
    "or with saturate SOURCE - DESTINATION floored at 0", \
    "Source pixel (u, v) lands on destination pixel (u + dx, v + dy); every one that lands " \
    "inside, with s its byte: `d = where(s != 0, min(d, s), d)`, or with saturate " \
    "`d = max(s - d, 0)` (a source byte of 0 then clears d). Other pixels stay; any sizes.") \
  X(MaskDiffEx,     MASK_DIFF_EX,     difference, 5,  1, 0,               MATTE_NO_DETAIL, OFFSET, \
    "|SOURCE - DESTINATION| where SOURCE, placed at (dx, dy), is set", \
    "Source pixel (u, v) lands on destination pixel (u + dx, v + dy); every one that lands " \
    "inside, with s its byte: `d = where(s != 0, abs(s - d), d)`. Other pixels stay; any sizes.") \
  X(MaskAndEx,      MASK_AND_EX,      intersect,  7,  1, 0,               MATTE_NO_DETAIL, OFFSET, \
    "keep DESTINATION only where the shifted SOURCE is set (0 elsewhere and outside SOURCE), " \
    "or with bitwise AND the bytes", \
    "Destination pixel (x, y) faces source pixel (x + dx, y + dy), with s its byte, 0 where " \
    "it faces none: every destination pixel `d = where(s == 0, 0, d)`, or with bitwise " \
    "`d = d & s`. Any sizes.") \
  X(MaskErosion,    MASK_EROSION,     erode,      8,  1, 0,               MATTE_NO_DETAIL, OFFSET, \
    "take the shifted SOURCE away from DESTINATION: clear where it is set, or with saturate " \
    "subtract it (floored at 0)", \
    "Destination pixel (x, y) faces source pixel (x + dx, y + dy); every one that faces a " \
    "source pixel, with s its byte: `d = where(s != 0, 0, d)`, or with saturate " \
    "`d = max(d - s, 0)`. Pixels facing none stay; any sizes.") \
  X(MaskDilation,   MASK_DILATION,    dilate,     9,  1, 0,               MATTE_NO_DETAIL, OFFSET, \
    "add the shifted SOURCE to DESTINATION: the maximum, or with saturate the sum up to 255", \
    "Destination pixel (x, y) faces source pixel (x + dx, y + dy); every one that faces a " \
    "source pixel, with s its byte: `d = max(d, s)`, or with saturate `d = min(d + s, 255)`. " \
    "Pixels facing none stay; any sizes.") \
  X(MaskBlur,       MASK_BLUR,        blur,       12, 1, 0,               1, WHOLE, \
    "box blur with a (2r+1) x (2r+1) box into a mask r pixels larger on every side, or with " \
    "crop the source's size", \
    "Pixel (X, Y) of the enlarged mask (r pixels larger on every side) is the sum of the " \
    "(2r + 1)^2 source bytes centred on source pixel (X - r, Y - r), zeros beyond the source's " \
    "edges, // (2r + 1)^2. In the maximum mode the enlarged pixel over each source pixel s " \
    "becomes max(e, s) (MaskAddEx, not saturating); with crop the result is the centre at the " \
    "source's size, and in the product mode with crop each centre byte e becomes e * s // 255 " \
    "(MaskOp's multiply). Any other mode is plain.") \
  X(ApplyPalette,   APPLY_PALETTE,    palette,    0,  0, MATTE_NO_DETAIL, MATTE_NO_DETAIL, PIXEL, \
    "every IMAGE pixel becomes the palette colour of the INDICES byte at its place; of one size", \
    "Every image pixel (r, g, b) = palette[3 * i], palette[3 * i + 1], palette[3 * i + 2] " \
    "with i the index byte at the same place. An index mask of another size returns 0 " \
    "without a report.") \
  X(ApplyPaletteEx, APPLY_PALETTE_EX, palette_at, 1,  1, 0,               MATTE_NO_DETAIL, OFFSET, \
    "the same with INDICES placed at (dx, dy) on IMAGE; any sizes", \
    "Index pixel (u, v) lands on image pixel (u + dx, v + dy); every one that lands inside, " \
    "with i its byte, paints it with palette[3 * i .. 3 * i + 2]. Other pixels stay.") \
  X(MergeImage,     MERGE_IMAGE,      merge,      13, 0, MATTE_NO_DETAIL, MATTE_NO_DETAIL, PIXEL, \
    "blend SOURCE into DESTINATION through MASK: 0 keeps the destination, 255 takes the source; " \
    "all of one size", \
    "With m the mask byte and s the source byte at the same place, each byte of each " \
    "destination pixel (the three of an image, the one of a mask): " \
    "`d = where(m != 0, ((255 - m) * d + m * s) // 255, d)`.") \
  X(MergeImage2,    MERGE_IMAGE_2,    merge2,     14, 0, MATTE_NO_DETAIL, MATTE_NO_DETAIL, PIXEL, \
    "as merge with SOURCE_MASK as the weight; where it is set and DESTINATION_MASK is 0 the " \
    "source is copied; all of one size", \
    "With m the source mask byte, a the destination mask byte and s the source byte at the " \
    "same place, each byte of each destination pixel: where m is 0 it stays, else where a is 0 " \
    "the source is copied, else it is blended as by MergeImage: `d = where(m == 0, d, " \
    "where(a == 0, s, ((255 - m) * d + m * s) // 255))`.") \
  X(MergeImageEx,   MERGE_IMAGE_EX,   merge_at,   15, MATTE_NO_DETAIL, 0, MATTE_NO_DETAIL, OFFSET, \
    "merge SOURCE, placed at (dx, dy) under SOURCE_MASK, into DESTINATION while " \
    "DESTINATION_MASK accumulates its coverage", \
    "Source pixel (u, v) lands on destination pixel (u + dx, v + dy); every one that lands " \
    "inside with a nonzero source mask byte c, a being the destination mask byte there: each " \
    "byte of the destination pixel `d = where(a <= threshold, s, ((255 - c) * d + c * s) // " \
    "255)`, then `a = max(a, c)`, or with saturate `a = min(a + c, 255)`. The source and its " \
    "mask are of one size, as are the destination and its mask.")

#define MATTE_ARGUMENTS(X)                                                                      \
  X(MASK_OP,          source,          source,           SOURCE_MASK,         POSITIONAL, 0, 0, 0, "source mask") \
  X(MASK_OP,          destination,     destination,      DESTINATION_MASK,    POSITIONAL, 0, 0, 0, "destination mask") \
  X(MASK_OP,          op,              op,               OPERATOR,            POSITIONAL, 0, 10, 0, "operator: a name or its code") \
  X(MASK_INVERT,      mask,            mask,             DESTINATION_MASK,    POSITIONAL, 0, 0, 0, "mask to change") \
  X(MASK_THRESH,      mask,            mask,             DESTINATION_MASK,    POSITIONAL, 0, 0, 0, "mask to change") \
  X(MASK_THRESH,      threshold,       threshold,        INT,                 OPTIONAL, -2147483647 - 1, 2147483647, 128, "the threshold, any int") \
  X(MASK_MAP,         mask,            mask,             DESTINATION_MASK,    POSITIONAL, 0, 0, 0, "mask to change") \
  X(MASK_MAP,         table,           table,            TABLE,               POSITIONAL, 0, 0, 0, "256 values 0-255, entry v for byte v") \
  X(MASK_FILL,        source,          source,           SOURCE_MASK,         POSITIONAL, 0, 0, 0, "mask that says where and how much") \
  X(MASK_FILL,        destination,     destination,      DESTINATION_MASK,    POSITIONAL, 0, 0, 0, "mask to raise") \
  X(MASK_FILL,        level,           level,            INT,                 OPTIONAL, 0, 255, 255, "fill level") \
  X(MASK_EQUALIZE,    mask,            mask,             DESTINATION_MASK,    POSITIONAL, 0, 0, 0, "mask to change") \
  X(MASK_ADD_EX,      source,          source,           SOURCE_MASK,         POSITIONAL, 0, 0, 0, "source mask") \
  X(MASK_ADD_EX,      destination,     destination,      DESTINATION_MASK,    POSITIONAL, 0, 0, 0, "destination mask") \
  X(MASK_ADD_EX,      dx,              dx,               INT,                 KEYWORD, -2147483647 - 1, 2147483647, 0, "the column of DESTINATION the source's left edge lands on") \
  X(MASK_ADD_EX,      dy,              dy,               INT,                 KEYWORD, -2147483647 - 1, 2147483647, 0, "the same, down") \
  X(MASK_ADD_EX,      saturate,        saturate,         FLAG,                KEYWORD, 0, 1, 0, "add, clamped at 255, instead of taking the maximum") \
  X(MASK_SUB_EX,      source,          source,           SOURCE_MASK,         POSITIONAL, 0, 0, 0, "source mask") \
  X(MASK_SUB_EX,      destination,     destination,      DESTINATION_MASK,    POSITIONAL, 0, 0, 0, "destination mask") \
  X(MASK_SUB_EX,      dx,              dx,               INT,                 KEYWORD, -2147483647 - 1, 2147483647, 0, "the column of DESTINATION the source's left edge lands on") \
  X(MASK_SUB_EX,      dy,              dy,               INT,                 KEYWORD, -2147483647 - 1, 2147483647, 0, "the same, down") \
  X(MASK_SUB_EX,      saturate,        saturate,         FLAG,                KEYWORD, 0, 1, 0, "source minus destination instead of the minimum") \
  X(MASK_DIFF_EX,     source,          source,           SOURCE_MASK,         POSITIONAL, 0, 0, 0, "source mask") \
  X(MASK_DIFF_EX,     destination,     destination,      DESTINATION_MASK,    POSITIONAL, 0, 0, 0, "destination mask") \
  X(MASK_DIFF_EX,     dx,              dx,               INT,                 KEYWORD, -2147483647 - 1, 2147483647, 0, "the column of DESTINATION the source's left edge lands on") \
  X(MASK_DIFF_EX,     dy,              dy,               INT,                 KEYWORD, -2147483647 - 1, 2147483647, 0, "the same, down") \
  X(MASK_AND_EX,      source,          source,           SOURCE_MASK,         POSITIONAL, 0, 0, 0, "source mask") \
  X(MASK_AND_EX,      destination,     destination,      DESTINATION_MASK,    POSITIONAL, 0, 0, 0, "destination mask") \
  X(MASK_AND_EX,      dx,              dx,               INT,                 KEYWORD, -2147483647 - 1, 2147483647, 0, "destination pixel (x, y) faces source pixel (x + dx, y + dy)") \
  X(MASK_AND_EX,      dy,              dy,               INT,                 KEYWORD, -2147483647 - 1, 2147483647, 0, "the same, down") \
  X(MASK_AND_EX,      bitwise,         bitwise,          FLAG,                KEYWORD, 0, 1, 0, "bitwise AND instead of clearing where the source is 0") \
  X(MASK_EROSION,     source,          source,           SOURCE_MASK,         POSITIONAL, 0, 0, 0, "source mask") \
  X(MASK_EROSION,     destination,     destination,      DESTINATION_MASK,    POSITIONAL, 0, 0, 0, "destination mask") \
  X(MASK_EROSION,     dx,              dx,               INT,                 KEYWORD, -2147483647 - 1, 2147483647, 0, "destination pixel (x, y) faces source pixel (x + dx, y + dy)") \
  X(MASK_EROSION,     dy,              dy,               INT,                 KEYWORD, -2147483647 - 1, 2147483647, 0, "the same, down") \
  X(MASK_EROSION,     saturate,        saturate,         FLAG,                KEYWORD, 0, 1, 0, "subtract instead of clearing") \
  X(MASK_DILATION,    source,          source,           SOURCE_MASK,         POSITIONAL, 0, 0, 0, "source mask") \
  X(MASK_DILATION,    destination,     destination,      DESTINATION_MASK,    POSITIONAL, 0, 0, 0, "destination mask") \
  X(MASK_DILATION,    dx,              dx,               INT,                 KEYWORD, -2147483647 - 1, 2147483647, 0, "destination pixel (x, y) faces source pixel (x + dx, y + dy)") \
  X(MASK_DILATION,    dy,              dy,               INT,                 KEYWORD, -2147483647 - 1, 2147483647, 0, "the same, down") \
  X(MASK_DILATION,    saturate,        saturate,         FLAG,                KEYWORD, 0, 1, 0, "add, clamped at 255, instead of taking the maximum") \
  X(MASK_BLUR,        source,          mask,             SOURCE_MASK,         POSITIONAL, 0, 0, 0, "mask to blur") \
  X(MASK_BLUR,        radius,          radius,           INT,                 OPTIONAL, 0, MATTE_BLUR_MAX_RADIUS, 4, "r") \
  X(MASK_BLUR,        mode,            mode,             BLUR_MODE,           OPTIONAL, 0, 2, MATTE_BLUR_PLAIN, "a name or its code") \
  X(MASK_BLUR,        result,          result,           RESULT,              POSITIONAL, 0, 0, 0, "the blurred mask") \
  X(MASK_BLUR,        crop,            crop,             FLAG,                KEYWORD, 0, 1, 0, "keep the source's size (the centre of the blur)") \
  X(APPLY_PALETTE,    image,           image,            DESTINATION_IMAGE,   POSITIONAL, 0, 0, 0, "image to paint") \
  X(APPLY_PALETTE,    palette,         palette,          PALETTE,             POSITIONAL, 0, 0, 0, "up to 256 colours of 3 values 0-255, missing ones black") \
  X(APPLY_PALETTE,    indices,         indices,          INDICES,             POSITIONAL, 0, 0, 0, "index mask") \
  X(APPLY_PALETTE_EX, image,           image,            DESTINATION_IMAGE,   POSITIONAL, 0, 0, 0, "image to paint") \
  X(APPLY_PALETTE_EX, palette,         palette,          PALETTE,             POSITIONAL, 0, 0, 0, "up to 256 colours of 3 values 0-255, missing ones black") \
  X(APPLY_PALETTE_EX, dx,              dx,               INT,                 KEYWORD, -2147483647 - 1, 2147483647, 0, "the column of IMAGE the index mask's left edge lands on") \
  X(APPLY_PALETTE_EX, dy,              dy,               INT,                 KEYWORD, -2147483647 - 1, 2147483647, 0, "the same, down") \
  X(APPLY_PALETTE_EX, indices,         indices,          INDICES,             POSITIONAL, 0, 0, 0, "index mask") \
  X(MERGE_IMAGE,      source,          source,           SOURCE_PICTURE,      POSITIONAL, 0, 0, 0, "image, or mask when both are masks") \
  X(MERGE_IMAGE,      destination,     destination,      DESTINATION_PICTURE, POSITIONAL, 0, 0, 0, "image, or mask when both are masks") \
  X(MERGE_IMAGE,      mask,            mask,             SOURCE_MASK,         POSITIONAL, 0, 0, 0, "the weight of the source") \
  X(MERGE_IMAGE_2,    source,          source,           SOURCE_PICTURE,      POSITIONAL, 0, 0, 0, "image, or mask when both are masks") \
  X(MERGE_IMAGE_2,    destination,     destination,      DESTINATION_PICTURE, POSITIONAL, 0, 0, 0, "image, or mask when both are masks") \
  X(MERGE_IMAGE_2,    sourceMask,      source_mask,      SOURCE_MASK,         POSITIONAL, 0, 0, 0, "the weight of the source; 0 keeps the destination") \
  X(MERGE_IMAGE_2,    destinationMask, destination_mask, SOURCE_MASK,         POSITIONAL, 0, 0, 0, "0 copies the source where the source mask is set") \
  X(MERGE_IMAGE_EX,   sourceMask,      source_mask,      SOURCE_MASK,         POSITIONAL, 0, 0, 0, "the coverage of the source") \
  X(MERGE_IMAGE_EX,   source,          source,           SOURCE_PICTURE,      POSITIONAL, 0, 0, 0, "image, or mask when both are masks") \
  X(MERGE_IMAGE_EX,   destinationMask, destination_mask, COVERAGE,            POSITIONAL, 0, 0, 0, "the coverage so far, raised by the call") \
  X(MERGE_IMAGE_EX,   destination,     destination,      DESTINATION_PICTURE, POSITIONAL, 0, 0, 0, "image, or mask when both are masks") \
  X(MERGE_IMAGE_EX,   dx,              dx,               INT,                 KEYWORD, -2147483647 - 1, 2147483647, 0, "the column of DESTINATION the source's left edge lands on") \
  X(MERGE_IMAGE_EX,   dy,              dy,               INT,                 KEYWORD, -2147483647 - 1, 2147483647, 0, "the same, down") \
  X(MERGE_IMAGE_EX,   threshold,       threshold,        INT,                 KEYWORD, -2147483647 - 1, 2147483647, 0, "coverage so far at or below it: the source is copied, not blended") \
  X(MERGE_IMAGE_EX,   saturate,        saturate,         FLAG,                KEYWORD, 0, 1, 0, "accumulate the coverage as a sum up to 255 instead of the maximum")

#define MATTE_MASK_OPERATORS(X)                                               \
  X(ADD,              add,              0,  "`d = min(d + s, 255)`")         \
  X(SUBTRACT,         subtract,         1,  "`d = max(s - d, 0)`")           \
  X(DIFFERENCE,       difference,       2,  "`d = abs(s - d)`")              \
  X(MULTIPLY,         multiply,         3,  "`d = d * s // 255`")            \
  X(MULTIPLY_INVERSE, multiply_inverse, 4,  "`d = d * (255 - s) // 255`")    \
  X(MAX,              max,              5,  "`d = max(d, s)`")               \
  X(MIN,              min,              6,  "`d = min(d, s)`")               \
  X(AND,              and,              7,  "`d = d & s`")                   \
  X(OR,               or,               8,  "`d = d | s`")                   \
  X(CLEAR_UNCOVERED,  clear_uncovered,  9,  "`d = where(s == 0, 0, d)`")     \
  X(CLEAR_COVERED,    clear_covered,    10, "`d = where(s == 255, 0, d)`")

#define MATTE_BLUR_MODES(X)                                                          \
  X(PRODUCT, product, 0, "with a crop: the centre multiplied by the source")        \
  X(MAXIMUM, maximum, 1, "raised to the source (MaskAddEx in its maximum mode)")    \
  X(PLAIN,   plain,   2, "the box means alone; so is every other value")

/* Older names of two modes, accepted as the names above are: X(name, code). */
#define MATTE_BLUR_MODE_ALIASES(X) \
  X(max,  1)                       \
  X(none, 2)
/* clang-format on */

/* The modes as codes, for the argument rows' default (matte.h names them too). */
#define MATTE_BLUR_MODE_VALUE(constant, name, code, rule) MATTE_BLUR_##constant = code,
enum { MATTE_BLUR_MODES(MATTE_BLUR_MODE_VALUE) };
#undef MATTE_BLUR_MODE_VALUE

#endif /* MATTE_EXPORTS_H */
