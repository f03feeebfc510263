#!/usr/bin/env python3
"""Checks of the desktop program's Debian package.

  package_checks.py build <CPackConfig.cmake> <out-dir>   packs the existing build (no relink)
  package_checks.py contents <out-dir>     files, control fields, icons, entry and metainfo valid
  package_checks.py libraries <out-dir>    unpacked program resolves every library; apt accepts it
  package_checks.py launch <out-dir>       the menu entry's command opens the window it names,
                                           with the icon at every size

Exit 77 = skipped (no X server tools, launch only).
"""
import configparser
import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time

APP_ID = "dev.pelmaris.core"
HICOLOR = "usr/share/icons/hicolor"
ICON_SIZES = {"32x32": 32, "128x128": 128, "256x256": 256}
EXPECTED_FILES = {
    "usr/bin/pelmaris",
    f"usr/share/applications/{APP_ID}.desktop",
    f"usr/share/metainfo/{APP_ID}.metainfo.xml",
    f"{HICOLOR}/scalable/apps/{APP_ID}.svg",
} | {f"{HICOLOR}/{size}/apps/{APP_ID}.png" for size in ICON_SIZES}
SKIP = 77
LAUNCH_DEADLINE_S = 120


def fail(message):
    print("FAIL:", message)
    sys.exit(1)


def run(argv, **kwargs):
    return subprocess.run(argv, capture_output=True, text=True, **kwargs)


def package_file(out_dir):
    debs = [name for name in os.listdir(out_dir) if name.endswith(".deb")]
    if len(debs) != 1:
        fail(f"expected one .deb in {out_dir}, found {debs}")
    return os.path.join(out_dir, debs[0])


def unpack(deb, into):
    result = run(["dpkg-deb", "-x", deb, into])
    if result.returncode != 0:
        fail(f"dpkg-deb -x: {result.stderr}")


def desktop_entry(root):
    parser = configparser.ConfigParser(interpolation=None)
    parser.optionxform = str
    parser.read(os.path.join(root, f"usr/share/applications/{APP_ID}.desktop"), encoding="utf-8")
    return parser["Desktop Entry"]


def build(cpack_config, out_dir):
    shutil.rmtree(out_dir, ignore_errors=True)
    os.makedirs(out_dir)
    result = run(["cpack", "--config", cpack_config, "-B", out_dir])
    print(result.stdout, result.stderr)
    if result.returncode != 0:
        fail("cpack failed")
    print("built", package_file(out_dir))


def contents(out_dir):
    deb = package_file(out_dir)
    listing = run(["dpkg-deb", "--contents", deb]).stdout.splitlines()
    files = {}
    for line in listing:
        fields = line.split()
        if fields and not fields[0].startswith("d"):
            files[fields[-1].removeprefix("./")] = fields[0]
    if set(files) != EXPECTED_FILES:
        fail(f"package files differ: missing {EXPECTED_FILES - set(files)}, "
             f"unexpected {set(files) - EXPECTED_FILES}")
    if files["usr/bin/pelmaris"] != "-rwxr-xr-x":
        fail(f"usr/bin/pelmaris has mode {files['usr/bin/pelmaris']}")

    depends = run(["dpkg-deb", "--field", deb, "Depends"]).stdout
    # Found by dpkg-shlibdeps from what the program links, with Debian's version bounds.
    for library in ("libc6 (>=", "libqt6webenginewidgets6 (>=", "libqt6core6 (>=", "libsqlite3-0"):
        if library not in depends:
            fail(f"Depends lacks {library}: {depends}")
    # The interface's fallback face, and a colour emoji font so emoji are not empty boxes.
    if "fonts-dejavu-core" not in depends.replace(",", " ").split():
        fail(f"Depends lacks fonts-dejavu-core: {depends}")
    recommends = run(["dpkg-deb", "--field", deb, "Recommends"]).stdout
    if "fonts-noto-color-emoji" not in recommends.replace(",", " ").split():
        fail(f"Recommends lacks fonts-noto-color-emoji: {recommends!r}")

    with tempfile.TemporaryDirectory(prefix="pelmaris-deb-") as root:
        unpack(deb, root)
        from PIL import Image  # Debian's python3-pil

        for directory, size in ICON_SIZES.items():
            with Image.open(os.path.join(root, HICOLOR, directory, "apps", f"{APP_ID}.png")) as image:
                if image.size != (size, size) or image.mode != "RGBA":
                    fail(f"{directory} icon is {image.size} {image.mode}")

        entry_path = os.path.join(root, f"usr/share/applications/{APP_ID}.desktop")
        metainfo_path = os.path.join(root, f"usr/share/metainfo/{APP_ID}.metainfo.xml")
        for argv in (["desktop-file-validate", entry_path],
                     ["appstreamcli", "validate", "--no-net", metainfo_path]):
            result = run(argv)
            print(" ".join(argv[:2]), result.returncode, result.stdout.strip(), result.stderr.strip())
            if result.returncode != 0:
                fail(f"{argv[0]} refuses the package's file")

        entry = desktop_entry(root)
        if entry.get("Icon") != APP_ID:
            fail(f"entry's icon {entry.get('Icon')} is not the installed icon name {APP_ID}")
        program = shlex.split(entry["Exec"])[0]
        if os.path.join("usr/bin", os.path.basename(program)) not in files or (
                os.path.isabs(program) and program != "/usr/bin/pelmaris"):
            fail(f"entry's Exec {entry['Exec']} does not name the installed program")
        if not entry.get("StartupWMClass"):
            fail("entry has no StartupWMClass")
        with open(metainfo_path, encoding="utf-8") as metainfo:
            if f'<launchable type="desktop-id">{APP_ID}.desktop</launchable>' not in metainfo.read():
                fail("metainfo does not launch the desktop entry")
    print("contents ok:", sorted(files))


