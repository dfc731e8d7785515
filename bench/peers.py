#!/usr/bin/env python3
"""Transfer speed through the real program against its peers.

Each run makes a fresh socat pty pair, times the peers with each other
(sz -> rz, rz <- sz, C-Kermit both ways) and then the same transfer with
kavrix --headless on one end, driven by a REXX script through the program's
own transfer commands. Prints every figure and its ratio to the peer-to-peer
run of the same invocation.

    bench/peers.py [--build BUILD] [--size MiB] [--runs N] [--kermit-size MiB]
                   [--xy-size MiB] [--kinds zmodem,ymodem,xmodem,kermit]
                   [--relay flip|drop|clean] [--one-in N] [--rate B/s] [--limit s]

With --relay the two ends are joined by a byte relay (bench/relay.py) instead
of one pty pair: "flip" flips one bit in about --one-in bytes, "drop" drops
one byte in about as many, both ways; "clean" only passes (and paces) the
bytes. --rate paces each direction to that many bytes a second (11520 for an
emulated 115 200 bit/s line). The damage starts once the receiving end is
running. Every run has a hard limit (--limit): a transfer not over by then is
ended and counted as a hang. Relay runs print each run's outcome (ok: an
identical file; failed: ended without one, with the program's result or the
peer's exit status and last message; wrong: reported a success with a file
that differs; hang) and a count of the outcomes at the end.
With --rate, "eff" is the line efficiency of the data phase: file bytes /
(rate * data seconds).

The kavrix->peer figures start when the program starts its send, 0.5 s
after its prompt (the head start the script gives the receiving peer); the
peer-to-peer run gives its receiver the same head start and starts its clock
with the sender. Both YMODEM/XMODEM figures end with the receiver's end where
the sending peer lingers after it.
"data" is the data phase: from the first byte on the receiver's disk to the
whole file there (sampled every 5 ms over the receiving directory).
"""
import argparse, os, select, shutil, signal, subprocess, sys, tempfile, threading, time

from relay import Relay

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


class Link:
    """The line between the two ends a and b: one socat pty pair, or with a
    relay two pairs and the relay between their inner ends."""

    def __init__(self, d, relay=None):
        self.relay = None
        if relay is None:
            self.socats = [None]
            self.socats[0], self.a, self.b = pty_pair(d)
            return
        s1, self.a, a_in = pty_pair(os.path.join(d, "l1"))
        s2, b_in, self.b = pty_pair(os.path.join(d, "l2"))
        self.socats = [s1, s2]
        self.relay = Relay(a_in, b_in, damage=relay.get("damage"), one_in=relay.get("one_in", 10000),
                           rate=relay.get("rate", 0))

    def start_damage(self):
        if self.relay is not None:
            self.relay.damage_on = True

    def close(self):
        for s in self.socats:
            s.kill()
            s.wait()
        if self.relay is not None:
            self.relay.stop()


# KV_BENCH_PEER_WRAP runs every peer under a tool, e.g.
# "strace -ff -tt -e trace=read,write -o /tmp/peer" (one file a process).
PEER_WRAP = os.environ.get("KV_BENCH_PEER_WRAP", "").split()


def peer(cmd, tty, cwd, stdio=True, err=None):
    f = open(tty, "r+b", buffering=0) if stdio else subprocess.DEVNULL
    return subprocess.Popen(PEER_WRAP + cmd, stdin=f, stdout=f, stderr=err or subprocess.DEVNULL, cwd=cwd)


def last_message(path):
    try:
        lines = [x.strip() for x in open(path, errors="replace").read().replace("\r", "\n").split("\n")]
        lines = [x for x in lines if x]
        return lines[-1][:70] if lines else ""
    except OSError:
        return ""


def same(path, payload):
    return os.path.exists(path) and open(path, "rb").read() == open(payload, "rb").read()


