#!/usr/bin/env python3
"""The wizard's demo command, worked through the X server, and what it leaves behind.

    demo_wizard_test.py --source DIR --build DIR --work DIR

Runs `scripts/demo-wizard` with the drive on a display of its own (scripts/services/xvfb),
with HOME, TMPDIR and XDG_RUNTIME_DIR set to fresh folders below --work, then checks: the
report on the scratch installation's Desktop, its encrypted copy in ProgramData (opened
again with the demo's password), the unpacked item, the stored state, the upload at the
portal; and that nothing else changed: the checkout, HOME apart from the toolkit's caches,
TMPDIR apart from the demo's work folder, the scratch installation apart from the listed files.
"""
import argparse
import hashlib
import hmac
import json
import os
import re
import shutil
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # the checkout stays as it was
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import drive_wizard  # noqa: E402
import merge_facts  # noqa: E402

COMPANY = "O'Brien ]} ; \"Print\" & Co {x} [1] \\ 50%"
REPORT = "zynmain/drives/C/Users/zynadmin/Desktop/Roreruda-13.0-Groundwork-report.txt"
ENCRYPTED = re.compile(r"zynmain/drives/C/ProgramData/Tarn/Groundwork/Groundwork-report-\d{8}_\d{6}\.bin")
# What the demo puts into its copy of the bundled installation, and what the wizard adds:
# its stored state and the portal client's state in its program folder, the report, its
# encrypted copy and the unpacked item on the default download drive.
ADDED = {
    "zynmain/drives/C/Groundwork/Groundwork.settings.json",  # the demo
    "zynmain/drives/C/Groundwork/bitmaps/splash.bmp",  # the demo
    "zynmain/drives/C/Groundwork/prefs.txt",
    "zynmain/drives/C/Groundwork/umc.dat",
    REPORT,
    "zynmain/drives/D/Tarn_DVD/Roreruda_13.0.0_DVD/setup.exe",
    "zynmain/drives/D/Tarn_DVD/Roreruda_13.0.0_DVD/readme.txt",
}
# The demo's own files in its work folder, and the wizard's log in its working folder.
WORK_FOLDER = {"installation", "Roreruda_13.0.0_DVD.zip", "item.txt", "scenario.json", "ports.json",
               "journal.txt", "Groundwork.log"}
# Below HOME and XDG_RUNTIME_DIR the window toolkit and its libraries may keep caches,
# settings and sockets of their own (none were written where this test was made); anything
# else there is the wizard's doing.
TOOLKIT_HOME = (".cache/fontconfig/", ".cache/mesa_shader_cache/", ".cache/at-spi/", ".config/dconf/",
                ".config/gtk-3.0/", ".config/pulse/", ".local/share/recently-used.xbel",
                ".local/share/gvfs-metadata/", ".dbus/")
TOOLKIT_RUNTIME = ("dconf/", "at-spi/", "gvfs/", "doc/", "pulse/", "bus")


def ways(paths):
    """The folders ("a/", "a/b/") that lead to the paths."""
    return {p[:i + 1] for p in paths for i in range(len(p)) if p[i] == "/"}


def foreign(root, allowed):
    """What lies below root outside the allowed paths (and the folders that lead to them)."""
    return sorted(k for k in listing(root) if not k.startswith(allowed) and k not in ways(allowed))


class Failed(Exception):
    pass


def check(ok, text):
    if not ok:
        raise Failed(text)


def listing(root, skip_top=(), skip_dirs=()):
    """relative path -> (size, mtime) of every file and folder below root, but for the top
    entries that start with one of skip_top and the folders named in skip_dirs."""
    out = {}
    for folder, dirs, files in os.walk(root):
        rel = os.path.relpath(folder, root)
        dirs[:] = [d for d in dirs if d not in skip_dirs]
        if rel == ".":
            dirs[:] = [d for d in dirs if not any(d.startswith(s) for s in skip_top)]
            files = [f for f in files if not any(f.startswith(s) for s in skip_top)]
        for name in dirs + files:
            path = os.path.join(folder, name)
            st = os.lstat(path)
            key = os.path.normpath(os.path.join(rel, name))
            out[key + ("/" if name in dirs else "")] = (None if name in dirs else st.st_size, st.st_mtime_ns)
    return out


