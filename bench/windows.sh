#!/usr/bin/env bash
# windows.sh - the Windows build's pace under Wine: a headless run at the real 70.086 Hz
# (QUELT_DISPLAY=none, no QUELT_FRAMES) recording numbered PNGs, timed from its first frame to
# frame FRAMES + 1, against the 14.268 ms a frame wanted; and its CPU over that span (quelt.exe's
# own, and the wineserver's meanwhile), recording and not, beside the Linux build's; then the
# CPU of the display "window" (960 x 720 on an Xvfb of 1280 x 1024, no GPU) over as many
# frames' time, beside the Linux build's window at the same size, the X server's own given too.
# Usage: bench/windows.sh [FRAMES]   (default 1000)
#   QUELT_EXE=path   the Windows program (default: build/windows/quelt.exe, built first)
#   QUELT_BIN=path   the Linux program beside it (default: build/run/quelt, built first)
#   CORES=list       everything on these cores only (taskset -c, e.g. 0,1)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
frames=${1:-1000}
if [[ -z ${QUELT_EXE:-} ]]; then
  "$root/scripts/windows"
  QUELT_EXE=$root/build/windows/quelt.exe
fi
if [[ -z ${QUELT_BIN:-} ]]; then
  "$root/scripts/build"
  QUELT_BIN=$root/build/run/quelt
fi
pin=()
[[ -z ${CORES:-} ]] || pin=(taskset -c "$CORES")
export WINEPREFIX=$root/build/wine/bench WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
trap 'wineserver -k 2>/dev/null || true' EXIT
wine cmd /c exit 0 </dev/null >/dev/null 2>&1  # the prefix made, and its wineserver up
"${pin[@]}" python3 - "$frames" "$(realpath "$QUELT_EXE")" "$(realpath "$QUELT_BIN")" <<'EOF'
import os, subprocess, sys, tempfile, time

frames, exe, native = int(sys.argv[1]), sys.argv[2], sys.argv[3]
want = 1796 / 125875 * 1000  # ms a frame

def ticks(pid):  # user + system time of a process so far, in clock ticks
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])

def wineserver(prefix=os.environ["WINEPREFIX"]):  # the one of this script's prefix
    out = subprocess.run(["pgrep", "-f", "wineserver"], capture_output=True, text=True).stdout
    for pid in out.split():
        try:
            with open(f"/proc/{pid}/environ", "rb") as f:
                if b"WINEPREFIX=" + prefix.encode() + b"\0" in f.read():
                    return int(pid)
        except OSError:
            pass
    return None

def measure(name, cmd, record=True):
    with tempfile.TemporaryDirectory() as d:
        env = {k: v for k, v in os.environ.items() if not k.startswith("QUELT_")}  # this script's own
        env["QUELT_DISPLAY"] = "none"
        if record:
            env["QUELT_RECORD"] = "shot%04d.png"
        r, w = os.pipe()
        p = subprocess.Popen(cmd, cwd=d, env=env, stdin=r, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(r)
        first, last = os.path.join(d, "shot0001.png"), os.path.join(d, "shot%04d.png" % (frames + 1))
        deadline = time.monotonic() + frames * want / 1000 * 3 + 30
        while record and not os.path.exists(first) and time.monotonic() < deadline:
            time.sleep(0.0005)
        if not record:
            time.sleep(1)  # started
        t0 = time.monotonic()
        server = wineserver() if "wine" in cmd[0] else None
        before, mine = ticks(server) if server else 0, ticks(p.pid)
        while record and not os.path.exists(last) and time.monotonic() < deadline:
            time.sleep(0.0005)
        if not record:  # nothing to watch: the run goes on for as long as the frames take
            time.sleep(frames * want / 1000)
        t1 = time.monotonic()
        cpu = ticks(p.pid) - mine
        served = ticks(server) - before if server else 0
        os.write(w, b"x")
        os.close(w)
        p.wait()
        hz = os.sysconf("SC_CLK_TCK")
        span = (t1 - t0) * 1000
        paced = (f"{frames} frames in {span:.0f} ms, {span / frames:.3f} ms a frame ({want:.3f} wanted, "
                 f"{(span / frames / want - 1) * 100:+.2f} %); " if record else "not recording: ")
        print(f"{name}: {paced}CPU {cpu / hz:.2f} s"
              + (f" and the wineserver's {served / hz:.2f} s" if server else "")
              + f" over {span / 1000:.1f} s ({(cpu + served) / hz / (span / 1000) * 100:.1f} % of a core)")

measure("quelt.exe under Wine", ["wine", exe])
measure("quelt on Linux", [native])
measure("quelt.exe under Wine", ["wine", exe], record=False)
measure("quelt on Linux", [native], record=False)

# The window: an Xvfb of its own, and a second prefix whose wineserver starts on it (a
# wineserver keeps the display it started with).
r, w = os.pipe()
x = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset"],
                     pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
os.close(w)
display = b""
while not display.endswith(b"\n") and (c := os.read(r, 1)):
    display += c
display = ":" + display.decode().strip()
prefix = os.environ["WINEPREFIX"] + "-x"
xenv = dict(os.environ, DISPLAY=display, WINEPREFIX=prefix)
subprocess.run(["wine", "cmd", "/c", "exit", "0"], env=xenv, stdin=subprocess.DEVNULL, capture_output=True)

def windowed(name, cmd):
    with tempfile.TemporaryDirectory() as d:
        env = {k: v for k, v in xenv.items() if not k.startswith("QUELT_")}
        env["QUELT_DISPLAY"] = "window"
        p = subprocess.Popen(cmd, cwd=d, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
        time.sleep(3)  # the window up and drawing
        server = wineserver(prefix) if "wine" in cmd[0] else None
        t0, mine, xs = time.monotonic(), ticks(p.pid), ticks(x.pid)
        served = ticks(server) if server else 0
        time.sleep(frames * want / 1000)
        t1 = time.monotonic()
        cpu, xcpu = ticks(p.pid) - mine, ticks(x.pid) - xs
        served = ticks(server) - served if server else 0
        p.terminate()
        p.wait()
        hz, span = os.sysconf("SC_CLK_TCK"), t1 - t0
        print(f"{name}, window 960 x 720: CPU {cpu / hz:.2f} s"
              + (f" and the wineserver's {served / hz:.2f} s" if server else "")
              + f" over {span:.1f} s ({(cpu + served) / hz / span * 100:.1f} % of a core), "
              + f"the X server's {xcpu / hz / span * 100:.1f} %")

try:
    windowed("quelt.exe under Wine", ["wine", exe])
    windowed("quelt on Linux", [native])
finally:
    subprocess.run(["wineserver", "-k"], env=xenv, capture_output=True)
    x.terminate()
    x.wait()
EOF
