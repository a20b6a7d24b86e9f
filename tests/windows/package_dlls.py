#!/usr/bin/env python3
"""Checks the Windows zip: every DLL that a program or DLL in it imports lies in the program's folder of the
zip or is a DLL that every 64-bit Windows 10 and 11 has.

usage: package_dlls.py ZIP OBJDUMP
"""
import os
import subprocess
import sys
import tempfile
import zipfile

# What a 64-bit Windows 10 or 11 has in System32 from its installation; API sets (api-ms-win-*, ext-ms-win-*)
# are resolved by the loader.
SYSTEM_DLLS = {
    "advapi32.dll", "bcrypt.dll", "comctl32.dll", "comdlg32.dll", "crypt32.dll", "d3d11.dll", "d3d9.dll",
    "dwmapi.dll", "dwrite.dll", "dxgi.dll", "gdi32.dll", "imm32.dll", "kernel32.dll", "mpr.dll",
    "msvcrt.dll", "netapi32.dll", "ntdll.dll", "ole32.dll", "oleaut32.dll", "setupapi.dll", "shell32.dll",
    "shlwapi.dll", "user32.dll", "userenv.dll", "uxtheme.dll", "version.dll", "winmm.dll", "winspool.drv",
    "ws2_32.dll", "wtsapi32.dll", "authz.dll", "secur32.dll", "iphlpapi.dll", "dnsapi.dll", "opengl32.dll",
    "shcore.dll", "propsys.dll", "msimg32.dll", "usp10.dll",
}


def imports(objdump, path):
    out = subprocess.run([objdump, "-p", path], check=True, capture_output=True, text=True).stdout
    return [line.split("DLL Name:", 1)[1].strip() for line in out.splitlines() if "DLL Name:" in line]


def is_system(name):
    name = name.lower()
    return name in SYSTEM_DLLS or name.startswith(("api-ms-win-", "ext-ms-win-"))


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    zip_path, objdump = sys.argv[1:]
    with tempfile.TemporaryDirectory() as tmp:
        zipfile.ZipFile(zip_path).extractall(tmp)
        programs = [os.path.join(d, f) for d, _, files in os.walk(tmp) for f in files if f == "karvex.exe"]
        if len(programs) != 1:
            sys.exit(f"{zip_path}: {len(programs)} karvex.exe, not one")
        folder = os.path.dirname(programs[0])
        beside = {f.lower() for f in os.listdir(folder) if f.lower().endswith(".dll")}
        binaries = [os.path.join(d, f) for d, _, files in os.walk(folder) for f in files
                    if f.lower().endswith((".exe", ".dll"))]
        missing = []
        for binary in sorted(binaries):
            for name in imports(objdump, binary):
                if name.lower() not in beside and not is_system(name):
                    missing.append(f"{os.path.relpath(binary, folder)} imports {name}")
        for needed in ("platforms/qwindows.dll", "styles/qwindowsvistastyle.dll"):
            if not os.path.exists(os.path.join(folder, needed)):
                missing.append(f"no {needed}")
        if missing:
            sys.exit("the package lacks:\n  " + "\n  ".join(missing))
        print(f"{len(binaries)} programs and DLLs; every import is in the package or Windows' own")


if __name__ == "__main__":
    main()
