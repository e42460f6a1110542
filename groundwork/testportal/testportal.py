#!/usr/bin/env python3
"""A stand-in for the update portal, for the tests: loopback only, standard library only.

  testportal.py --wsdl QVXServiceV01.wsdl --certs DIR --scenario FILE --journal FILE [--idle S]

Listens on three ephemeral loopback ports and prints them as one JSON line
{"http": p, "https": p, "wronghost": p}: plain HTTP, HTTPS with DIR/server.pem (signed by
DIR/ca.pem, for localhost and 127.0.0.1), and HTTPS with DIR/wronghost.pem (another name).
It ends itself when no request came for --idle seconds (default 60).

Paths:
  GET  /wsdlPortal/services/QVXServiceV01?wsdl   the description, its address set to this listener
  POST /wsdlPortal/services/QVXServiceV01        the SOAP operations
  POST /upload?uploadSessionId=...               the upload sink
  GET  /files/NAME                               a file of the scenario

The scenario (JSON, read again on every request):
  session       the record initialise returns (any extra and nested fields)
  updates       the update records getUpdateList returns
  status        what checkInstallStatus returns as "results" (a list, or anything else)
  ops           per operation, a reply or a list of replies used in turn (the last repeats):
                {"fault": {"code": 202, "message": "..."}}, {"result": JSON},
                {"http": 500, "body": text, "repeat": n} (the body n times), and
                "stall": seconds before the reply, "trickle": seconds between its bytes
  wsdl          {"trickle": seconds}: the description one byte at a time
  upload        {"url": "...", "status": 200, "body": "...", "trickle": seconds} (url: "{base}"
                is this listener)
  files         per NAME: {"content": text}, {"path": file to serve} or {"size": n} (byte i
                is i*7 % 251), and
                "mode": range (default) | ignore-range | close-half | 403 | 404 | 500 | empty | stall
                | bad-range (a ranged request gets 206 with the whole file, said to start at 0)

A JSON value becomes XML as a record of elements (a list: "item" elements, null: xsi:nil).
The journal gets one JSON line per HTTP request {"kind": "http", "method", "path", "headers"},
per operation {"kind": "op", "op", "args": [[name, value], ...]} and per upload
{"kind": "upload", "query", "part", "filename", "type", "size", "md5"}.
"""

import argparse
import hashlib
import http.server
import json
import os
import shutil
import ssl
import sys
import threading
import time
import urllib.parse
import xml.etree.ElementTree as ET
from xml.sax.saxutils import escape

SERVICE = "/wsdlPortal/services/QVXServiceV01"
ENV_NS = "http://schemas.xmlsoap.org/soap/envelope/"
XSI_NS = "http://www.w3.org/2001/XMLSchema-instance"
TNS = "urn:qvx:portal:v01"

state = {"last": time.monotonic(), "turns": {}, "scenario_text": None}
lock = threading.Lock()
args = None


def scenario():
    try:
        with open(args.scenario, encoding="utf-8") as f:
            text = f.read()
    except OSError:
        text = "{}"
    with lock:
        if text != state["scenario_text"]:
            state["scenario_text"] = text
            state["turns"] = {}
    return json.loads(text or "{}")


def journal(entry):
    with lock:
        with open(args.journal, "a", encoding="utf-8") as f:
            f.write(json.dumps(entry) + "\n")


def to_xml(name, value):
    if value is None:
        return '<%s xsi:nil="true"/>' % name
    if isinstance(value, bool):
        return "<%s>%s</%s>" % (name, "true" if value else "false", name)
    if isinstance(value, dict):
        return "<%s>%s</%s>" % (name, "".join(to_xml(k, v) for k, v in value.items()), name)
    if isinstance(value, list):
        return "<%s>%s</%s>" % (name, "".join(to_xml("item", v) for v in value), name)
    return "<%s>%s</%s>" % (name, escape(str(value)), name)


def local(tag):
    return tag.rsplit("}", 1)[-1]


def from_xml(e):
    if e.get("{%s}nil" % XSI_NS) == "true":
        return None
    children = list(e)
    if not children:
        return e.text or ""
    if all(local(c.tag) == "item" for c in children):
        return [from_xml(c) for c in children]
    out = {}
    for c in children:
        k, v = local(c.tag), from_xml(c)
        if k in out:
            out[k] = out[k] if isinstance(out[k], list) else [out[k]]
            out[k].append(v)
        else:
            out[k] = v
    return out


