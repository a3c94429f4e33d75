#!/usr/bin/env python3
"""The certificate item names of the bindings, made from the public header.

include/ROZEDORIVez.h names every item of ZUL_GetCertInfo (ZUL_ITEM_...,
each documented with its name in `zul items`). The Python constants and the
C# CertItem class are written from it between their GENERATED markers, so
that the copies cannot drift. The name column of the reference's items
table (docs/mainpage.dox) is written the same way.

  bindings/item_names.py            rewrite both bindings' blocks
  bindings/item_names.py --check    fail when a block differs from the header
  bindings/item_names.py --check --zul PATH [--emulator CMD]
                                    also compare the header with `zul items`

--check also checks the header itself (each name is its `zul items` text in
capitals) and the bindings' output forms against ZUL_ITEM_FORM_*.
"""
import argparse
import difflib
import os
import re
import shlex
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
HEADER = os.path.join(ROOT, "include", "ROZEDORIVez.h")
PYTHON = os.path.join(ROOT, "bindings", "python", "rozedorivez", "__init__.py")
CSHARP = os.path.join(ROOT, "bindings", "csharp", "ROZEDORIVez.cs")
MAINPAGE = os.path.join(ROOT, "docs", "mainpage.dox")

NUMBER_ONLY = "answered only by a number"  # in the header's documentation
REFUSAL = "answers only with a number"  # zul certinfo's refusal of such an item
FLAGS = ("NUMBER_MASK", "UTF8", "SERIAL_RAW", "SERIAL_UPPER")


class Header:
    """The ZUL_ITEM_ definitions of the header, in their order."""

    def __init__(self, text):
        entry = re.compile(r"/\*\*(?P<doc>(?:(?!\*/).)*)\*/\s*#define ZUL_ITEM_(?P<name>\w+)"
                           r"(?P<arg>\(i\))? (?P<value>[^\n]+)", re.S)
        self.items = []  # (name, number, text form, doc)
        self.flags = {}  # name: value
        self.unit_base = None
        for m in entry.finditer(text):
            doc = " ".join(m.group("doc").replace("*", " ").split())
            name, value = m.group("name"), m.group("value").strip()
            if m.group("arg"):
                base = re.fullmatch(r"\((\d+)u \+ \(uint32_t\)\(i\)\)", value)
                if name != "SUBJECT_OU_AT" or base is None:
                    raise SystemExit("unexpected ZUL_ITEM_%s%s" % (name, m.group("arg")))
                self.unit_base = int(base.group(1))
                continue
            number = int(value.rstrip("u"), 0)
            form = re.match(r"`([^`]+)`:\s*(.*)", doc)
            if form is None:
                self.flags[name] = number
            else:
                self.items.append((name, number, form.group(1), form.group(2)))

    def answering(self):
        return [i for i in self.items if NUMBER_ONLY not in i[3]]

    def number_only(self):
        return [i for i in self.items if NUMBER_ONLY in i[3]]


def mangle(text_form):
    """`zul items` text to the header's name: subject.cn -> SUBJECT_CN."""
    s = re.sub(r"[.\-\[\]]+", "_", text_form.upper()).strip("_")
    return "OID_" + s if s[0].isdigit() else s


def pascal(name):
    """SUBJECT_CN -> SubjectCn; OID_1_2_86_11_7_1 -> Oid_1_2_86_11_7_1."""
    out = ""
    parts = name.split("_")
    for i, p in enumerate(parts):
        if i > 0 and (p[0].isdigit() or parts[i - 1][0].isdigit()):
            out += "_"
        out += p if p[0].isdigit() else p[0] + p[1:].lower()
    return out


def plain_doc(doc, ref):
    """The header's Doxygen text with its references in a binding's names."""
    doc = re.sub(r"#ZUL_ITEM_(\w+?)(\(\))?(?=\W|$)", lambda m: ref(m.group(1)), doc)
    return doc.replace("@b ", "").replace("ZUL_GetCertInfo()", "ZUL_GetCertInfo")