def timed(procs, limit=600, watch=None, start=None, also=()):
    """Seconds until the processes have ended. With a DataPhase watch, a
    process that lingers 3 s after the whole file has arrived is ended (lrzsz's
    sb hangs now and then at the end of a batch with rb); the figure is then
    the time the processes in `also` (the receiver) had all ended, or without
    them the time to the whole file. None when the limit ended them."""
    start = time.monotonic() if start is None else start
    ended = {}

    def note():
        for q in also:
            if q not in ended and q.poll() is not None:
                ended[q] = time.monotonic()

    for p in procs:
        while True:
            try:
                p.wait(timeout=0.05)
                break
            except subprocess.TimeoutExpired:
                note()
                now = time.monotonic()
                if watch is not None and watch.full is not None and now - watch.full > 3:
                    p.kill()
                    if also and len(ended) == len(also):
                        return max(ended.values()) - start
                    return watch.full - start
                if now - start > limit:
                    for q in procs:
                        q.kill()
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
        if self.full is None and self.total() >= self.size:
            # Over between two samples.
            self.full = time.monotonic()
            if self.first is None:
                self.first = self.full
        return None if self.first is None or self.full is None else self.full - self.first


# The peers' command lines: (receiver, sender) for the files "file.bin".
def peer_receiver(kind):
    return {"zmodem": ["rz", "-q", "-y"], "ymodem": ["rb", "-q", "-y"], "xmodem": ["rx", "-q", "file.bin"]}[kind]


def peer_sender(kind):
    return {"zmodem": ["sz", "-q", "file.bin"], "ymodem": ["sb", "-k", "-q", "file.bin"],
            "xmodem": ["sx", "-k", "-q", "file.bin"]}[kind]


HEAD_START = 0.5  # the script's Sleep before a send
KERMIT = ["kermit", "-Y", "-i", "-q", "-P", "-b", "115200", "-l"]


class Outcome:
    """One run: seconds (None unless ok), data-phase seconds, the request's
    seconds (kavrix runs), and with it the status and a message."""

    def __init__(self, status, t=None, data=None, request=None, message=""):
        self.status, self.t, self.data, self.request, self.message = status, t, data, request, message


def wait_until(p, deadline):
    """The exit status of p, or None when it still runs at the deadline."""
    try:
        return p.wait(timeout=max(0.0, deadline - time.monotonic()))
    except subprocess.TimeoutExpired:
        return None


def peer_to_peer(kind, payload, d, relay=None, limit=600):
    link = Link(d, relay)
    src, dst = os.path.join(d, "src"), os.path.join(d, "dst")
    for x in (src, dst):
        shutil.rmtree(x, ignore_errors=True)
        os.makedirs(x)
    shutil.copy(payload, os.path.join(src, "file.bin"))
    watch = DataPhase(dst, os.path.getsize(payload))
    errs = [os.path.join(d, "recv-err.txt"), os.path.join(d, "send-err.txt")]
    r = s = None
    try:
        # The receiver gets the same head start as the program's receiving
        # peer (HEAD_START), so that a receiver that waits before its first
        # request costs both runs alike.
        if kind != "kermit":
            r = peer(peer_receiver(kind), link.b, dst, err=open(errs[0], "w"))
            time.sleep(HEAD_START)
            link.start_damage()
            s = peer(peer_sender(kind), link.a, src, err=open(errs[1], "w"))
        else:
            r = peer(KERMIT + [link.b, "-r"], link.b, dst, stdio=False, err=open(errs[0], "w"))
            time.sleep(HEAD_START)
            link.start_damage()
            s = peer(KERMIT + [link.a, "-s", "file.bin"], link.a, src, stdio=False, err=open(errs[1], "w"))
        start = time.monotonic()
        # The sender's end is the transfer's end: rz may linger for the
        # sender's "OO" that a closing pty swallows.
        t = timed([s], limit=limit, watch=watch, start=start, also=[r] if kind in ("ymodem", "xmodem") else [])
        got = os.path.join(dst, "file.bin")
        if t is None:
            r.kill()
            return Outcome("hang", message="sender still running after %d s" % limit)
        rc = wait_until(r, min(start + limit, time.monotonic() + (5 if relay is None else limit)))
        if rc is None:
            r.kill()
        data = watch.seconds()
        if same(got, payload):
            return Outcome("ok", t, data)
        if rc is None and relay is not None:
            return Outcome("hang", message="receiver still running after %d s" % limit)
        status = "wrong" if (rc == 0 and s.returncode == 0 and os.path.exists(got)) else "failed"
        return Outcome(status, message="exit %s/%s: %s" % (s.returncode, rc, last_message(errs[0]) or last_message(errs[1])))
    finally:
        for p in (r, s):
            if p is not None and p.poll() is None:
                p.kill()
        watch.stop = True
        link.close()


