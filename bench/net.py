#!/usr/bin/env python3
"""ZMODEM downloads over loopback network lines: raw TCP and telnet.

For each kind and run, a server on 127.0.0.1 runs `sz` on the connection it
accepts, and the receiving end is first `rz` on a client connection of the
same kind (sz | rz over the socket pair), then kavrix --headless with
--device tcp://127.0.0.1:PORT or telnet://127.0.0.1:PORT, driven by the REXX
transfer script. Prints both and their ratio.

    bench/net.py [--build BUILD] [--size MiB] [--runs N] [--kinds tcp,telnet]

Raw TCP: socat TCP-LISTEN ... EXEC:sz and socat TCP:... EXEC:rz. Telnet
(socat has none): a small server here that offers BINARY and SUPPRESS-GO-AHEAD
both ways, refuses everything else, and passes the bytes with IAC doubled;
the peer-to-peer client is the same code on the other end, running rz.
As in bench/peers.py, sz starts for kavrix once the script's prompt has come
(PROMPT_PAUSE later, taken off kavrix's "total"). "total" is from the connection to rz's end (peers) or the script's request
time (kavrix); "data" from the first byte on disk to the whole file.
"""
import argparse, os, select, shutil, signal, socket, subprocess, sys, tempfile, threading, time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
SCRIPT = os.path.join(ROOT, "script/tests/program/rexx/transfer.cmd")
sys.path.insert(0, HERE)
from peers import DataPhase, fmt, same  # noqa: E402

IAC, DONT, DO, WONT, WILL, SB, SE = 255, 254, 253, 252, 251, 250, 240
# sz starts this long after the script's prompt (a transfer the script asks for
# reads first what the script's line relay took, so no pause is needed).
PROMPT_PAUSE = 0.0
BINARY, SGA = 0, 3


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


class TelnetDecoder:
    """Takes telnet commands out of the received bytes; answers option
    requests (BINARY and SGA agreed, everything else refused)."""

    def __init__(self, sock):
        self.sock, self.state, self.cmd = sock, 0, 0
        self.agreed = set()

    def answer(self, cmd, opt):
        if cmd in (DO, WILL):
            yes = opt in (BINARY, SGA)
            reply = (WILL if yes else WONT) if cmd == DO else (DO if yes else DONT)
            if (cmd, opt) not in self.agreed:
                self.agreed.add((cmd, opt))
                self.sock.sendall(bytes([IAC, reply, opt]))

    def feed(self, data):
        if self.state == 0 and IAC not in data:
            return data
        out = bytearray()
        i, n = 0, len(data)
        while i < n:
            if self.state == 0:
                j = data.find(b"\xff", i)
                if j < 0:
                    out += data[i:]
                    break
                out += data[i:j]
                i, self.state = j + 1, 1
                continue
            c = data[i]
            i += 1
            if self.state == 1:  # after IAC
                if c == IAC:
                    out.append(IAC)
                    self.state = 0
                elif c in (DO, DONT, WILL, WONT):
                    self.cmd, self.state = c, 2
                elif c == SB:
                    self.state = 3
                else:
                    self.state = 0
            elif self.state == 2:  # the option of DO/DONT/WILL/WONT
                self.answer(self.cmd, c)
                self.state = 0
            elif self.state == 3:  # subnegotiation, up to IAC SE
                self.state = 4 if c == IAC else 3
            elif self.state == 4:
                self.state = 0 if c == SE else 3
        return bytes(out)


def telnet_pump(sock, cmd, cwd, offer, prompt=None):
    """Runs cmd with its stdin/stdout joined to the telnet connection sock;
    with a prompt, once that has come."""
    dec = TelnetDecoder(sock)
    if offer:
        sock.sendall(bytes([IAC, WILL, BINARY, IAC, DO, BINARY, IAC, WILL, SGA, IAC, DO, SGA]))
        dec.agreed.update({(DO, BINARY), (WILL, BINARY), (DO, SGA), (WILL, SGA)})
    seen = b""
    while prompt is not None and prompt not in seen:
        data = sock.recv(4096)
        if not data:
            sock.close()
            return None
        seen += dec.feed(data)
    if prompt is not None:
        time.sleep(PROMPT_PAUSE)
    p = subprocess.Popen(cmd, cwd=cwd, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                         bufsize=0)

    def outward():
        fd = p.stdout.fileno()
        while True:
            data = os.read(fd, 65536)
            if not data:
                break
            try:
                sock.sendall(data.replace(b"\xff", b"\xff\xff"))
            except OSError:
                break
        try:
            sock.shutdown(socket.SHUT_WR)
        except OSError:
            pass

    t = threading.Thread(target=outward, daemon=True)
    t.start()
    try:
        while True:
            data = sock.recv(65536)
            if not data:
                break
            data = dec.feed(data)
            if data:
                p.stdin.write(data)
    except OSError:
        pass
    try:
        p.stdin.close()
    except OSError:
        pass
    p.wait()
    t.join(5)
    sock.close()
    return p.returncode


class TelnetServer:
    """Accepts one connection on 127.0.0.1:port and runs cmd on it."""

    def __init__(self, port, cmd, cwd, prompt=None):
        self.prompt = prompt
        self.ls = socket.socket()
        self.ls.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.ls.bind(("127.0.0.1", port))
        self.ls.listen(1)
        self.thread = threading.Thread(target=self.run, args=(cmd, cwd), daemon=True)
        self.thread.start()

    def run(self, cmd, cwd):
        try:
            c, _ = self.ls.accept()
        except OSError:
            return
        self.ls.close()
        c.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        telnet_pump(c, cmd, cwd, offer=True, prompt=self.prompt)

    def close(self):
        try:
            self.ls.close()
        except OSError:
            pass


