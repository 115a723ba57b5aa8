#!/usr/bin/env python3
"""Generates the per-letter Unicode-to-ASCII transliteration table of column names.

The source is the transliteration data that ICU ships (libicu): every code
point whose general category is a letter (Lu, Ll, Lt, Lm, Lo) is run on its
own through ICU's "Any-Latin; Latin-ASCII" transliterator, and, where that
leaves non-ASCII text, through "NFKD; Any-Latin; Latin-ASCII; [:Mn:] Remove".
The result keeps only the characters a column name may hold (ASCII letters,
digits, '_' and '-'); a letter that keeps nothing gets no entry and so
becomes an underscore, as a letter with an empty or apostrophe-only
transliteration must.

ICU writes a capital digraph in capitals (Æ -> AE, Þ -> TH) and only uses the
title-case form (Ae, Th) before a lower-case letter. A column name's capital
nearly always starts a word, so the table takes the title-case form for
capital and title-case letters: Æther -> Aether, Þorn -> Thorn.

Usage: scripts/gen_translit.py [output.cc]
  (default: src/schema/columns/translit_table.cc beside this script)

Needs only the ICU shared libraries (libicu72 or later), read through ctypes.
"""

import ctypes
import ctypes.util
import os
import sys

LETTER_TYPES = {1, 2, 3, 4, 5}  # U_UPPERCASE_LETTER .. U_OTHER_LETTER
UPPER_TYPES = {1, 3}            # Lu, Lt
BLOCK_BITS = 7                  # 128 code points per second-stage block
ALLOWED = set("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-")

# The examples every table must agree with.
REQUIRED = {"é": "e", "ß": "ss", "Æ": "Ae", "Þ": "Th", "ö": "o", "a": "a"}


