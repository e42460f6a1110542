#!/usr/bin/env python3
"""Writes the seed corpora that are derived rather than written by hand:
- seeds/binxml: each XML document there also in the plain and the compressed binary form,
  made by the library's ToBinary (the plain form is the compressed one inflated);
- seeds/trmsg and seeds/trstr: message and string records written from the format;
- the support library's seeds, written from the formats of its readers.
Usage: fuzz/make_seeds.py BUILD/quillet/module/libQuillet.so
"""
import ctypes
import io
import pathlib
import struct
import sys
import zipfile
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


# ---- typed property blobs: u32 count, then key NUL, u32 type id, payload
def u32(v):
    return struct.pack("<I", v)


def cstr(text):
    return text.encode("utf-8") + b"\0"


def prop_dict(entries):
    return u32(len(entries)) + b"".join(cstr(k) + u32(t) + v for k, t, v in entries)


def string_list(texts):
    return u32(len(texts)) + b"".join(cstr(t) for t in texts)


def blob(data):
    return u32(len(data)) + data


INNER = prop_dict([("n", 1, struct.pack("<i", -7)), ("s", 3, cstr("inner"))])
ALL_TYPES = prop_dict([
    ("Bool", 0, b"\x01"),
    ("Int", 1, struct.pack("<i", -123456)),
    ("Float", 2, struct.pack("<f", 2.5)),
    ("String", 3, cstr("plain")),
    ("UTF", 4, cstr("Gr\u00f6\u00dfe \u20ac")),
    ("When", 5, u32(3155756400 + 86400 * 365)),
    ("Blob", 6, blob(INNER)),
    ("List", 7, string_list(["a", "", "c"])),
])


def graph_blob(nodes, edges):
    out = u32(len(nodes)) + b"".join(u32(i) + cstr(n) + cstr(l) for i, n, l in nodes)
    return out + u32(len(edges)) + b"".join(u32(a) + u32(t) for a, t in edges)


# ---- resource-package containers as the MIME writer lays them out
BOUNDARY = "===============2721324263272130040=="


def mime(parts, epilogue=""):
    out = ("MIME-Version: 1.0\nContent-Type: multipart/related; boundary=\"" + BOUNDARY +
           "\"\nContent-Transfer-Encoding: binary\n\n").encode()
    for headers, data in parts:
        out += b"--" + BOUNDARY.encode() + b"\n"
        out += "".join(f"{k}: {v}\n" for k, v in headers).encode() + b"\n" + data + b"\n"
    return out + b"--" + BOUNDARY.encode() + b"--\n" + epilogue.encode()


def part(content_type, cid, data, encoding="binary"):
    return ([("MIME-Version", "1.0"), ("Content-Type", content_type), ("Content-ID", cid),
             ("Content-Transfer-Encoding", encoding), ("Content-Length", str(len(data))),
             ("Content-Length-Raw", str(len(data)))], data)


PACKAGE = (b'<?xml version="1.0"?>\n<ResourcePackage xmlns="file:///ResourcePackage.xsd" '
           b'DisplayName="Font &lt;A&gt;" Category="Font"><DataPath>cid:data.bin</DataPath>'
           b'</ResourcePackage>')

# ---- registry export files
REG5 = ("Windows Registry Editor Version 5.00\r\n\r\n; a note\r\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarn\\ZynaroX]\r\n"
        "@=\"default\"\r\n\"Version\"=\"12.1 \\\"q\\\" \\\\x\"\r\n"
        "\"Main\"=dword:00000001\r\n\"Bin\"=hex:00,ff,\\\r\n  10\r\n"
        "\"Lines\"=hex(7):41,00,00,00,42,00,00,00,00,00\r\n"
        "\"Path\"=hex(2):25,00,54,00,25,00,00,00\r\n\"Q\"=hex(b):01,00,00,00,00,00,00,00\r\n"
        "\"Gone\"=-\r\n\r\n[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Old]\r\n\r\n"
        "[HKEY_CURRENT_USER\\Software\\Wow6432Node\\X]\r\n\"\"=\"\"\r\n")
