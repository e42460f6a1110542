#!/usr/bin/env python3
"""Generates the C++ classes of a schema vocabulary from its description file.

Description format (one statement per line, '#' starts a comment):

  vocabulary <prefix> <namespace URI> [tolerance-in-content]
  class <LocalName> [: <BaseLocalName>] [like <LocalName>]   classes in registration order
    attr <Name> <Type> <plain|ifset|heap> [required] [default=<literal>] [enum=W1,W2,...]
    single <member> <prefix:Element>            owned pointer, keeps the last child
    list <member> <prefix:Element>              vector, in order of addition

With tolerance-in-content, xboIsEqual with a tolerance passes it on to the comparison of the
unknown content; without, that content compares exactly. A class "like" an earlier one takes
its attributes and children (with name constants and a class of its own). <Type> is the value
type without its XMLPD_ prefix. An enumerated attribute gets one constant per word and a
trailing "Unknown". Output: <out>/<prefix>/<prefix>_Classes.h and
.cc, and with --families the table of the vocabularies' registrations.

An attribute keeps its XML name; its member (and the Attr_ and word accessors built from
it) gets a C++ identifier by the rule of cpp_identifier.
"""
import argparse
import os
import re
import sys

TYPES = {"Integer", "Real", "Boolean", "NMTOKEN", "WString", "CString", "Binary", "Date",
         "Time", "DateTime", "URI", "XYPair", "Matrix", "Rect", "RealList"}
FORMS = {"plain", "ifset", "heap"}


class Fail(Exception):
    pass


KEYWORDS = {
    "alignas", "alignof", "and", "asm", "auto", "bool", "break", "case", "catch", "char",
    "class", "const", "constexpr", "continue", "default", "delete", "do", "double", "else",
    "enum", "explicit", "export", "extern", "false", "float", "for", "friend", "goto", "if",
    "inline", "int", "long", "mutable", "namespace", "new", "noexcept", "not", "nullptr",
    "operator", "or", "private", "protected", "public", "register", "return", "short",
    "signed", "sizeof", "static", "struct", "switch", "template", "this", "throw", "true",
    "try", "typedef", "typeid", "typename", "union", "unsigned", "using", "virtual", "void",
    "volatile", "while", "xor"}


def cpp_identifier(name):
    """A legal, unreserved C++ identifier for an XML name: other characters than letters,
    digits and '_' become '_'; leading underscores move to the end (an underscore before a
    capital is reserved) and runs of underscores shrink to one (a double underscore is
    reserved); a keyword or a leading digit gets a trailing or leading underscore added."""
    text = re.sub(r"[^A-Za-z0-9_]", "_", name)
    stripped = text.lstrip("_")
    if stripped != text:
        text = stripped + "_"
    text = re.sub(r"__+", "_", text)
    if not text.strip("_"):
        raise Fail(f"no identifier can be made from {name!r}")
    if text[0].isdigit():
        text = "n" + text
    if text in KEYWORDS:
        text += "_"
    return text


class Attr:
    def __init__(self, name, type_, form):
        self.name, self.type, self.form = name, type_, form
        self.member = cpp_identifier(name)
        self.required = False
        self.default = None
        self.enum = []

    def word(self, w):
        """The accessor of one enumeration constant."""
        return cpp_identifier(f"{self.member}_{w}")


class Cls:
    def __init__(self, name, base):
        self.name, self.base = name, base
        self.attrs, self.children = [], []


