#!/usr/bin/env python3
"""Transfer speed through the real program against its peers.

Each run makes a fresh socat pty pair, times the peers with each other
(sz -> rz, rz <- sz, C-Kermit both ways) and then the same transfer with
kavrix --headless on one end, driven by a REXX script through the program's
own transfer commands. Prints every figure and its ratio to the peer-to-peer
run of the same invocation.

    bench/peers.py [--build BUILD] [--size MiB] [--runs N] [--kermit-size MiB]
                   [--xy-size MiB] [--kinds zmodem,ymodem,xmodem,kermit]

The kavrix->peer figures leave out the 0.5 s the script gives the receiving
peer to start before it sends (the peer-to-peer run gives its receiver 0.2 s,
also uncounted).
"data" is the data phase: from the first byte on the receiver's disk to the
whole file there (sampled every 5 ms over the receiving directory).
"""
import argparse, os, select, shutil, signal, subprocess, sys, tempfile, threading, time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
SCRIPT = os.path.join(ROOT, "script/tests/program/rexx/transfer.cmd")


def pty_pair(d):
    os.makedirs(d, exist_ok=True)
    a, b = os.path.join(d, "ptyA"), os.path.join(d, "ptyB")
    p = subprocess.Popen(["socat", "pty,raw,echo=0,link=" + a, "pty,raw,echo=0,link=" + b],
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(100):
        if os.path.exists(a) and os.path.exists(b):
            break
        time.sleep(0.02)
    return p, a, b


def peer(cmd, tty, cwd, stdio=True):
    f = open(tty, "r+b", buffering=0) if stdio else subprocess.DEVNULL
    return subprocess.Popen(cmd, stdin=f, stdout=f, stderr=subprocess.DEVNULL, cwd=cwd)


def timed(procs, limit=600, watch=None):
    """Seconds until the processes have ended. With a DataPhase watch, a
    process that lingers 3 s after the whole file has arrived is ended and the
    figure is the time to the whole file (lrzsz's sb hangs at the end of a
    batch with rb)."""
    start = time.monotonic()
    for p in procs:
        while True:
            try:
                p.wait(timeout=0.05)
                break
            except subprocess.TimeoutExpired:
                now = time.monotonic()
                if watch is not None and watch.full is not None and now - watch.full > 3:
                    p.kill()
                    return watch.full - start
                if now - start > limit:
                    p.kill()
                    return None
    return time.monotonic() - start


class DataPhase:
    """Watches a directory: the time from its first byte to `size` bytes."""

    def __init__(self, folder, size):
        self.folder, self.size = folder, size
        self.first = self.full = None
        self.stop = False
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def total(self):
        n = 0
        try:
            for e in os.scandir(self.folder):
                if e.is_file(follow_symlinks=False):
                    n += e.stat().st_size
        except OSError:
            pass
        return n

    def run(self):
        while not self.stop:
            n = self.total()
            now = time.monotonic()
            if n > 0 and self.first is None:
                self.first = now
            if n >= self.size:
                self.full = now
                return
            time.sleep(0.005)

    def seconds(self):
        self.stop = True
        self.thread.join()
        return None if self.first is None or self.full is None else self.full - self.first


# The peers' command lines: (receiver, sender) for the files "file.bin".
def peer_receiver(kind):
    return {"zmodem": ["rz", "-q", "-y"], "ymodem": ["rb", "-q", "-y"], "xmodem": ["rx", "-q", "file.bin"]}[kind]


def peer_sender(kind):
    return {"zmodem": ["sz", "-q", "file.bin"], "ymodem": ["sb", "-k", "-q", "file.bin"],
            "xmodem": ["sx", "-k", "-q", "file.bin"]}[kind]


HEAD_START = 0.5  # the script's Sleep before a send
KERMIT = ["kermit", "-Y", "-i", "-q", "-P", "-b", "115200", "-l"]


def peer_to_peer(kind, payload, d):
    sock, a, b = pty_pair(d)
    src, dst = os.path.join(d, "src"), os.path.join(d, "dst")
    for x in (src, dst):
        shutil.rmtree(x, ignore_errors=True)
        os.makedirs(x)
    shutil.copy(payload, os.path.join(src, "file.bin"))
    watch = DataPhase(dst, os.path.getsize(payload))
    try:
        if kind != "kermit":
            r = peer(peer_receiver(kind), b, dst)
            time.sleep(0.2)
            s = peer(peer_sender(kind), a, src)
        else:
            r = peer(KERMIT + [b, "-r"], b, dst, stdio=False)
            time.sleep(0.5)
            s = peer(KERMIT + [a, "-s", "file.bin"], a, src, stdio=False)
        # The sender's end is the transfer's end: rz may linger for the
        # sender's "OO" that a closing pty swallows.
        t = timed([s], watch=watch)
        try:
            r.wait(timeout=5)
        except subprocess.TimeoutExpired:
            r.kill()
        data = watch.seconds()
        got = os.path.join(dst, "file.bin")
        ok = t is not None and os.path.exists(got) and open(got, "rb").read() == open(payload, "rb").read()
        return (t, data) if ok else (None, None)
    finally:
        watch.stop = True
        sock.kill()


def through_kavrix(build, kind, direction, payload, d):
    """direction: 'down' (peer sends, kavrix receives) or 'up'."""
    sock, a, b = pty_pair(d)
    wd = os.path.join(d, "kv") + "/"
    shutil.rmtree(wd, ignore_errors=True)
    os.makedirs(wd + "peer")
    os.makedirs(wd + "dl")
    os.symlink(a, wd + "tty")
    result = wd + "result.txt"
    step = kind[0] + ("recv" if direction == "down" else "send")
    if direction == "down":
        shutil.copy(payload, wd + "peer/file.bin")
    env = {"XDG_CONFIG_HOME": wd, "XDG_RUNTIME_DIR": wd, "HOME": wd, "PATH": "/usr/bin:/bin",
           "KAVRIX_TEST_RESULT": result, "KAVRIX_TEST_DIR": wd, "KAVRIX_TEST_STEPS": step,
           "KAVRIX_TEST_FILE": payload}
    # KV_BENCH_WRAP runs the program under a tool, e.g. "perf record -g -o /tmp/kv.data".
    wrap = os.environ.get("KV_BENCH_WRAP", "").split()
    prog = subprocess.Popen(wrap + [os.path.join(build, "ui/kavrix"), "--headless", "--quit-after", "900", "--device",
                             "./tty", "--working-directory", wd, SCRIPT], cwd=wd, env=env,
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=open(wd + "err.txt", "w"))
    far = open(b, "r+b", buffering=0)
    watch = DataPhase(wd + ("dl" if direction == "down" else "peer"), os.path.getsize(payload))
    try:
        seen = b""
        deadline = time.monotonic() + 30
        while (step + "?").encode() not in seen and time.monotonic() < deadline:
            if select.select([far], [], [], 0.2)[0]:
                seen += os.read(far.fileno(), 4096)
        if (step + "?").encode() not in seen:
            return None, None, None
        if kind != "kermit":
            cmd = peer_sender(kind) if direction == "down" else peer_receiver(kind)
            p = peer(cmd, b, wd + "peer")
        else:
            mode = ["-s", "file.bin"] if direction == "down" else ["-r"]
            p = peer(KERMIT + [b] + mode, b, wd + "peer", stdio=False)
        t = timed([p], watch=watch)
        if t is not None and direction == "up":
            t -= HEAD_START
        data = watch.seconds()
        got = (wd + "dl/file.bin") if direction == "down" else (wd + "peer/" + os.path.basename(payload))
        ok = t is not None and os.path.exists(got) and open(got, "rb").read() == open(payload, "rb").read()
        # The script's own figure: the request from start to answer.
        request = None
        for _ in range(100):
            if os.path.exists(result) and (step + "_s") in open(result).read():
                for line in open(result):
                    if line.startswith(step + "_s "):
                        request = float(line.split()[1])
                break
            time.sleep(0.1)
        return (t if ok else None), request, (data if ok else None)
    finally:
        watch.stop = True
        far.close()
        prog.send_signal(signal.SIGINT)
        try:
            prog.wait(timeout=15)
        except subprocess.TimeoutExpired:
            prog.kill()
        sock.kill()


def fmt(x):
    return "failed" if x is None else "%.2f s" % x


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--size", type=int, default=64, help="ZMODEM file size in MiB")
    ap.add_argument("--xy-size", type=int, default=16, help="YMODEM and 1K-XMODEM file size in MiB")
    ap.add_argument("--kermit-size", type=int, default=8, help="Kermit file size in MiB")
    ap.add_argument("--kinds", default="zmodem,ymodem,xmodem,kermit")
    ap.add_argument("--runs", type=int, default=3)
    a = ap.parse_args()
    sizes = {"zmodem": a.size, "ymodem": a.xy_size, "xmodem": a.xy_size, "kermit": a.kermit_size}
    ratio = lambda base, t: "-" if (t is None or base is None) else "%.2f" % (base / t)
    with tempfile.TemporaryDirectory(prefix="kv-peers-") as d:
        for kind in a.kinds.split(","):
            size = sizes[kind]
            payload = os.path.join(d, "file.bin")
            with open(payload, "wb") as f:
                f.write(os.urandom(size << 20))
            for run in range(a.runs):
                base, base_data = peer_to_peer(kind, payload, os.path.join(d, "p2p"))
                os.makedirs(os.path.join(d, "x"), exist_ok=True)
                down, down_req, down_data = through_kavrix(a.build, kind, "down", payload, os.path.join(d, "x"))
                up, up_req, up_data = through_kavrix(a.build, kind, "up", payload, os.path.join(d, "x"))
                print("%-6s %3d MiB run %d: peer->peer %s (data %s) | peer->kavrix %s (ratio %s, request %s; "
                      "data %s, ratio %s) | kavrix->peer %s (ratio %s, request %s; data %s, ratio %s)" %
                      (kind, size, run + 1, fmt(base), fmt(base_data), fmt(down), ratio(base, down), fmt(down_req),
                       fmt(down_data), ratio(base_data, down_data), fmt(up), ratio(base, up), fmt(up_req),
                       fmt(up_data), ratio(base_data, up_data)), flush=True)


if __name__ == "__main__":
    main()