def files_below(root):
    return {k for k in listing(root) if not k.endswith("/")}


def read(path, mode="r"):
    with open(path, mode, **({} if "b" in mode else {"encoding": "utf-8"})) as f:
        return f.read()


def aes_cbc_decrypt(key, iv, data):
    # The openssl command is on every machine that builds this project (the build makes the
    # portal's certificates with it).
    r = subprocess.run(["openssl", "enc", "-d", "-aes-256-cbc", "-nopad", "-K", key.hex(), "-iv", iv.hex()],
                       input=data, capture_output=True, check=False)
    check(r.returncode == 0, "openssl could not decrypt: " + r.stderr.decode(errors="replace"))
    return r.stdout


def open_aes_crypt(data, password):
    """The plain text of an AES Crypt file of version 2; fails on a damaged one or a wrong password."""
    check(data[:5] == b"AES\x02\x00", "not an AES Crypt file of version 2: %r" % data[:5])
    at = 5
    while True:
        n = int.from_bytes(data[at:at + 2], "big")
        at += 2
        if n == 0:
            break
        at += n
    iv1 = data[at:at + 16]
    keys = data[at + 16:at + 64]
    mac1 = data[at + 64:at + 96]
    body = data[at + 96:-33]
    size_mod = data[-33]
    mac2 = data[-32:]
    key = iv1 + b"\0" * 16
    for _ in range(8192):
        key = hashlib.sha256(key + password.encode("utf-16-le")).digest()
    check(hmac.compare_digest(hmac.new(key, keys, hashlib.sha256).digest(), mac1),
          "the encrypted copy does not open with the demo's password")
    inner = aes_cbc_decrypt(key, iv1, keys)
    iv2, data_key = inner[:16], inner[16:48]
    check(hmac.compare_digest(hmac.new(data_key, body, hashlib.sha256).digest(), mac2),
          "the encrypted copy's data is damaged")
    plain = aes_cbc_decrypt(data_key, iv2, body)
    check(len(body) % 16 == 0 and size_mod < 16, "the encrypted copy has a bad length")
    return plain[:len(plain) - (16 - size_mod) % 16] if size_mod else plain


RELEASE_ERROR = [{"resultType": "ERROR", "resultString": "Release withdrawn", "resultId": 31}]


def run_demo(source, build, work, display, extra_env=None):
    home, tmp, runtime = (os.path.join(work, n) for n in ("home", "tmp", "runtime"))
    for d in (home, tmp, runtime):
        os.makedirs(d, mode=0o700)
    env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_") and k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    env.update({"DISPLAY": display, "HOME": home, "TMPDIR": tmp, "XDG_RUNTIME_DIR": runtime, "GDK_BACKEND": "x11",
                "ZYN_DEMO_DRIVE": "1", "ZYN_DEMO_PREBUILT": "1", "ZYN_DEMO_BUILD": build,
                "ZYN_DEMO_TIMEOUT": "240", "ZYN_DEMO_COMPANY": COMPANY})
    env.update(extra_env or {})
    # The checkout without its build folders (the tests beside this one write there) and
    # Python's caches of other tests' helpers.
    skip = ["build", ".git", ".cache"]
    inside = os.path.relpath(os.path.realpath(build), os.path.realpath(source))
    if not inside.startswith(".."):
        skip.append(inside.split(os.sep)[0])
    checkout = lambda: listing(source, tuple(skip), ("__pycache__",))
    before = checkout()
    begun = time.monotonic()
    try:
        r = subprocess.run(["bash", os.path.join(source, "scripts", "demo-wizard")], cwd=source, env=env,
                           stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=300)
    except subprocess.TimeoutExpired as e:
        raise Failed("the demo did not end within 300 s; its output:\n%s%s" % (e.stdout or "", e.stderr or ""))
    output = r.stdout + r.stderr
    print(output, end="")
    print("demo took %.1f s" % (time.monotonic() - begun))
    check(r.returncode == 0, "the demo ended with %d" % r.returncode)
    check("drive: " in output and " closed" in output, "the drive did not see the wizard close")

    after = checkout()
    changed = sorted(k for k in set(before) | set(after) if before.get(k) != after.get(k))
    check(not changed, "the checkout changed: %s" % changed[:20])

    entries = os.listdir(tmp)
    check(len(entries) == 1 and entries[0].startswith("groundwork-demo."),
          "TMPDIR holds more than the demo's work folder: %s" % sorted(entries))
    for name, folder, allowed in (("HOME", home, TOOLKIT_HOME), ("XDG_RUNTIME_DIR", runtime, TOOLKIT_RUNTIME)):
        written = foreign(folder, allowed)
        check(not written, "written to %s outside the toolkit's files: %s" % (name, written))
    return os.path.join(tmp, entries[0])