def parse(path):
    prefix = uri = None
    tolerant = False
    classes = []
    with open(path, encoding="utf-8") as f:
        for number, raw in enumerate(f, 1):
            line = raw.split("#", 1)[0].strip()
            if not line:
                continue
            words = line.split()
            where = f"{path}:{number}"
            kind = words[0]
            if kind == "vocabulary":
                if len(words) not in (3, 4) or words[3:] not in ([], ["tolerance-in-content"]):
                    raise Fail(f"{where}: vocabulary <prefix> <uri> [tolerance-in-content]")
                prefix, uri = words[1], words[2]
                tolerant = len(words) == 4
            elif kind == "class":
                if prefix is None:
                    raise Fail(f"{where}: class before vocabulary")
                base = like = None
                if len(words) >= 4 and words[-2] == "like":
                    like = words[-1]
                    words = words[:-2]
                if len(words) == 4 and words[2] == ":":
                    base = words[3]
                elif len(words) != 2:
                    raise Fail(f"{where}: class <Name> [: <Base>] [like <Name>]")
                if like and like not in {c.name for c in classes}:
                    raise Fail(f"{where}: {like} must be declared first")
                if base and base not in {c.name for c in classes}:
                    raise Fail(f"{where}: base {base} must be declared first")
                if words[1] in {c.name for c in classes}:
                    raise Fail(f"{where}: class {words[1]} declared twice")
                classes.append(Cls(words[1], base))
                if like:
                    model = next(c for c in classes if c.name == like)
                    classes[-1].attrs, classes[-1].children = list(model.attrs), list(model.children)
            elif kind == "attr":
                if not classes or len(words) < 4:
                    raise Fail(f"{where}: attr <Name> <Type> <form> ...")
                a = Attr(words[1], words[2], words[3])
                if a.type not in TYPES:
                    raise Fail(f"{where}: unknown type {a.type}")
                if a.form not in FORMS:
                    raise Fail(f"{where}: unknown form {a.form}")
                if a.form == "heap" and a.type not in {"Integer", "Real", "Boolean"}:
                    raise Fail(f"{where}: only numbers and Booleans are held on the heap")
                for option in words[4:]:
                    if option == "required":
                        a.required = True
                    elif option.startswith("default="):
                        a.default = option[len("default="):]
                    elif option.startswith("enum="):
                        a.enum = option[len("enum="):].split(",")
                    else:
                        raise Fail(f"{where}: unknown option {option}")
                if a.enum and len({a.word(w) for w in a.enum + ["Unknown"]}) != len(a.enum) + 1:
                    raise Fail(f"{where}: two words of {a.name} give the same identifier")
                if a.enum and a.type != "NMTOKEN":
                    raise Fail(f"{where}: only tokens take an enumeration")
                if a.default is not None and a.enum and a.default not in a.enum + ["Unknown"]:
                    raise Fail(f"{where}: default {a.default} is not one of the words")
                if a.name in {x.name for x in classes[-1].attrs}:
                    raise Fail(f"{where}: attribute {a.name} declared twice")
                if a.member in {x.member for x in classes[-1].attrs}:
                    raise Fail(f"{where}: attribute {a.name} gives the member {a.member} twice")
                classes[-1].attrs.append(a)
            elif kind in ("single", "list"):
                if not classes or len(words) != 3 or ":" not in words[2]:
                    raise Fail(f"{where}: {kind} <member> <prefix:Element>")
                classes[-1].children.append((kind, words[1], words[2]))
            else:
                raise Fail(f"{where}: unknown statement {kind}")
    if prefix is None:
        raise Fail(f"{path}: no vocabulary line")
    return prefix, uri, tolerant, classes


def u16(text):
    return 'u"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def initializer(a, cname):
    if a.form == "heap" or a.default is None:
        return ""
    t, d = a.type, a.default
    if a.enum:
        return f"{{{cname}::{a.word(d)}()}}"
    if t == "Integer":
        return f"{{{d}}}"
    if t == "Real":  # a double literal: a plain 0 could also be a null text
        return f"{{{float(d)!r}}}"
    if t == "Boolean":
        if d not in ("true", "false"):
            raise Fail(f"{cname}.{a.name}: Boolean default must be true or false")
        return f"{{{d}}}"
    if t == "NMTOKEN":
        return f'{{TNPSAtom("{d}")}}'
    if t == "WString":
        return f"{{std::u16string({u16(d)})}}"
    if t == "CString":
        return f'{{std::string("{d}")}}'
    raise Fail(f"{cname}.{a.name}: no default form for {t}")