REG4 = ("REGEDIT4\n\n[HKEY_USERS\\.DEFAULT\\Software]\n\"A\"=hex(2):25,54,25,00\n"
        "\"B\"=hex(7):61,00,62,00,00\n\"C\"=\"caf\xe9\"\n")

# ---- the 7-Zip listing ("l -slt")
LISTING = ("\n7-Zip [64] 16.02 : Copyright (c) 1999-2016 Igor Pavlov : 2016-05-21\n\n"
           "Scanning the drive for archives:\n1 file, 183 bytes (1 KiB)\n\nListing archive: m.7z\n\n"
           "--\nPath = m.7z\nType = 7z\nPhysical Size = 183\nHeaders Size = 171\n"
           "Method = LZMA2:12\nSolid = +\nBlocks = 1\n\n----------\n"
           "Path = d\nSize = 0\nPacked Size = \nModified = 2020-01-02 03:04:05\nCreated = \n"
           "Attributes = D drwxr-xr-x\nCRC = \nEncrypted = -\nMethod = \nBlock = \n\r\n"
           "Path = d/a = b.txt\r\nSize = 6\r\nPacked Size = 12\r\n"
           "Modified = 2020-01-02 03:04:06.5845128\r\nAttributes = A -rw-r--r--\r\n"
           "CRC = 363A3020\r\nEncrypted = +\r\nMethod = LZMA2:12 7zAES:19\r\nBlock = 0\r\n\n")

# ---- preferences dumps: the current form, an older one, one stored as a byte string
PREFS = {
    "current": "#Py3\n\n{\n\t'Download_Items':\n\t[\n\t\t'a',\n\t\t2,\n\t],\n"
               "\t'Download_Location': r'D:\\Downloads',\n\t'Last_State': 'Registered',\n"
               "\t'Registration_Info':\n\t{\n\t\t'Registration_Info_Country': 'BE',\n\t},\n"
               "\t'T': (1,),\n\t'b': b'\\x00z\\t',\n\t'd': datetime.datetime(2020, 1, 2, 3, 4),\n"
               "\t(1, 'k'): [True, None, -.5, 1e3, u'\\u00e9\\U0001F600'],\n}",
    "older": "{'d': datetime.datetime(2010, 05, 03, 09, 00), 'p': ur'C:\\x', 'e': (,), 5: 2.5}",
    "bytes": "\"{'a': 'caf\\xc3\\xa9', 'b': [\\x31, \\x32]}\"",
}


def zips():
    plain = io.BytesIO()
    with zipfile.ZipFile(plain, "w") as z:
        z.writestr(zipfile.ZipInfo("dir/", (2020, 1, 2, 3, 4, 6)), b"")
        z.writestr(zipfile.ZipInfo("dir/stored.txt", (2020, 1, 2, 3, 4, 6)), b"stored text")
        info = zipfile.ZipInfo("deflated.xml", (2107, 12, 31, 23, 59, 58))
        info.compress_type = zipfile.ZIP_DEFLATED
        info.comment = b"entry comment"
        z.writestr(info, b"<a>" + b"x" * 200 + b"</a>")
        z.comment = b"archive comment"
    wide = io.BytesIO()
    with zipfile.ZipFile(wide, "w") as z:
        with z.open(zipfile.ZipInfo("..\\up\\name.txt"), "w", force_zip64=True) as f:
            f.write(b"zip64 sizes")
        z.writestr("C:/abs.txt", b"")
    return {"plain.zip": plain.getvalue(), "zip64.zip": wide.getvalue()}