def check_work_folder(source, demo):
    entries = set(os.listdir(demo))
    check(entries == WORK_FOLDER, "the work folder holds %s, expected %s" % (sorted(entries), sorted(WORK_FOLDER)))
    inst = os.path.join(demo, "installation")
    bundled = os.path.join(source, "testdata", "installation")
    have, had = files_below(inst), files_below(bundled)
    check(had <= have, "files of the bundled installation went: %s" % sorted(had - have))
    new = have - had
    encrypted = [f for f in new if ENCRYPTED.fullmatch(f)]
    check(len(encrypted) == 1, "encrypted copies: %s" % encrypted)
    extra = new - ADDED - set(encrypted)
    check(not extra, "unexpected files in the scratch installation: %s" % sorted(extra))
    check(ADDED <= new, "missing in the scratch installation: %s" % sorted(ADDED - new))

    # The bundled files stay as they were, but for the host the demo gave the checks' facts.
    host = "zynmain/host.json"
    for f in sorted(had - {host}):
        check(read(os.path.join(inst, f), "rb") == read(os.path.join(bundled, f), "rb"), "%s changed" % f)
    expected_host = merge_facts.merged(os.path.join(bundled, host),
                                       os.path.join(source, "testdata", "wizard_demo", "zynmain.host.json"))
    check(json.loads(read(os.path.join(inst, host))) == expected_host, "%s is not the bundled one with the facts" % host)

    # Folders: only those on the way to the added files.
    folders = {k for k in listing(inst) if k.endswith("/")} - {k for k in listing(bundled) if k.endswith("/")}
    allowed = ways(ADDED | set(encrypted))
    check(folders <= allowed, "unexpected folders: %s" % sorted(folders - allowed))
    return inst, encrypted[0]