def generate(prefix, uri, tolerant, classes):
    cn = {c.name: f"{prefix}_{c.name}" for c in classes}
    # What a child member accepts: a class of this vocabulary answers its own name; any
    # other name is built on first use, after every vocabulary has registered.
    others = {}

    def accepts(element):
        p, local = element.split(":", 1)
        if p == prefix and local in cn:
            return f"&{cn[local]}::ClassName"
        return "&" + others.setdefault(element, f"{prefix}_Accepts_" + cpp_identifier(f"{p}_{local}"))
    h = [f"// Generated from the {prefix} description by tools/schemagen; do not edit.",
         "#pragma once", "", "#include <memory>", "#include <vector>", "",
         '#include "schemas/TN_SchemaEngine.h"', "",
         f"// Binds \"{prefix}\" to \"{uri}\" (once) and returns its entry.",
         f"TN_XMLNameSpaceEntry* {prefix}_NameSpace();",
         "// Registers every class of the vocabulary, in declaration order.",
         f"void {prefix}_RegisterFamily();", ""]
    cc = [f"// Generated from the {prefix} description by tools/schemagen; do not edit.",
          f'#include "schemas/{prefix}/{prefix}_Classes.h"', "",
          '#include "xml/TN_XMLClassRegistry.h"', '#include "xml/TN_XMLNameSpaceMgr.h"', "",
          # Names carry the vocabulary, so that the sources also compile as one unit.
          "namespace {", "",
          f"TN_XMLQName {prefix}_QualifiedName(const char* text) {{",
          f"  {prefix}_NameSpace();",
          "  return TN_XMLNameSpaceMgr::instance().qualifiedName(text);", "}", ""]
    for c in classes:
        for _, _, element in c.children:
            accepts(element)
    for element, function in others.items():
        cc += [f"const TN_XMLQName& {function}() {{",
               f"  static const TN_XMLQName name = {prefix}_QualifiedName(\"{element}\");",
               "  return name;", "}", ""]
    cc += ["}  // namespace", "",
          f"TN_XMLNameSpaceEntry* {prefix}_NameSpace() {{",
          "  static TN_XMLNameSpaceEntry* const entry =",
          f"      TN_XMLNameSpaceMgr::instance().registerNameSpace(\"{prefix}\", {u16(uri)});",
          "  return entry;", "}", ""]
    for c in classes:
        name = cn[c.name]
        base = cn[c.base] if c.base else "TN_SchemaObject"
        h += [f"class {name} : public {base} {{", " public:",
              f"  // \"{prefix}:{c.name}\".",
              "  static const TN_XMLQName& ClassName();"]
        for a in c.attrs:
            h.append(f"  static const TN_XMLQName& Attr_{a.member}();")
            for w in a.enum + (["Unknown"] if a.enum else []):
                h.append(f"  static const XMLPD_NMTOKEN& {a.word(w)}();")
        h += ["  static const TN_SchemaClass& Class();",
              "  static TN_XMLBasedObject* CreateFromXML(const TN_XMLQName& name,",
              "                                          const TN_XMLSAXAttributes& attributes);",
              "  static TN_XMLBasedObject* CreateFromBinary(const TN_XMLQName& name, TN_XMLBinInput& input);",
              "",
              f"  {name}() : {name}(ClassName()) {{}}",
              "  // Copy of the whole element; `leaveOut` (may be null) drops children by class name.",
              f"  {name}(const {name}& other, const TN_XMLQNameSet* leaveOut);",
              f"  ~{name}() override;",
              "  const TN_SchemaClass& SchemaClass() const override { return Class(); }",
              "  TN_XMLBasedObject* xboClone() const override;",
              "  TN_XMLBasedObject* xboClone(const TN_XMLQNameSet& leaveOut) const override;", ""]
        for a in c.attrs:
            t = f"XMLPD_{a.type}"
            if a.form == "heap":
                h.append(f"  std::unique_ptr<{t}> {a.member};  // absent until given")
            else:
                h.append(f"  {t} {a.member}{initializer(a, name)};")
        for kind, member, element in c.children:
            t = "TN_SchemaChildSlot" if kind == "single" else "TN_SchemaChildList"
            h.append(f"  {t} {member};  // {element}")
        h += ["", " protected:",
              f"  explicit {name}(const TN_XMLQName& name) : {base}(name) {{}}",
              f"  {name}(const TN_XMLBasedObject_DOM& other, const TN_XMLQNameSet* leaveOut)",
              f"      : {base}(other, leaveOut) {{}}", "};", ""]

        cc += [f"const TN_XMLQName& {name}::ClassName() {{",
               f"  static const TN_XMLQName name = {prefix}_QualifiedName(\"{prefix}:{c.name}\");",
               "  return name;", "}", ""]
        for a in c.attrs:
            cc += [f"const TN_XMLQName& {name}::Attr_{a.member}() {{",
                   f"  static const TN_XMLQName name = {prefix}_QualifiedName(\"{prefix}:{a.name}\");",
                   "  return name;", "}", ""]
            for w in a.enum + (["Unknown"] if a.enum else []):
                cc += [f"const XMLPD_NMTOKEN& {name}::{a.word(w)}() {{",
                       f"  static const XMLPD_NMTOKEN word{{TNPSAtom(\"{w}\")}};",
                       "  return word;", "}", ""]
        cc += [f"const TN_SchemaClass& {name}::Class() {{",
               *([f"  using C = {name};"] if c.attrs or c.children else []),
               "  static const TN_SchemaClass table{",
               "      ClassName(),",
               f"      {('&' + cn[c.base] + '::Class()') if c.base else 'nullptr'},",
               "      {"]
        for a in c.attrs:
            t = f"XMLPD_{a.type}"
            req = "true" if a.required else "false"
            if a.form == "heap":
                cc.append(f"          {{Attr_{a.member}(), TN_SchemaPresence::kHeap, {req}, "
                          f"&TN_SchemaHeapGet<C, {t}, &C::{a.member}>, "
                          f"&TN_SchemaHeapMake<C, {t}, &C::{a.member}>, "
                          f"&TN_SchemaHeapDrop<C, {t}, &C::{a.member}>}},")
            else:
                presence = "kPlain" if a.form == "plain" else "kIfSet"
                cc.append(f"          {{Attr_{a.member}(), TN_SchemaPresence::{presence}, {req}, "
                          f"&TN_SchemaValueGet<C, {t}, &C::{a.member}>, nullptr, nullptr}},")
        cc += ["      },", "      {"]
        for kind, member, element in c.children:
            if kind == "single":
                cc.append(f"          {{{accepts(element)}, &TN_SchemaSingleGet<C, &C::{member}>, nullptr}},")
            else:
                cc.append(f"          {{{accepts(element)}, nullptr, &TN_SchemaListGet<C, &C::{member}>}},")
        cc += ["      }" + (", true" if tolerant else "") + "};", "  return table;", "}", "",
               f"TN_XMLBasedObject* {name}::CreateFromXML(const TN_XMLQName&,",
               "                                       const TN_XMLSAXAttributes& attributes) {",
               f"  return TN_SchemaCreate(new {name}, attributes);", "}", "",
               f"TN_XMLBasedObject* {name}::CreateFromBinary(const TN_XMLQName&, TN_XMLBinInput& input) {{",
               f"  return TN_SchemaCreate(new {name}, input);", "}", "",
               f"{name}::{name}(const {name}& other, const TN_XMLQNameSet* leaveOut)",
               f"    : {name}(static_cast<const TN_XMLBasedObject_DOM&>(other), leaveOut) {{",
               "  CopyMembers(other, leaveOut);", "}", "",
               "// Typed children go first, without recursion through the members' destructors.",
               f"{name}::~{name}() {{ DeleteOwnedChildren(); }}", "",
               f"TN_XMLBasedObject* {name}::xboClone() const {{ return new {name}(*this, nullptr); }}", "",
               f"TN_XMLBasedObject* {name}::xboClone(const TN_XMLQNameSet& leaveOut) const {{",
               f"  return new {name}(*this, &leaveOut);", "}", ""]
    cc += [f"void {prefix}_RegisterFamily() {{",
           f"  {prefix}_NameSpace();",
           "  TN_XMLClassRegistry& classes = TN_XMLClassRegistry::Instance();"]
    for c in classes:
        name = cn[c.name]
        cc.append(f"  classes.Register({name}::ClassName(), &{name}::CreateFromXML, "
                  f"&{name}::CreateFromBinary, false);")
        for a in c.attrs:
            cc.append(f"  {name}::Attr_{a.member}();")
            for w in a.enum + (["Unknown"] if a.enum else []):
                cc.append(f"  {name}::{a.word(w)}();")
        cc.append(f"  {name}::Class();")
    cc += ["}", ""]
    return "\n".join(h), "\n".join(cc)