def turn(key, reply):
    if not isinstance(reply, list):
        return reply
    with lock:
        n = state["turns"].get(key, 0)
        state["turns"][key] = n + 1
    return reply[min(n, len(reply) - 1)]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *a):
        pass

    def base(self):
        return "%s://%s" % (self.server.scheme, self.headers.get("Host", "127.0.0.1"))

    def note(self):
        state["last"] = time.monotonic()
        journal({"kind": "http", "method": self.command, "path": self.path,
                 "headers": {k: v for k, v in self.headers.items()}})

    def reply(self, status, body, ctype="text/xml; charset=utf-8", headers=(), trickle=0):
        data = body.encode("utf-8") if isinstance(body, str) else body
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(data)))
        for k, v in headers:
            self.send_header(k, v)
        self.end_headers()
        if not trickle:
            self.wfile.write(data)
            return
        # A peer that is never silent for long and never done; it stops when the client goes.
        for i in range(len(data)):
            self.wfile.write(data[i:i + 1])
            self.wfile.flush()
            time.sleep(float(trickle))

    def do_GET(self):
        self.note()
        path, _, query = self.path.partition("?")
        if path == SERVICE and query == "wsdl":
            with open(args.wsdl, encoding="utf-8") as f:
                text = f.read().replace("http://portal.invalid", self.base())
            return self.reply(200, text, trickle=scenario().get("wsdl", {}).get("trickle", 0))
        if path.startswith("/files/"):
            return self.serve_file(urllib.parse.unquote(path[len("/files/"):]))
        self.reply(404, "not here", "text/plain")

    def serve_file(self, name):
        entry = scenario().get("files", {}).get(name)
        if entry is None:
            return self.reply(404, "no such file", "text/plain")
        mode = str(entry.get("mode", "range"))
        streamed = None  # a file served as it is read, for items of gigabytes
        if "content" in entry:
            data = entry["content"].encode("utf-8")
        elif "path" in entry and mode in ("range", "ignore-range"):
            streamed = entry["path"]
            data = None
        elif "path" in entry:
            with open(entry["path"], "rb") as f:
                data = f.read()
        else:
            data = bytes(i * 7 % 251 for i in range(entry.get("size", 0)))
        if mode in ("403", "404", "500"):
            return self.reply(int(mode), "refused", "text/plain")
        if mode == "empty":
            return self.reply(200, b"", "application/octet-stream")
        start = 0
        rng = self.headers.get("Range", "")
        if mode != "ignore-range" and rng.startswith("bytes=") and rng.endswith("-"):
            try:
                start = int(rng[6:-1])
            except ValueError:
                start = 0
        if mode == "bad-range" and rng:
            self.send_response(206)
            self.send_header("Content-Length", str(len(data)))
            self.send_header("Content-Range", "bytes 0-%d/%d" % (len(data) - 1, len(data)))
            self.end_headers()
            self.wfile.write(data)
            return
        if streamed:
            total = os.path.getsize(streamed)
            start = min(start, total)
            self.send_response(206 if start else 200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(total - start))
            if start:
                self.send_header("Content-Range", "bytes %d-%d/%d" % (start, total - 1, total))
            self.end_headers()
            with open(streamed, "rb") as f:
                f.seek(start)
                shutil.copyfileobj(f, self.wfile, 1 << 20)
            return
        part = data[start:]
        self.send_response(206 if start else 200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(len(part)))
        if start:
            self.send_header("Content-Range", "bytes %d-%d/%d" % (start, len(data) - 1, len(data)))
        self.end_headers()
        if mode == "close-half":
            self.wfile.write(part[: len(part) // 2])
            self.wfile.flush()
            self.close_connection = True
            return
        if mode == "stall":
            self.wfile.write(part[: len(part) // 2])
            self.wfile.flush()
            time.sleep(float(entry.get("stall_seconds", 30)))
            self.close_connection = True
            return
        self.wfile.write(part)

    def body(self):
        n = int(self.headers.get("Content-Length", "0"))
        return self.rfile.read(n)

    def do_POST(self):
        self.note()
        path, _, query = self.path.partition("?")
        if path == SERVICE:
            return self.soap(self.body())
        if path == "/upload":
            return self.upload(query, self.body())
        self.reply(404, "not here", "text/plain")

    def upload(self, query, data):
        ctype = self.headers.get("Content-Type", "")
        boundary = ctype.partition("boundary=")[2].strip('"')
        entry = {"kind": "upload", "query": urllib.parse.parse_qs(query)}
        for chunk in data.split(b"--" + boundary.encode()):
            head, sep, content = chunk.partition(b"\r\n\r\n")
            if not sep:
                continue
            content = content[:-2] if content.endswith(b"\r\n") else content
            for line in head.decode("utf-8", "replace").split("\r\n"):
                k, _, v = line.partition(":")
                if k.lower() == "content-disposition":
                    for item in v.split(";"):
                        a, _, b = item.strip().partition("=")
                        if a in ("name", "filename"):
                            entry["part" if a == "name" else "filename"] = b.strip('"')
                elif k.lower() == "content-type":
                    entry["type"] = v.strip()
            entry["size"] = len(content)
            entry["md5"] = hashlib.md5(content).hexdigest().upper()
        journal(entry)
        up = scenario().get("upload", {})
        self.reply(int(up.get("status", 200)), up.get("body", "OK"), "text/plain", trickle=up.get("trickle", 0))

    def soap(self, data):
        try:
            root = ET.fromstring(data)
            body = root.find("{%s}Body" % ENV_NS)
            call = list(body)[0]
        except Exception as e:  # a malformed request is the client's fault: say so
            return self.reply(400, "bad request: %s" % e, "text/plain")
        op = local(call.tag)
        journal({"kind": "op", "op": op, "args": [[local(c.tag), from_xml(c)] for c in call]})
        sc = scenario()
        reply = turn(op, sc.get("ops", {}).get(op)) or {"result": self.default(op, call, sc)}
        if "stall" in reply:
            time.sleep(float(reply["stall"]))
        trickle = reply.get("trickle", 0)
        if "http" in reply:
            body = reply.get("body", "failed") * int(reply.get("repeat", 1))
            return self.reply(int(reply["http"]), body, "text/plain", trickle=trickle)
        if "fault" in reply:
            f = reply["fault"]
            xml = ('<soap:Fault><faultcode>soap:Server</faultcode><faultstring>%s</faultstring>'
                   '<detail><tns:qvxFault><code>%s</code><message>%s</message></tns:qvxFault></detail>'
                   '</soap:Fault>') % (escape(f.get("message", "")), f.get("code", 0), escape(f.get("message", "")))
            return self.reply(500, self.envelope(xml), trickle=trickle)
        result = reply.get("result")
        inner = "" if result is None else to_xml("return", result)
        self.reply(200, self.envelope("<tns:%sResponse>%s</tns:%sResponse>" % (op, inner, op)), trickle=trickle)

    def envelope(self, xml):
        return ('<?xml version="1.0" encoding="UTF-8"?><soap:Envelope xmlns:soap="%s" xmlns:xsi="%s" '
                'xmlns:tns="%s"><soap:Body>%s</soap:Body></soap:Envelope>') % (ENV_NS, XSI_NS, TNS, xml)

    def default(self, op, call, sc):
        arg = {local(c.tag): from_xml(c) for c in call}
        updates = sc.get("updates", [])
        if op == "initialise":
            return {"session": sc.get("session", {"qvxSessionId": "S-0000"})}
        if op == "getUpdateList":
            return {"updates": updates}
        if op == "getUpdate":
            return next((u for u in updates if u.get("updateId") == arg.get("updateId")), None)
        if op == "startDownload":
            u = arg.get("update") or {}
            return {"qvxDownload": {"updateId": u.get("updateId", ""),
                                    "downloadReference": "%s/files/%s" % (self.base(), u.get("baseFilename", ""))}}
        if op == "startUpload":
            up = sc.get("upload", {})
            return {"url": up.get("url", "{base}/upload").replace("{base}", self.base()),
                    "uploadSessionId": up.get("uploadSessionId", "UP-1")}
        if op == "endUpload":
            return {"status": "OK", "message": arg.get("md5", "")}
        if op == "checkInstallStatus":
            return {"results": sc.get("status", [])}
        if op == "checkReleaseStatus":
            return sc.get("status", [])
        return None


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        # A client that gave up (a stall, a refused certificate) is part of the tests; a
        # late line here would land in another test's journal.
        pass


def listener(scheme, cert=None):
    s = Server(("127.0.0.1", 0), Handler)
    s.scheme = scheme
    if cert:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(os.path.join(args.certs, cert + ".pem"), os.path.join(args.certs, cert + ".key"))
        s.socket = ctx.wrap_socket(s.socket, server_side=True)
    threading.Thread(target=s.serve_forever, daemon=True).start()
    return s


def main():
    global args
    p = argparse.ArgumentParser()
    p.add_argument("--wsdl", required=True)
    p.add_argument("--certs", required=True)
    p.add_argument("--scenario", required=True)
    p.add_argument("--journal", required=True)
    p.add_argument("--idle", type=float, default=60)
    args = p.parse_args()
    ports = {"http": listener("http").server_address[1],
             "https": listener("https", "server").server_address[1],
             "wronghost": listener("https", "wronghost").server_address[1]}
    print(json.dumps(ports), flush=True)
    while time.monotonic() - state["last"] < args.idle:
        time.sleep(0.2)
    os._exit(0)


if __name__ == "__main__":
    main()