def check_results(demo, inst, encrypted):
    report = read(os.path.join(inst, REPORT), "rb")
    text = report.decode("cp1252")
    for line in ("Company Name:" + COMPANY, "No Zynaro Roreruda 13.0 system installed on this PC", "No errors found."):
        check(line in text.splitlines(), "the report lacks the line %r:\n%s" % (line, text))

    settings = json.loads(read(os.path.join(inst, "zynmain/drives/C/Groundwork/Groundwork.settings.json")))
    check(open_aes_crypt(read(os.path.join(inst, encrypted), "rb"), settings["report_password"]) == report,
          "the encrypted copy is not the report")

    dvd = os.path.join(inst, "zynmain/drives/D/Tarn_DVD/Roreruda_13.0.0_DVD")
    check(read(os.path.join(dvd, "setup.exe")) == "MZ the demo's setup program\n", "setup.exe is not the item's")
    check(read(os.path.join(dvd, "readme.txt")) == "Installation media of the demo.\n", "readme.txt is not the item's")

    prefs = drive_wizard.read_prefs(os.path.join(inst, "zynmain/drives/C/Groundwork/prefs.txt"))
    check(prefs is not None, "the stored state cannot be read")
    check(prefs.get("Last_State") == "Downloaded", "stored state %r" % prefs.get("Last_State"))
    check(prefs.get("Registration_Info") == {"Registration_Info_CompanyName": COMPANY},
          "stored registration %r" % prefs.get("Registration_Info"))
    check(prefs.get("Download_Location") == "D:\\Tarn_DVD" and prefs.get("Download_Error") == ""
          and prefs.get("Download_Items") == ["Roreruda_13.0.0_DVD.zip"], "stored download %r" % prefs)

    journal = [json.loads(line) for line in read(os.path.join(demo, "journal.txt")).splitlines() if line]
    uploads = [j for j in journal if j["kind"] == "upload"]
    check(len(uploads) == 1, "uploads at the portal: %s" % uploads)
    u = uploads[0]
    check(u["filename"] == "Roreruda-13.0-Groundwork-report.txt" and u["size"] == len(report)
          and u["md5"].lower() == hashlib.md5(report).hexdigest(), "the upload is not the report: %s" % u)
    fetched = [j["path"] for j in journal if j["kind"] == "http" and j["method"] == "GET" and j["path"].startswith("/files/")]
    check(fetched == ["/files/Roreruda_13.0.0_DVD.zip"], "downloads from the portal: %s" % fetched)


def check_release_error(demo):
    """The run whose release status is an ERROR: the issues page, the error in the report and
    the log, the status asked at the portal, nothing downloaded."""
    inst = os.path.join(demo, "installation")
    report = read(os.path.join(inst, REPORT), "rb").decode("cp1252")
    check("Release withdrawn (Error 31)" in report, "the report lacks the release error:\n%s" % report)
    check("No errors found." not in report.splitlines(), "the report says no errors were found:\n%s" % report)
    log = read(os.path.join(demo, "Groundwork.log"))
    check("ERROR: Release withdrawn (Error 31)\r\n" in log or "ERROR: Release withdrawn (Error 31)\n" in log,
          "the log lacks the release error")
    journal = [json.loads(line) for line in read(os.path.join(demo, "journal.txt")).splitlines() if line]
    ops = [j["op"] for j in journal if j["kind"] == "op"]
    check("checkInstallStatus" in ops, "the release status was not asked: %s" % ops)
    fetched = [j["path"] for j in journal if j["kind"] == "http" and j["path"].startswith("/files/")]
    check(not fetched, "downloads from the portal: %s" % fetched)
    prefs = drive_wizard.read_prefs(os.path.join(inst, "zynmain/drives/C/Groundwork/prefs.txt"))
    check(prefs is not None and prefs.get("Last_State") == "Registered", "stored state %r" % prefs)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--source", required=True)
    ap.add_argument("--build", required=True)
    ap.add_argument("--work", required=True)
    a = ap.parse_args()
    shutil.rmtree(a.work, ignore_errors=True)
    os.makedirs(a.work)
    xvfb = os.path.join(a.source, "scripts", "services", "xvfb")
    started = subprocess.run(["bash", xvfb, "start"], capture_output=True, text=True, check=False)
    m = re.fullmatch(r"export DISPLAY=(:\d+)\n?", started.stdout)
    if started.returncode != 0 or not m:
        print("demo test: no display of its own: %s%s" % (started.stdout, started.stderr), file=sys.stderr)
        return 1
    try:
        demo = run_demo(a.source, a.build, a.work, m.group(1))
        inst, encrypted = check_work_folder(a.source, demo)
        check_results(demo, inst, encrypted)
        issues = run_demo(a.source, a.build, os.path.join(a.work, "release-error"), m.group(1),
                          {"ZYN_DEMO_STATUS": json.dumps(RELEASE_ERROR)})
        check_release_error(issues)
    except Failed as e:
        print("demo test: " + str(e), file=sys.stderr)
        return 1
    finally:
        subprocess.run(["bash", xvfb, "stop"], check=False)
    print("demo test: passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