def write_if_changed(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    except FileNotFoundError:
        pass
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--out", required=True, help="folder of the generated sources")
    p.add_argument("--families", help="write this file with the table of registrations")
    p.add_argument("descriptions", nargs="+")
    args = p.parse_args()
    prefixes = []
    try:
        for path in args.descriptions:
            prefix, uri, tolerant, classes = parse(path)
            header, source = generate(prefix, uri, tolerant, classes)
            base = os.path.join(args.out, prefix, f"{prefix}_Classes")
            write_if_changed(base + ".h", header + "\n")
            write_if_changed(base + ".cc", source)
            prefixes.append(prefix)
    except Fail as e:
        print(f"schemagen: {e}", file=sys.stderr)
        return 1
    if args.families:
        lines = ["// Generated by tools/schemagen; do not edit.",
                 '#include "schemas/QuilletSchemaFamilies.h"', ""]
        lines += [f'#include "schemas/{p}/{p}_Classes.h"' for p in prefixes]
        lines += ["", "std::span<const TN_XMLFamily> QuilletSchemaFamilies() {",
                  "  static const TN_XMLFamily families[] = {"]
        lines += [f'      {{"{p}", &{p}_RegisterFamily}},' for p in prefixes]
        lines += ["  };", "  return families;", "}", ""]
        write_if_changed(args.families, "\n".join(lines))
    return 0


if __name__ == "__main__":
    sys.exit(main())