def python_block(h):
    lines = ["# Certificate items of cert_info/cert_text and the flags of the item code,",
             "# written from include/ROZEDORIVez.h by bindings/item_names.py (edit the",
             "# header, then run it). Each item's comment is its name in `zul items`."]
    for flag in FLAGS:
        lines.append("ITEM_%s = 0x%X" % (flag, h.flags[flag]))
    for name, number, form, _ in h.items:
        lines.append("ITEM_%s = %d  # %s" % (name, number, form))
    lines += ["", "", "def item_subject_ou_at(i: int) -> int:",
              '    """The subject\'s i-th unit (subject.ou[i]), i from 0 to 31."""',
              "    return %d + i" % h.unit_base]
    return lines


def csharp_block(h):
    def ref(name):
        return "CertItem." + pascal(name)

    def summary(text):
        text = text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
        return "        /// <summary>%s</summary>" % text

    flag_docs = {
        "NUMBER_MASK": "Mask of the item number in an item code, bits 0..9.",
        "UTF8": "Names as UTF-8 instead of code page 936; Zul.CertText decodes them as such.",
        "SERIAL_RAW": "Serial form (bits 24..31, CertItem.Serial only): the serial's bytes.",
        "SERIAL_UPPER": "Serial form (bits 24..31, CertItem.Serial only): uppercase hexadecimal.",
    }
    lines = ["    // Written from include/ROZEDORIVez.h by bindings/item_names.py (edit the",
             "    // header, then run it).",
             "    /// <summary>Certificate items of Zul.GetCertInfo (bits 0..9 of the item",
             "    /// code) and the flags combined with them; each item's text is its name",
             "    /// in <c>zul items</c>.</summary>",
             "    public static partial class CertItem",
             "    {"]
    for flag in FLAGS:
        lines.append(summary(flag_docs[flag]))
        lines.append("        public const uint %s = 0x%X;" % (pascal(flag), h.flags[flag]))
    for name, number, form, doc in h.items:
        lines.append(summary("%s: %s" % (form, plain_doc(doc, ref))))
        lines.append("        public const uint %s = %d;" % (pascal(name), number))
    lines += [summary("subject.ou[i]: the subject's i-th organizationalUnitName, i from 0 to 31."),
              "        public static uint SubjectOuAt(uint i) { return %du + i; }" % h.unit_base,
              "    }"]
    return lines


BLOCKS = [
    (PYTHON, "# BEGIN GENERATED ITEMS", "# END GENERATED ITEMS", python_block),
    (CSHARP, "    // BEGIN GENERATED ITEMS", "    // END GENERATED ITEMS", csharp_block),
]


def splice(text, begin, end, lines, path):
    a = text.find(begin + "\n")
    b = text.find(end + "\n")
    if a < 0 or b < a:
        raise SystemExit("%s: no %r ... %r block" % (path, begin.strip(), end.strip()))
    a += len(begin) + 1
    return text[:a] + "\n".join(lines) + "\n" + text[b:]


def with_names(text, h):
    """The mainpage's items table with each row's ZUL_ITEM_ name filled in."""
    names = {number: name for name, number, _, _ in h.items}
    row = re.compile(r"^\| (?P<item>\d+|\d+\+i) \| (?P<form>`[^`]+`) \|(?: ZUL_ITEM_\w+(?:\(i\))? \|)?"
                     r"(?P<rest>.*)$")
    out = []
    for line in text.split("\n"):
        m = row.match(line)
        if line == "| item | name | answer |":
            line = "| item | name | constant | answer |"
        elif line == "|---|---|---|" and out and out[-1] == "| item | name | constant | answer |":
            line = "|---|---|---|---|"
        elif m:
            item = m.group("item")
            if item.endswith("+i"):
                name = "ZUL_ITEM_SUBJECT_OU_AT(i)"
            else:
                name = "ZUL_ITEM_" + names.get(int(item), "?")
            line = "| %s | %s | %s |%s" % (item, m.group("form"), name, m.group("rest"))
        out.append(line)
    return "\n".join(out)


