#!/usr/bin/env python3
"""Checks a built Quorvel.exe: a GUI PE of the expected machine, with its version
resource and its manifest; or with "console", quorvel-sdp.exe: a console PE; or with
"library", one of the decoder's DLLs shipped beside it. Each imports only what every
Windows they declare has. Usage: check_exe.py EXE i386|x86-64 [console|library]"""
import re
import struct
import subprocess
import sys
import tempfile
import os

exe, machine = sys.argv[1], sys.argv[2]
mode = sys.argv[3] if len(sys.argv) > 3 else ""
library = mode == "library"
console = mode in ("console", "library")
failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what)
    if not ok:
        failures.append(what)


data = open(exe, "rb").read()
pe = struct.unpack_from("<I", data, 0x3C)[0]
check(data[pe:pe + 4] == b"PE\0\0", "PE signature")
expected_machine = {"i386": 0x14C, "x86-64": 0x8664}[machine]
check(struct.unpack_from("<H", data, pe + 4)[0] == expected_machine, f"machine {machine}")
magic = struct.unpack_from("<H", data, pe + 24)[0]
check(magic == (0x10B if machine == "i386" else 0x20B), "PE32" if machine == "i386" else "PE32+")
check(struct.unpack_from("<H", data, pe + 24 + 68)[0] == (3 if console else 2), "console subsystem" if console else "GUI subsystem")
check(bool(struct.unpack_from("<H", data, pe + 22)[0] & 0x2000) == library, "a DLL" if library else "an exe")
if not console:
    # The window in one small exe: the 32-bit release has always fitted in 256 KiB.
    if machine == "i386" and "Quorvel" in exe:
        check(len(data) <= 256 * 1024, f"size {len(data):,} bytes, within {256 * 1024:,}")


    def resource(kind):
        with tempfile.TemporaryDirectory() as d:
            subprocess.run(["wrestool", "-x", "--raw", f"--type={kind}", "-o", d, exe], check=True)
            files = os.listdir(d)
            return open(os.path.join(d, files[0]), "rb").read() if files else b""


    version = resource(16)
    at = version.find(struct.pack("<I", 0xFEEF04BD))
    check(at >= 0, "version resource with fixed file info")
    fixed = struct.unpack_from("<13I", version, at)
    check(fixed[2:6] == (0x10000, 0, 0x10000, 0), "file and product version 1.0.0.0")
    check(fixed[7] == 0, "no file flags")
    check(fixed[8] == 0x4, "VOS__WINDOWS32")
    check(fixed[9] == 0x1, "VFT_APP")
    text = version.decode("utf-16-le", errors="replace")
    check(text.count("StringFileInfo") == 1 and "040904E4" in text.upper(), "one US English / 1252 string block")
    keys = ["FileDescription", "FileVersion", "ProgramID", "ProductName", "ProductVersion"]
    positions = [text.find(k) for k in keys]
    check(all(p >= 0 for p in positions) and positions == sorted(positions), "strings in order: " + ", ".join(keys))
    for key, value in [("FileDescription", "Quorvel"), ("FileVersion", "1.0.0.0"), ("ProductName", "Quorvel"),
                       ("ProductVersion", "1.0.0.0"), ("ProgramID", "org.quorvel.Quorvel")]:
        check(key + "\0" in text and value in text[text.find(key):text.find(key) + 80], f"{key} = {value}")

    manifest = resource(24).decode("utf-8", errors="replace")
    for needle, what in [('level="asInvoker"', "asInvoker"), ('uiAccess="false"', "no UI access"),
                         ("PerMonitorV2", "PerMonitorV2"), ("Microsoft.Windows.Common-Controls", "Common Controls"),
                         ('version="6.0.0.0"', "Common Controls 6")]:
        check(needle in manifest, "manifest: " + what)
    for guid, os_name in [("e2011457-1546-43c5-a5fe-008deee3d3f0", "Vista"), ("35138b9a-5d96-4fbd-8e2d-a2440225f93a", "7"),
                          ("4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38", "8"), ("1f676c76-80e1-4239-95bb-83d0f6d0da78", "8.1"),
                          ("8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a", "10")]:
        check(guid in manifest, "manifest: supported OS " + os_name)
    check(len(resource(14)) > 0 and len(resource(10)) > 0, "icon and banner resources")