class ICU:
    def __init__(self):
        uc_name = ctypes.util.find_library("icuuc")
        i18n_name = ctypes.util.find_library("icui18n")
        if not uc_name or not i18n_name:
            sys.exit("gen_translit: ICU libraries not found")
        self.major = uc_name.split(".so.")[1].split(".")[0]
        sfx = "_" + self.major
        uc = ctypes.CDLL(uc_name)
        i18n = ctypes.CDLL(i18n_name)
        self.char_type = getattr(uc, "u_charType" + sfx)
        self.char_type.restype = ctypes.c_int8
        self.char_type.argtypes = [ctypes.c_int32]
        get_version = getattr(uc, "u_getVersion" + sfx)
        version = (ctypes.c_uint8 * 4)()
        get_version(version)
        self.version = ".".join(str(v) for v in version[:3])
        self._open = getattr(i18n, "utrans_openU" + sfx)
        self._open.restype = ctypes.c_void_p
        self._open.argtypes = [ctypes.c_void_p, ctypes.c_int32, ctypes.c_int, ctypes.c_void_p,
                               ctypes.c_int32, ctypes.c_void_p, ctypes.POINTER(ctypes.c_int)]
        self._trans = getattr(i18n, "utrans_transUChars" + sfx)
        self._trans.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.POINTER(ctypes.c_int32),
                                ctypes.c_int32, ctypes.c_int32, ctypes.POINTER(ctypes.c_int32),
                                ctypes.POINTER(ctypes.c_int)]

    def transliterator(self, ident):
        units = ident.encode("utf-16-le")
        buf = ctypes.create_string_buffer(units, len(units) + 2)
        err = ctypes.c_int(0)
        handle = self._open(buf, len(units) // 2, 0, None, 0, None, ctypes.byref(err))
        if err.value > 0 or not handle:
            sys.exit(f"gen_translit: cannot open transliterator {ident!r} (error {err.value})")

        def run(text):
            units = text.encode("utf-16-le")
            cap = 512
            buf = (ctypes.c_uint16 * cap)()
            ctypes.memmove(buf, units, len(units))
            length = ctypes.c_int32(len(units) // 2)
            limit = ctypes.c_int32(len(units) // 2)
            e = ctypes.c_int(0)
            self._trans(handle, buf, ctypes.byref(length), cap, 0, ctypes.byref(limit),
                        ctypes.byref(e))
            if e.value > 0:
                sys.exit(f"gen_translit: transliteration failed (error {e.value})")
            return bytes(buf)[: length.value * 2].decode("utf-16-le", "replace")

        return run


def build_table(icu):
    primary = icu.transliterator("Any-Latin; Latin-ASCII")
    fallback = icu.transliterator("NFKD; Any-Latin; Latin-ASCII; [:Mn:] Remove")
    table = {}
    for cp in range(0x110000):
        if 0xD800 <= cp <= 0xDFFF:
            continue
        ctype = icu.char_type(cp)
        if ctype not in LETTER_TYPES:
            continue
        ch = chr(cp)
        out = primary(ch)
        if not out.isascii():
            alt = fallback(ch)
            if alt.isascii():
                out = alt
        out = "".join(c for c in out if c in ALLOWED)
        if ctype in UPPER_TYPES and len(out) > 1 and out.isalpha() and out.isupper():
            out = out[0] + out[1:].lower()
        if out:
            table[cp] = out
    for ch, want in REQUIRED.items():
        got = table.get(ord(ch), "")
        if got != want:
            sys.exit(f"gen_translit: {ch!r} gives {got!r}, want {want!r}")
    return table


def emit(table, icu, path):
    strings = sorted(set(table.values()))
    # Index 0 is the empty entry; longer strings first lets shorter ones that
    # are suffixes share their bytes.
    pool = ""
    where = {}
    for s in sorted(strings, key=lambda s: (-len(s), s)):
        at = pool.find(s)
        if at < 0:
            at = len(pool)
            pool += s
        where[s] = at
    ids = {s: i + 1 for i, s in enumerate(strings)}
    refs = [0] + [where[s] << 8 | len(s) for s in strings]
    assert max(len(s) for s in strings) < 256 and len(pool) < (1 << 24)

    block = 1 << BLOCK_BITS
    blocks = [tuple([0] * block)]
    block_index = {blocks[0]: 0}
    stage1 = []
    for base in range(0, 0x110000, block):
        b = tuple(ids.get(table.get(cp, ""), 0) for cp in range(base, base + block))
        if b not in block_index:
            block_index[b] = len(blocks)
            blocks.append(b)
        stage1.append(block_index[b])
    # Trailing empty blocks need no first-stage entries.
    while stage1 and stage1[-1] == 0:
        stage1.pop()

    def rows(values, per_line):
        for i in range(0, len(values), per_line):
            yield "    " + ",".join(str(v) for v in values[i:i + per_line]) + ","

    lines = [
        f"// Generated by scripts/gen_translit.py from the transliteration data of ICU {icu.version}.",
        "// Do not edit; run the script to regenerate.",
        "//",
        f"// {len(table)} letters, {len(strings)} distinct transliterations, "
        f"{len(blocks)} blocks of {block} code points.",
        "",
        '#include "schema/columns/translit.h"',
        "",
        "#include <cstdint>",
        "",
        "namespace sorvik::columns {",
        "namespace {",
        "",
        "// Every transliteration, overlapping where one is a part of another.",
        "constexpr char kPool[] =",
    ]
    for i in range(0, len(pool), 96):
        lines.append(f'    "{pool[i:i + 96]}"')
    lines[-1] += ";"
    lines += ["", "// (offset << 8 | length) into kPool; entry 0 is the empty text.",
              f"constexpr uint32_t kStrings[{len(refs)}] = {{"]
    lines += rows(refs, 12)
    lines += ["};", "", f"// Block of each run of {block} code points.",
              f"constexpr uint16_t kStage1[{len(stage1)}] = {{"]
    lines += rows(stage1, 24)
    lines += ["};", "", "// Index into kStrings of each code point of a block.",
              f"constexpr uint16_t kStage2[{len(blocks)}][{block}] = {{"]
    for b in blocks:
        lines.append("  {")
        lines += rows(list(b), 24)
        lines.append("  },")
    lines += [
        "};",
        "",
        "}  // namespace",
        "",
        "std::string_view TransliterateLetter(char32_t r) {",
        f"  const uint32_t block = static_cast<uint32_t>(r) >> {BLOCK_BITS};",
        "  if (block >= sizeof(kStage1) / sizeof(kStage1[0])) return {};",
        f"  const uint32_t ref = kStrings[kStage2[kStage1[block]][r & {block - 1}]];",
        "  return std::string_view(kPool + (ref >> 8), ref & 0xff);",
        "}",
        "",
        "}  // namespace sorvik::columns",
        "",
    ]
    with open(path, "w", encoding="ascii") as f:
        f.write("\n".join(lines))
    print(f"wrote {path}: {len(table)} letters, {len(strings)} strings, pool {len(pool)} bytes, "
          f"{len(blocks)} blocks")


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        here, "..", "src", "schema", "columns", "translit_table.cc")
    icu = ICU()
    emit(build_table(icu), icu, os.path.normpath(out))


if __name__ == "__main__":
    main()