def support_seeds(binxml):
    seeds = HERE / "seeds"
    trstr = signed(17) + unicode("Cancel")
    buttons = u32(2) + blob(b"HDR:" + trstr) + blob(b"HDR:" + signed(3) + unicode("OK"))
    graph = graph_blob([(1, "Load", "L"), (2, "Render", "R"), (3, "Print", "P")],
                       [((3 << 16) | 2, 3), (1, 2)])
    ps = (b"\t<< /Name (text \\(x\\) \\101) /N 12 /R -2.5e3 /B true /Z null "
          b"/A [1 2 (x) [ ] << >>] /D << /k /v >> /U (\xef\xbb\xbfutf) >>")
    rio = (b'<?xml version="1.0"?><RIO Layout="' + ALL_TYPES.hex().encode() +
           b'" RDInfo="x"><ParamTupleList xmlns="file:///Fluid.xsd"><ParamTuple ParamName="A">'
           b'<ParamValue_Integer value="1"/></ParamTuple></ParamTupleList></RIO>')
    container = mime([part("text/xml", "<pack.xml>", PACKAGE), part("unknown/none", "data.bin", b"\r\n")])
    files = {
        "propblob": {"all_types": ALL_TYPES, "empty": u32(0),
                     "nested": prop_dict([("x", 6, blob(rio)), ("b", 6, blob(binxml)),
                                          ("m", 6, blob(b"MIME" + container))])},
        "blobkind": {
            "dict": b"\0\0" + ALL_TYPES,
            "graph": b"\0PE_GROUP_GRAPH\0" + graph,
            "buttons": b"\0Not_Btns2\0" + buttons,
            "psdict": b"\0x\0" + ps,
            "version": b"\0PE_VCFG\0" + struct.pack("<HHHH", 12, 1, 0, 7),
            "schedule": b"\0JB_SD\0" + u32(1) + cstr("G") + b"\x01" + cstr("TP"),
            "rio_colors": b"\0RIO\0" + u32(1) + u32(7) + cstr("Cyan") + cstr("nd") + u32(1) + u32(2) +
                          u32(3) + cstr("m") + cstr("x") + cstr("y"),
            "string_list": b"\x01\0" + string_list(["a", "b"]),
            "string_list_pg": b"\x03\0" + string_list(["a", "b"]),
            "different": b"\x04k\0" + cstr("GROUP") + blob(b'<?xml version="1.0"?><JDF/>'),
            "xml": b"\0x\0" + rio,
            "binxml": b"\0x\0" + binxml,
            "mime": b"\0x\0" + b"MIME" + container,
            "zip": b"\0x\0" + zips()["plain.zip"],
            "launch": b"\0x\0LAUNCH::run",
            "png": b"\0x\0\x89PNG\r\n\x1a\n",
        },
        "mime": {
            "package": container,
            "encodings": mime([part("text/plain", "b64", b"aGVsbG8=", "base64"),
                               part("text/plain", "qp", b"caf=C3=A9=\r\nx", "quoted-printable"),
                               part("application/xml", "x", binxml)], "footer line\n"),
            "folded": ("MIME-Version: 1.0\nContent-Type: Multipart/related;\n\tboundary=\"" + BOUNDARY +
                       "\"\n\npreamble text\n--" + BOUNDARY + "\nContent-ID:   a\n\tb\n"
                       "content-type: x/y\n\ndata\n--" + BOUNDARY + "--\n").encode(),
        },
        "prefs": {k: v.encode("utf-8") for k, v in PREFS.items()},
        "regfile": {"v5.reg": b"\xff\xfe" + REG5.encode("utf-16-le"), "v5-utf8.reg": REG5.encode(),
                    "v4.reg": REG4.encode("latin-1")},
        "zip": zips(),
        "7zlist": {"listing": LISTING.encode()},
    }
    for folder, named in files.items():
        (seeds / folder).mkdir(exist_ok=True)
        for name, data in named.items():
            (seeds / folder / name).write_bytes(data)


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
    support_seeds((binxml / "version.zbin").read_bytes())


if __name__ == "__main__":
    main()