def listening(port):
    """Whether something listens on 127.0.0.1:port (without connecting)."""
    want = ":%04X" % port
    with open("/proc/net/tcp") as f:
        for line in f.readlines()[1:]:
            w = line.split()
            if w[1].endswith(want) and w[3] == "0A":
                return True
    return False


def start_server(kind, port, src, prompt=False):
    """sz on the connection; with prompt, once the program's "zrecv?\r" has
    come (as bench/peers.py starts its peers)."""
    if kind == "tcp":
        run = "EXEC:sz -q file.bin" if not prompt else \
            "SYSTEM:dd bs=1 count=7 of=/dev/null 2>/dev/null; sleep %s; exec sz -q file.bin" % PROMPT_PAUSE
        p = subprocess.Popen(["socat", "TCP-LISTEN:%d,bind=127.0.0.1,reuseaddr" % port, run],
                             cwd=src, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(300):
            if listening(port):
                break
            time.sleep(0.01)
        return p
    return TelnetServer(port, ["sz", "-q", "file.bin"], src, b"zrecv?\r" if prompt else None)


def stop_server(server):
    if isinstance(server, subprocess.Popen):
        if server.poll() is None:
            server.kill()
        server.wait()
    else:
        server.close()


def peer_to_peer(kind, payload, d):
    src, dst = os.path.join(d, "src"), os.path.join(d, "dst")
    for x in (src, dst):
        shutil.rmtree(x, ignore_errors=True)
        os.makedirs(x)
    shutil.copy(payload, os.path.join(src, "file.bin"))
    port = free_port()
    server = start_server(kind, port, src)
    watch = DataPhase(dst, os.path.getsize(payload))
    try:
        start = time.monotonic()
        if kind == "tcp":
            rc = subprocess.run(["socat", "TCP:127.0.0.1:%d" % port, "EXEC:rz -q -y"], cwd=dst,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=600).returncode
        else:
            c = socket.create_connection(("127.0.0.1", port))
            c.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            rc = telnet_pump(c, ["rz", "-q", "-y"], dst, offer=False)
        t = time.monotonic() - start
        data = watch.seconds()
        ok = same(os.path.join(dst, "file.bin"), payload)
        return (t, data) if ok else (None, None)
    finally:
        watch.stop = True
        stop_server(server)


def through_kavrix(build, kind, payload, d):
    wd = os.path.join(d, "kv") + "/"
    shutil.rmtree(wd, ignore_errors=True)
    os.makedirs(wd + "peer")
    os.makedirs(wd + "dl")
    shutil.copy(payload, wd + "peer/file.bin")
    port = free_port()
    server = start_server(kind, port, wd + "peer", prompt=True)
    result = wd + "result.txt"
    env = {"XDG_CONFIG_HOME": wd, "XDG_RUNTIME_DIR": wd, "HOME": wd, "PATH": "/usr/bin:/bin",
           "KAVRIX_TEST_RESULT": result, "KAVRIX_TEST_DIR": wd, "KAVRIX_TEST_STEPS": "zrecv",
           "KAVRIX_TEST_FILE": payload}
    wrap = os.environ.get("KV_BENCH_WRAP", "").split()
    watch = DataPhase(wd + "dl", os.path.getsize(payload))
    prog = subprocess.Popen(wrap + [os.path.join(build, "ui/kavrix"), "--headless", "--quit-after", "900", "--device",
                                    "%s://127.0.0.1:%d" % (kind, port), "--working-directory", wd, SCRIPT],
                            cwd=wd, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=open(wd + "err.txt", "w"))
    try:
        request = None
        deadline = time.monotonic() + 600
        while request is None and time.monotonic() < deadline and prog.poll() is None:
            if os.path.exists(result):
                for line in open(result):
                    w = line.split()
                    if len(w) == 2 and w[0] == "zrecv_s":
                        request = float(w[1])
            time.sleep(0.05)
        data = watch.seconds()
        ok = same(wd + "dl/file.bin", payload)
        return (request - PROMPT_PAUSE, data) if ok else (None, None)
    finally:
        watch.stop = True
        prog.send_signal(signal.SIGINT)
        try:
            prog.wait(timeout=15)
        except subprocess.TimeoutExpired:
            prog.kill()
        stop_server(server)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--size", type=int, default=64, help="file size in MiB")
    ap.add_argument("--kinds", default="tcp,telnet")
    ap.add_argument("--runs", type=int, default=3)
    a = ap.parse_args()
    ratio = lambda base, t: "-" if (t is None or base is None) else "%.2f" % (base / t)
    with tempfile.TemporaryDirectory(prefix="kv-net-") as d:
        payload = os.path.join(d, "file.bin")
        with open(payload, "wb") as f:
            f.write(os.urandom(a.size << 20))
        for kind in a.kinds.split(","):
            for run in range(a.runs):
                base, base_data = peer_to_peer(kind, payload, os.path.join(d, "p2p"))
                t, data = through_kavrix(a.build, kind, payload, d)
                print("%-6s %d MiB run %d: sz|rz %s (data %s) | sz->kavrix %s (ratio %s; data %s, ratio %s)" %
                      (kind, a.size, run + 1, fmt(base), fmt(base_data), fmt(t), ratio(base, t), fmt(data),
                       ratio(base_data, data)), flush=True)


if __name__ == "__main__":
    main()
