"""Writes docs/exports.md's table of exact rules from the export catalogue's JSON (the build's
catalogue/exports.json): one row per export with its arguments, its rule and its failure codes,
then the operators of MaskOp and the modes of MaskBlur; docs/tool.md's rows of the export
subcommands, with their inputs and options; and docs/python.md's rows of the module's functions. The tests check each page holds exactly this text
between its two markers; after a change to include/matte/exports.h, run

    python3 catalogue/exports_table.py build/release/catalogue/exports.json docs/exports.md
    python3 catalogue/exports_table.py build/release/catalogue/exports.json docs/tool.md
    python3 catalogue/exports_table.py build/release/catalogue/exports.json docs/python.md
"""
import json
import sys

BEGIN = "<!-- The table below is written by catalogue/exports_table.py from the catalogue. -->"
END = "<!-- End of the catalogue's table. -->"
INT_MIN, INT_MAX = -2**31, 2**31 - 1


def argument_text(argument, catalogue):
    text = f"`{argument['c_name']}`"
    if argument["keyword"] != argument["c_name"]:
        text += f" (`{argument['keyword']}`)"
    if argument["role"] != "INT":
        text += " " + argument["role"].lower().replace("_", " ")
    if argument["role"] in ("INT", "OPERATOR", "BLUR_MODE"):
        low, high = argument["low"], argument["high"]
        text += " any int" if (low, high) == (INT_MIN, INT_MAX) else f" {low} to {high}"
    if argument["default"] is not None:
        default = argument["default"]
        if argument["role"] == "FLAG":
            default = "true" if default else "false"
        if argument["role"] == "BLUR_MODE":
            default = next(m["name"] for m in catalogue["blur_modes"] if m["code"] == default)
        text += f", default {default}"
    return text


def codes_text(row):
    parts = [f"function {row['function']}"]
    for failure in ("lock", "memory", "buffer"):
        if row[f"{failure}_detail"] != -1:
            parts.append(f"{failure} {row[f'{failure}_detail']}")
    return ", ".join(parts)


def cells(*texts):
    """A row of a Markdown table; a | inside a cell is escaped."""
    return "| " + " | ".join(str(text).replace("|", "\\|") for text in texts) + " |"


def table(catalogue):
    lines = [BEGIN, "", "| Export | Arguments, in C order | Exact rule | Reports |",
             "|---|---|---|---|"]
    for row in catalogue["exports"]:
        arguments = "; ".join(argument_text(a, catalogue) for a in row["arguments"])
        lines.append(cells(f"`{row['name']}`", arguments, row["rule"], codes_text(row)))
    lines += ["", "| `MaskOp` operator | Code | Rule |", "|---|---|---|"]
    lines += [cells(f"`{op['name']}` (`MATTE_OP_{op['constant']}`)", op["code"], op["rule"])
              for op in catalogue["operators"]]
    aliases = {code: name for name, code in catalogue["blur_mode_aliases"].items()}
    lines += ["", "| `MaskBlur` mode | Code | Rule |", "|---|---|---|"]
    lines += [cells(f"`{mode['name']}` (`MATTE_BLUR_{mode['constant']}`"
                    + (f"; also `{aliases[mode['code']]}`" if mode["code"] in aliases else "")
                    + ")", mode["code"], mode["rule"]) for mode in catalogue["blur_modes"]]
    return "\n".join(lines + ["", END])


TOOL_BEGIN = "<!-- The export rows below are written by catalogue/exports_table.py. -->"
TOOL_END = "<!-- End of the export rows. -->"
BUFFERS = ("SOURCE_MASK", "DESTINATION_MASK", "SOURCE_PICTURE", "DESTINATION_PICTURE",
           "DESTINATION_IMAGE", "INDICES", "COVERAGE")


def option_text(argument, catalogue):
    """One option of a subcommand as docs/tool.md gives it: "`--radius 0-1450` (default 4)"."""
    role, keyword = argument["role"], "--" + argument["keyword"].replace("_", "-")
    low, high = argument["low"], argument["high"]
    if role == "FLAG":
        return f"`{keyword}`"
    if role in ("TABLE", "PALETTE"):
        return f"`{keyword} FILE`"
    if role == "BLUR_MODE":
        aliases = catalogue["blur_mode_aliases"]
        names = "\\|".join(m["name"] for m in catalogue["blur_modes"])
        default = next(m["name"] for m in catalogue["blur_modes"]
                       if m["code"] == argument["default"])
        return (f"`{keyword} {names}` (or the older {', '.join(f'`{a}`' for a in aliases)}; "
                f"any case) or the code {low}-{high} (default {default})")
    value = "N" if (low, high) == (INT_MIN, INT_MAX) else f"{low}-{high}"
    return f"`{keyword} {value}` (default {argument['default']})"