def check_header(h):
    problems = []
    for name, _, form, _ in h.items:
        if mangle(form) != name:
            problems.append("header: ZUL_ITEM_%s documents `%s`, whose name is ZUL_ITEM_%s"
                            % (name, form, mangle(form)))
    numbers = [i[1] for i in h.items]
    for n in sorted(set(x for x in numbers if numbers.count(x) > 1)):
        problems.append("header: item %d has more than one name" % n)
    for flag in FLAGS + ("FORM_RAW", "FORM_BASE64", "FORM_HEX"):
        if flag not in h.flags:
            problems.append("header: no ZUL_ITEM_%s" % flag)
    if h.unit_base is None:
        problems.append("header: no ZUL_ITEM_SUBJECT_OU_AT(i)")
    return problems


def check_forms(h):
    """The bindings' own spelling of the output forms against the header's."""
    problems = []
    want = {"raw": h.flags.get("FORM_RAW"), "base64": h.flags.get("FORM_BASE64"),
            "hex": h.flags.get("FORM_HEX")}
    py = re.search(r"^_FORMS = \{([^}]*)\}", open(PYTHON, encoding="utf-8").read(), re.M)
    got = dict((k, int(v, 0) << 16) for k, v in re.findall(r'"(\w+)": (\w+)', py.group(1))) \
        if py else {}
    if got != want:
        problems.append("python: _FORMS %r, header %r" % (got, want))
    cs = re.search(r"enum CertForm : uint \{([^}]*)\}", open(CSHARP, encoding="utf-8").read())
    got = dict((k.lower(), int(v, 0)) for k, v in re.findall(r"(\w+) = (\w+)", cs.group(1))) \
        if cs else {}
    if got != want:
        problems.append("c#: CertForm %r, header %r" % (got, want))
    return problems


def check_tool(h, zul, emulator):
    """`zul items` lists exactly the header's answering items under the same
    names, and refuses the number-only ones by name."""
    problems = []
    run = shlex.split(emulator) + [zul] if emulator else [zul]
    out = subprocess.run(run + ["items"], stdout=subprocess.PIPE, check=True).stdout.decode()
    listed = dict((int(n), t) for n, t in re.findall(r"^ *(\d+)  (\S+)", out, re.M))
    want = dict((number, form) for _, number, form, _ in h.answering())
    for n in sorted(set(listed) | set(want)):
        if listed.get(n) != want.get(n):
            problems.append("zul items: item %d is %r, the header says %r"
                            % (n, listed.get(n), want.get(n)))
    if not re.search(r"^ *%d\+i subject\.ou\[i\] " % h.unit_base, out, re.M):
        problems.append("zul items: no %d+i subject.ou[i] line" % h.unit_base)
    for _, _, form, _ in h.number_only():
        r = subprocess.run(run + ["certinfo", "none.der", "--item", form],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if r.returncode == 0 or REFUSAL not in r.stdout.decode(errors="replace"):
            problems.append("zul certinfo --item %s: not refused as a number-only item" % form)
    return problems


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--check", action="store_true")
    ap.add_argument("--zul")
    ap.add_argument("--emulator", default="")
    args = ap.parse_args()
    h = Header(open(HEADER, encoding="utf-8").read())
    problems = check_header(h)
    if problems:
        print("\n".join(problems), file=sys.stderr)
        return 1
    # Each copy as the header makes it: the bindings' generated blocks and the
    # reference's items table.
    copies = [(path, lambda text, b=begin, e=end, m=make, p=path: splice(text, b, e, m(h), p))
              for path, begin, end, make in BLOCKS]
    copies.append((MAINPAGE, lambda text: with_names(text, h)))
    for path, make_copy in copies:
        old = open(path, encoding="utf-8").read()
        new = make_copy(old)
        if "ZUL_ITEM_?" in new:
            problems.append("%s: an item of the table has no name in the header"
                            % os.path.relpath(path, ROOT))
        if not args.check:
            if new != old:
                with open(path, "w", encoding="utf-8", newline="") as f:
                    f.write(new)
        elif new != old:
            problems.append("%s differs from the header (run bindings/item_names.py):\n%s" % (
                os.path.relpath(path, ROOT),
                "".join(difflib.unified_diff(old.splitlines(True), new.splitlines(True),
                                             "checked in", "from the header", n=1))))
    if args.check:
        problems += check_forms(h)
        if args.zul:
            problems += check_tool(h, args.zul, args.emulator)
    if problems:
        print("\n".join(problems), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