objdump = ("i686" if machine == "i386" else "x86_64") + "-w64-mingw32-objdump"
dump = subprocess.run([objdump, "-p", exe], capture_output=True, text=True, check=True).stdout
imports = [line.split(":", 1)[1].strip().lower() for line in dump.splitlines() if "DLL Name:" in line]
# The names imported from each DLL: objdump lists "hint name" rows under each "DLL Name".
functions = set(re.findall(r"^\s+[0-9a-f]+\s+[0-9]+\s+([A-Za-z_][A-Za-z0-9_@]*)\s*$", dump, re.MULTILINE))
system = {"comctl32.dll", "gdi32.dll", "kernel32.dll", "msvcrt.dll", "ole32.dll", "user32.dll", "windowscodecs.dll",
          "shell32.dll", "advapi32.dll", "oleaut32.dll", "oleacc.dll"}
if library:
    # ffmpeg's: the C runtime, the system's random numbers, and one another.
    system = {"kernel32.dll", "msvcrt.dll", "bcrypt.dll"} | {d for d in imports if re.match(r"^(avutil|avcodec|swscale|swresample)-\d+\.dll$", d)}
elif console:
    system |= {"ws2_32.dll", "mswsock.dll"}  # the companion's sockets and its HTTP server
    # The companion's version resource: what Properties and those who pass it on read.
    with tempfile.TemporaryDirectory() as d:
        subprocess.run(["wrestool", "-x", "--raw", "--type=16", "-o", d, exe], check=True)
        files = os.listdir(d)
        strings = open(os.path.join(d, files[0]), "rb").read().decode("utf-16-le", errors="replace") if files else ""
    for key in ["CompanyName", "FileDescription", "FileVersion", "InternalName", "LegalCopyright", "OriginalFilename",
                "ProductName", "ProductVersion"]:
        check(key in strings, f"the companion's version resource has {key}")
    check("quorvel-sdp.exe" in strings and "1.0.0.0" in strings, "its original file name and version")
check(imports and set(imports) <= system, "imports only system DLLs: " + ", ".join(imports))
# The loader refuses to start a program that imports what the system lacks, so the
# manifest's oldest system, Vista, bounds every import. The usual newer ones:
newer_than_vista = re.compile(
    r"^(GetDpiFor\w+|\w+ForDpi|\w*DpiAwareness\w*|EnableNonClientDpiScaling|GetDpiForMonitor|"
    r"GetSystemMetricsForDpi|SystemParametersInfoForDpi|CreateFile2|GetSystemTimePreciseAsFileTime|"
    r"SetThreadDescription|GetThreadDescription|PathCch\w+|SetDefaultDllDirectories|AddDllDirectory|"
    r"InitializeSynchronizationBarrier|WaitOnAddress|WakeByAddress\w+|"
    r"GetCurrentPackage\w*|CreateRemoteThreadEx|GetLogicalProcessorInformationEx|"
    r"ChangeWindowMessageFilterEx|RegisterTouchWindow|GetPointer\w+|RegisterPointer\w+)$")
newer = sorted(f for f in functions if newer_than_vista.match(f))
check(not newer, "imports nothing newer than Windows Vista" + (": " + ", ".join(newer) if newer else ""))
vista_lacks = [d for d in imports if d.startswith("api-ms-win-") or d in ("ucrtbase.dll", "shcore.dll", "vcruntime140.dll")]
check(not vista_lacks, "imports no DLL that Vista lacks" + (": " + ", ".join(vista_lacks) if vista_lacks else ""))
check(len(functions) > (10 if library else 50), f"import table read ({len(functions)} functions)")

print(f"{len(failures) == 0 and 1 or 0} passed, {len(failures) and 1 or 0} failed: {exe}")
sys.exit(1 if failures else 0)