def through_kavrix(build, kind, direction, payload, d, relay=None, limit=600):
    """direction: 'down' (peer sends, kavrix receives) or 'up'."""
    link = Link(d, relay)
    wd = os.path.join(d, "kv") + "/"
    shutil.rmtree(wd, ignore_errors=True)
    os.makedirs(wd + "peer")
    os.makedirs(wd + "dl")
    os.symlink(link.a, wd + "tty")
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
    far = open(link.b, "r+b", buffering=0)
    watch = DataPhase(wd + ("dl" if direction == "down" else "peer"), os.path.getsize(payload))
    p = None
    try:
        seen = b""
        deadline = time.monotonic() + 30
        while (step + "?").encode() not in seen and time.monotonic() < deadline:
            if select.select([far], [], [], 0.2)[0]:
                seen += os.read(far.fileno(), 4096)
        prompted = time.monotonic()
        if (step + "?").encode() not in seen:
            return Outcome("failed", message="no prompt from the program: " + last_message(wd + "err.txt"))
        link.start_damage()
        perr = wd + "peer-err.txt"
        if kind != "kermit":
            cmd = peer_sender(kind) if direction == "down" else peer_receiver(kind)
            p = peer(cmd, link.b, wd + "peer", err=open(perr, "w"))
        else:
            mode = ["-s", "file.bin"] if direction == "down" else ["-r"]
            p = peer(KERMIT + [link.b] + mode, link.b, wd + "peer", stdio=False, err=open(perr, "w"))
        start = time.monotonic()
        t = timed([p], limit=limit, watch=watch, start=start)
        if t is not None and direction == "up":
            # From the program's start of the send: HEAD_START after its prompt.
            t -= prompted + HEAD_START - start
        got = (wd + "dl/file.bin") if direction == "down" else (wd + "peer/" + os.path.basename(payload))
        # The script's own figures: the request's result and its time from
        # start to answer. Without them by the limit the program hangs.
        answer = request = None
        while time.monotonic() < start + limit + (0 if relay is not None else 10):
            if os.path.exists(result):
                for line in open(result):
                    w = line.split()
                    if len(w) == 2 and w[0] == step:
                        answer = w[1]
                    if len(w) == 2 and w[0] == step + "_s":
                        request = float(w[1])
            if request is not None:
                break
            time.sleep(0.1)
        data = watch.seconds()
        identical = same(got, payload)
        if request is None:
            return Outcome("hang", message="no answer from the program after %d s" % limit)
        if identical and answer == "1":
            return Outcome("ok", t, data, request)
        if answer == "1":
            return Outcome("wrong", request=request, message="reported success, file differs")
        return Outcome("failed", request=request, message="result %s after %.0f s; peer exit %s: %s" %
                       (answer, request, p.poll(), last_message(perr)))
    finally:
        if p is not None and p.poll() is None:
            p.kill()
        watch.stop = True
        far.close()
        prog.send_signal(signal.SIGINT)
        try:
            prog.wait(timeout=15)
        except subprocess.TimeoutExpired:
            prog.kill()
        link.close()