def libraries(out_dir):
    deb = package_file(out_dir)
    with tempfile.TemporaryDirectory(prefix="pelmaris-deb-") as root:
        unpack(deb, root)
        result = run(["ldd", os.path.join(root, "usr/bin/pelmaris")])
        if result.returncode != 0 or "not found" in result.stdout:
            fail(f"ldd: {result.stdout}{result.stderr}")
    # Resolves the package's dependencies against this machine without installing anything.
    result = run(["apt-get", "install", "--simulate", "--no-install-recommends", os.path.abspath(deb)],
                 env=dict(os.environ, LC_ALL="C"))
    print(result.stdout[-2000:], result.stderr[-2000:])
    if result.returncode != 0:
        fail("apt-get cannot satisfy the package's dependencies")
    print("libraries ok")


def windows():
    """(id, instance, class) of every named top-level window, from xwininfo's tree."""
    tree = run(["xwininfo", "-root", "-children"]).stdout
    found = []
    for line in tree.splitlines():
        if '": ("' in line:
            names = line.split('": (', 1)[1].split(")", 1)[0]
            parts = shlex.split(names)
            if len(parts) == 2:
                found.append((line.split()[0], *parts))
    return found


def icon_sizes(window_id):
    """The sizes of the window's icon (_NET_WM_ICON) as the window manager reads them."""
    # xprop reads only the first 1000 words of a property unless told more.
    text = run(["xprop", "-len", str(1 << 24), "-id", window_id, "_NET_WM_ICON"]).stdout
    return sorted({int(w) for w, h in re.findall(r"Icon \((\d+) x (\d+)\)", text) if w == h})


def launch(out_dir):
    if not os.environ.get("DISPLAY"):
        if not shutil.which("xvfb-run") or not shutil.which("xauth"):
            print("SKIP: no DISPLAY and no xvfb-run/xauth")
            sys.exit(SKIP)
        os.execvp("xvfb-run", ["xvfb-run", "-a", sys.executable] + sys.argv)
    if not shutil.which("xwininfo") or not shutil.which("xprop"):
        print("SKIP: no xwininfo/xprop")
        sys.exit(SKIP)
    deb = package_file(out_dir)
    with tempfile.TemporaryDirectory(prefix="pelmaris-launch-") as home:
        root = os.path.join(home, "root")
        unpack(deb, root)
        entry = desktop_entry(root)
        # The entry's command as a menu would run it, with the unpacked /usr/bin on the PATH.
        argv = [arg for arg in shlex.split(entry["Exec"]) if not arg.startswith("%")]
        if os.path.isabs(argv[0]):
            argv[0] = os.path.join(root, argv[0].lstrip("/"))
        env = dict(os.environ)
        env.update({
            "PATH": os.path.join(root, "usr/bin") + os.pathsep + env.get("PATH", ""),
            "HOME": home,
            "XDG_DATA_HOME": os.path.join(home, "data"),
            "XDG_CONFIG_HOME": os.path.join(home, "config"),
            "XDG_CACHE_HOME": os.path.join(home, "cache"),
            "XDG_RUNTIME_DIR": home,
            "QTWEBENGINE_DISABLE_SANDBOX": "1",
            "QTWEBENGINE_CHROMIUM_FLAGS": "--disable-gpu",
        })
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        log = open(os.path.join(home, "program.log"), "w")
        program = subprocess.Popen(argv, env=env, stdout=log, stderr=subprocess.STDOUT,
                                   start_new_session=True)
        wanted = entry["StartupWMClass"]
        try:
            deadline = time.monotonic() + LAUNCH_DEADLINE_S
            while time.monotonic() < deadline:
                if program.poll() is not None:
                    break
                opened = [w for w in windows() if w[2] == wanted]
                # The window may show before its icon is set.
                sizes = icon_sizes(opened[0][0]) if opened else []
                if sizes == sorted(ICON_SIZES.values()):
                    print("window opened with class", wanted, opened, "icon sizes", sizes)
                    return
                time.sleep(0.5)
            log.flush()
            with open(os.path.join(home, "program.log")) as text:
                print(text.read()[-4000:])
            opened = [w for w in windows() if w[2] == wanted]
            fail(f"no window of class {wanted} with an icon at every size (exit {program.poll()}, "
                 f"windows {windows()}, icon sizes {icon_sizes(opened[0][0]) if opened else None})")
        finally:
            if program.poll() is None:
                os.killpg(program.pid, signal.SIGKILL)
            program.wait()
            log.close()


def main():
    if len(sys.argv) < 3:
        print(__doc__)
        return 2
    command = sys.argv[1]
    if command == "build" and len(sys.argv) == 4:
        build(sys.argv[2], sys.argv[3])
    elif command in ("contents", "libraries", "launch"):
        globals()[command](sys.argv[2])
    else:
        print(__doc__)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main())