def tool_rows(catalogue):
    lines = [TOOL_BEGIN, "", "| Subcommand | Export | Inputs | Options |", "|---|---|---|---|"]
    for row in catalogue["exports"]:
        name = row["short_name"].replace("_", "-")
        arguments = row["arguments"]
        words = [f"`{name}" + "".join(" OPERATOR" for a in arguments if a["role"] == "OPERATOR")
                 + "`"]
        inputs = [a["keyword"].upper() for a in arguments if a["role"] in BUFFERS]
        if row["reach"] == "pixel" and len(inputs) > 1:
            inputs.append("(one size)")
        options = [option_text(a, catalogue) for a in arguments
                   if a["role"] not in BUFFERS + ("RESULT", "OPERATOR")]
        options += ["`--mask-output FILE`" for a in arguments if a["role"] == "COVERAGE"]
        for a in arguments:
            if a["role"] == "OPERATOR":
                options.insert(0, "OPERATOR: " + " ".join(
                    f"`{op['name'].replace('_', '-')}`" for op in catalogue["operators"])
                    + f", or the code {a['low']}-{a['high']}")
        lines.append(cells(words[0], f"`{row['name']}`", " ".join(inputs), " ".join(options))
                     .replace("\\\\|", "\\|"))
    return "\n".join(lines + ["", TOOL_END])


PYTHON_BEGIN = "<!-- The function rows below are written by catalogue/exports_table.py. -->"
PYTHON_END = "<!-- End of the function rows. -->"
# What a function returns, by the roles of the buffers its export changes.
RETURNS = {"DESTINATION_MASK": "mask", "DESTINATION_IMAGE": "image",
           "DESTINATION_PICTURE": "image (or mask)",
           "RESULT": "new mask, enlarged by r a side unless `crop`"}


def keyword_text(argument, catalogue):
    """One argument of a module function as docs/python.md gives it."""
    role, keyword = argument["role"], f"`{argument['keyword']}`"
    low, high = argument["low"], argument["high"]
    if role == "FLAG":
        return keyword
    if role in ("TABLE", "PALETTE"):
        return f"{keyword}: {argument['help']}"
    if role == "OPERATOR":
        names = " ".join(f'`"{op["name"]}"`' for op in catalogue["operators"])
        return f"{keyword}: {names} (any case, `-` or `_`), `matte.OP_*` or the code {low}-{high}"
    if role == "BLUR_MODE":
        names = " ".join(f'`"{m["name"]}"`' for m in catalogue["blur_modes"])
        aliases = " and ".join(f'`"{a}"`' for a in catalogue["blur_mode_aliases"])
        return (f"{keyword} (by position or keyword): {names} (the older {aliases} too, any "
                f"case), `matte.MODE_*` or the code {low}-{high}")
    values = "any 32-bit int" if (low, high) == (INT_MIN, INT_MAX) else f"{low} to {high}"
    return f"{keyword}: {values}"


def signature_text(row, catalogue):
    """`blur(mask, radius=4, mode="plain")`: the arguments a call may give by position."""
    texts = []
    for a in row["arguments"]:
        if a["form"] == "keyword" or a["role"] == "RESULT":
            continue
        default = a["default"]
        if a["form"] == "optional" and a["role"] == "BLUR_MODE":
            default = '"' + next(m["name"] for m in catalogue["blur_modes"]
                                 if m["code"] == default) + '"'
        texts.append(a["keyword"] + (f"={default}" if a["form"] == "optional" else ""))
    return f"`{row['short_name']}({', '.join(texts)})`"


def python_rows(catalogue):
    lines = [PYTHON_BEGIN, "", "| Function | Export | Arguments (then keywords) | Returns |",
             "|---|---|---|---|"]
    for row in catalogue["exports"]:
        arguments = row["arguments"]
        texts = [keyword_text(a, catalogue) for a in arguments if a["role"] not in BUFFERS +
                 ("RESULT",)]
        texts += ["`mask_out`" for a in arguments if a["role"] == "COVERAGE"]
        changed = [RETURNS[a["role"]] for a in arguments if a["role"] in RETURNS]
        returns = "`(image, mask)`" if any(a["role"] == "COVERAGE" for a in arguments) else \
            changed[0]
        lines.append(cells(signature_text(row, catalogue), f"`{row['name']}`", "; ".join(texts),
                           returns).replace("\\|", "\|"))
    return "\n".join(lines + ["", PYTHON_END])


def replaced(page, catalogue):
    """The page with the text between each pair of markers it holds replaced by what they stand
    for: the table (docs/exports.md), the export rows (docs/tool.md) or the function rows
    (docs/python.md)."""
    for begin, end_marker, make in ((BEGIN, END, table), (TOOL_BEGIN, TOOL_END, tool_rows),
                                    (PYTHON_BEGIN, PYTHON_END, python_rows)):
        if begin in page:
            start, end = page.index(begin), page.index(end_marker) + len(end_marker)
            page = page[:start] + make(catalogue) + page[end:]
    return page


def main():
    catalogue = json.load(open(sys.argv[1]))
    page = open(sys.argv[2]).read()
    with open(sys.argv[2], "w") as file:
        file.write(replaced(page, catalogue))


if __name__ == "__main__":
    main()