def fmt(x):
    return "failed" if x is None else "%.2f s" % x


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--size", type=int, default=64, help="ZMODEM file size in MiB")
    ap.add_argument("--xy-size", type=int, default=16, help="YMODEM and 1K-XMODEM file size in MiB")
    ap.add_argument("--kermit-size", type=int, default=8, help="Kermit file size in MiB")
    ap.add_argument("--kib", type=int, default=0, help="every file this many KiB (overrides the sizes)")
    ap.add_argument("--kinds", default="zmodem,ymodem,xmodem,kermit")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--relay", choices=["none", "clean", "flip", "drop"], default="none")
    ap.add_argument("--one-in", type=int, default=10000, help="damage one byte in about this many")
    ap.add_argument("--rate", type=int, default=0, help="bytes a second each way through the relay")
    ap.add_argument("--limit", type=int, default=600, help="seconds a run may take before it counts as a hang")
    a = ap.parse_args()
    relay = None
    if a.relay != "none" or a.rate:
        relay = {"damage": None if a.relay in ("none", "clean") else a.relay, "one_in": a.one_in, "rate": a.rate}
    sizes = {"zmodem": a.size << 20, "ymodem": a.xy_size << 20, "xmodem": a.xy_size << 20,
             "kermit": a.kermit_size << 20}
    ratio = lambda base, t: "-" if (t is None or base is None) else "%.2f" % (base / t)
    eff = lambda size, t: "" if (not a.rate or t is None) else ", eff %.1f %%" % (100.0 * size / (a.rate * t))
    counts = {}

    def tally(kind, who, o):
        c = counts.setdefault((kind, who), {"ok": 0, "failed": 0, "wrong": 0, "hang": 0})
        c[o.status] += 1

    with tempfile.TemporaryDirectory(prefix="kv-peers-") as d:
        for kind in a.kinds.split(","):
            size = (a.kib << 10) if a.kib else sizes[kind]
            payload = os.path.join(d, "file.bin")
            with open(payload, "wb") as f:
                f.write(os.urandom(size))
            for run in range(a.runs):
                base = peer_to_peer(kind, payload, os.path.join(d, "p2p"), relay, a.limit)
                os.makedirs(os.path.join(d, "x"), exist_ok=True)
                down = through_kavrix(a.build, kind, "down", payload, os.path.join(d, "x"), relay, a.limit)
                up = through_kavrix(a.build, kind, "up", payload, os.path.join(d, "x"), relay, a.limit)
                for who, o in (("peer->peer", base), ("peer->kavrix", down), ("kavrix->peer", up)):
                    tally(kind, who, o)
                label = "%s KiB" % (size >> 10) if size < (1 << 20) else "%d MiB" % (size >> 20)
                if relay is None or relay["damage"] is None:
                    print("%-6s %s run %d: peer->peer %s (data %s%s) | peer->kavrix %s (ratio %s, request %s; "
                          "data %s, ratio %s%s) | kavrix->peer %s (ratio %s, request %s; data %s, ratio %s%s)" %
                          (kind, label, run + 1, fmt(base.t), fmt(base.data), eff(size, base.data), fmt(down.t),
                           ratio(base.t, down.t), fmt(down.request), fmt(down.data), ratio(base.data, down.data),
                           eff(size, down.data), fmt(up.t), ratio(base.t, up.t), fmt(up.request), fmt(up.data),
                           ratio(base.data, up.data), eff(size, up.data)), flush=True)
                else:
                    print("%-6s %s %s run %d:" % (kind, label, a.relay, run + 1), " | ".join(
                        "%s %s%s" % (who, o.status if o.status != "ok" else "ok %s" % fmt(o.t),
                                     (" (" + o.message + ")") if o.message else "")
                        for who, o in (("peer->peer", base), ("peer->kavrix", down), ("kavrix->peer", up))),
                        flush=True)
        if relay is not None and relay["damage"] is not None:
            print("outcomes (%s, one in %d, rate %s, limit %d s):" % (a.relay, a.one_in, a.rate or "-", a.limit))
            for (kind, who), c in counts.items():
                print("  %-6s %-13s ok %d  failed %d  wrong %d  hang %d" % (kind, who, c["ok"], c["failed"],
                                                                          c["wrong"], c["hang"]))


if __name__ == "__main__":
    main()
