#!/usr/bin/env python3
"""Writes the seed corpora that are derived rather than written by hand:
- seeds/binxml: each XML document there also in the plain and the compressed binary form,
  made by the library's ToBinary (the plain form is the compressed one inflated);
- seeds/trmsg and seeds/trstr: message and string records written from the format.
Usage: fuzz/make_seeds.py BUILD/quillet/module/libQuillet.so
"""
import ctypes
import pathlib
import struct
import sys
import zlib

HERE = pathlib.Path(__file__).resolve().parent


class Arg(ctypes.Structure):
    _fields_ = [("kind", ctypes.c_int), ("data", ctypes.c_char_p), ("length", ctypes.c_size_t)]


class Result(ctypes.Structure):
    _fields_ = [("kind", ctypes.c_int), ("data", ctypes.POINTER(ctypes.c_char)),
                ("length", ctypes.c_size_t)]


Function = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.POINTER(Arg), ctypes.c_size_t,
                            ctypes.POINTER(Result))


class Method(ctypes.Structure):
    _fields_ = [("name", ctypes.c_char_p), ("function", Function), ("doc", ctypes.c_char_p)]


class Module(ctypes.Structure):
    _fields_ = [("apiVersion", ctypes.c_int), ("name", ctypes.c_char_p), ("doc", ctypes.c_char_p),
                ("methodCount", ctypes.c_size_t), ("methods", ctypes.POINTER(Method)),
                ("freeResult", ctypes.CFUNCTYPE(None, ctypes.POINTER(Result)))]


def entry(library, name):
    lib = ctypes.CDLL(library)
    lib.initQuillet.restype = ctypes.POINTER(Module)
    module = lib.initQuillet().contents
    for i in range(module.methodCount):
        method = module.methods[i]
        if method.name == name.encode():
            def call(data):
                result = Result()
                status = method.function(ctypes.byref(Arg(0, data, len(data))), 1,
                                         ctypes.byref(result))
                out = ctypes.string_at(result.data, result.length)
                module.freeResult(ctypes.byref(result))
                if status != 0:
                    raise RuntimeError(f"{name}: {out.decode()}")
                return out
            return call
    raise LookupError(name)


# ---- typed value stream: type byte = kind | width selector << 5, little-endian payloads
WIDTH_SELECTOR = {0: 0, 1: 1, 2: 2, 4: 3, 8: 4}


def typed(kind, width, payload=b""):
    return bytes([kind | WIDTH_SELECTOR[width] << 5]) + payload


def signed(v):
    if v == 0:
        return typed(3, 0)
    for width, fmt in ((1, "<b"), (2, "<h"), (4, "<i")):
        if -(1 << (8 * width - 1)) <= v < 1 << (8 * width - 1):
            return typed(3, width, struct.pack(fmt, v))
    raise ValueError(v)


def unsigned(v):
    if v == 0:
        return typed(2, 0)
    for width, fmt in ((1, "<B"), (2, "<H"), (4, "<I")):
        if v < 1 << (8 * width):
            return typed(2, width, struct.pack(fmt, v))
    raise ValueError(v)


def real(v):
    if v == 0.0:
        return typed(4, 0)
    if abs(v) < 3e38 and struct.unpack("<f", struct.pack("<f", v))[0] == v:
        return typed(4, 4, struct.pack("<f", v))
    return typed(4, 8, struct.pack("<d", v))


def unicode(text):
    """Each UTF-16 unit on its own as UTF-8; NUL as C0 80."""
    units = text.encode("utf-16-le")
    out = b""
    for (unit,) in struct.iter_unpack("<H", units):
        out += b"\xc0\x80" if unit == 0 else chr(unit).encode("utf-8", "surrogatepass")
    if not out:
        return typed(19, 0)
    count = len(units) // 2
    assert len(out) + 1 < 256
    return typed(19, 1, bytes([len(out) + 1, count]) + out)


def ascii_name(name):
    if not name:
        return typed(16, 0)
    return typed(16, 1, bytes([len(name)]) + name.encode("ascii"))


# ---- message records: tag 4 string, 5 message, 6 plural
def string_record(ident, text):
    return b"\x04" + signed(ident) + unicode(text)


def message(text, params, subs=(), ident=0):
    out = b"\x05" + signed(ident) + unicode(text) + unsigned(len(params)) + b"".join(params)
    return out + unsigned(len(subs)) + b"".join(subs)


def plural(text, params, ident=0):
    return b"\x06" + signed(ident) + unicode(text) + unsigned(len(params)) + b"".join(params)


def p_signed(name, v):
    return ascii_name(name) + b"\x01" + signed(v)


def p_unsigned(name, v):
    return ascii_name(name) + b"\x02" + unsigned(v)


def p_real(name, v):
    return ascii_name(name) + b"\x03" + real(v)


def p_string(name, ident, text):
    return ascii_name(name) + b"\x04" + signed(ident) + unicode(text)


def p_message(name, record):
    return ascii_name(name) + record


TRMSG = {
    "string": string_record(12, "Keep %^x^% as is"),
    "plural": plural("One file|%^n^% files", [p_signed("n", 3)]),
    "plural_unsigned": plural("a|b|c", [p_unsigned("n", 0xFFFFFFFF)]),
    "lengths": message("Free: %^x:mm^% of %^y:in#3^% (%^z:pt^%) %^w:mils#12^%",
                       [p_real("x", 10.0), p_real("y", 1.256), p_real("z", -0.1), p_real("w", 1e300)]),
    "kinds": message("[%^i^%] %^u^% %^s^% <%^^%>",
                     [p_signed("i", -1234567), p_unsigned("u", 65536),
                      p_string("s", 17, "Cancel"), p_signed("", 7)]),
    "nested": message("Error: %^m:mm^%!",
                      [p_message("m", message("%^k^% jobs", [p_signed("k", 4)],
                                              [string_record(0, " waiting")]))]),
    "subs": message("Head", [], [message("A%^n^%", [p_signed("n", 1)]), string_record(3, "B"),
                                 plural("one page|%^p^% pages", [p_unsigned("p", 2)])]),
    "text": message("Größe: %^x^% € \U0001F600 a\0b 50%^", [p_signed("x", 3)]),
}

TRSTR = {
    "cancel": signed(17) + unicode("Cancel"),
    "negative": signed(-32768) + unicode(""),
    "wide": signed(1 << 20) + unicode("caf\u00e9 \u20ac \U0001F600 a\0b"),
}


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    to_binary = entry(sys.argv[1], "ToBinary")
    binxml = HERE / "seeds" / "binxml"
    for xml in sorted(binxml.glob("*.xml")):
        compressed = to_binary(xml.read_bytes())
        assert compressed.startswith(b"TARNXMLBINZIP\x02\x00")
        xml.with_suffix(".zbin").write_bytes(compressed)
        xml.with_suffix(".bin").write_bytes(b"TARNXMLBIN\x02\x00" + zlib.decompress(compressed[15:]))
    for folder, records in (("trmsg", TRMSG), ("trstr", TRSTR)):
        (HERE / "seeds" / folder).mkdir(exist_ok=True)
        for name, data in records.items():
            (HERE / "seeds" / folder / name).write_bytes(data)


if __name__ == "__main__":
    main()
