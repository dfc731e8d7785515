#!/usr/bin/env python3
"""Display throughput of the program itself: an ANSI text stream written into a
pseudo-terminal that the program reads as its line, once with --headless and
once in the desktop (run this under a display, e.g.
  xvfb-run -a -s '-screen 0 1280x1024x24' bench/desktop_stream.py build/ui/kavrix 64
). The program reads the line only as fast as it shows what it read, so the
writer's time is the display's time. Prints both rates and their ratio, and the
last screen of each run (--dump-screen) ends with the stream's last line.
  desktop_stream.py KAVRIX [megabytes, default 64]
"""
import fcntl, os, select, struct, subprocess, sys, tempfile, termios, time, tty

def stream(megabytes):
    # Coloured lines with cursor moves, as a busy host sends them.
    lines = []
    for i in range(200):
        lines.append("\x1b[%d;%dm%05d \x1b[0m line of text with colours \x1b[1;33mand bright\x1b[0m words, %s\r\n"
                     % (31 + i % 7, 40 + (i // 7) % 8, i, "x" * (i % 30)))
    block = "".join(lines).encode("latin-1")
    total = megabytes * 1024 * 1024
    return block, total

def run(program, args, megabytes, env_extra):
    block, total = stream(megabytes)
    work = tempfile.mkdtemp(prefix="kv_stream_")
    master, slave = os.openpty()
    tty.setraw(slave)
    name = os.ttyname(slave)
    dump = os.path.join(work, "screen.txt")
    env = dict(os.environ, XDG_CONFIG_HOME=work, HOME=work, XDG_RUNTIME_DIR=work, **env_extra)
    quit_after = 4 + megabytes // 4  # seconds: room for 4 MB/s, then the screen is dumped
    proc = subprocess.Popen([program] + args + ["--quit-after", str(quit_after), "--device", name,
                             "--working-directory", work + "/", "--dump-screen", dump],
                            stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                            stderr=open(os.path.join(work, "stderr.txt"), "w"), env=env)
    os.close(slave)
    time.sleep(2.0)  # the window and the line are up
    # Drain what the program sends (init strings) while writing.
    sent = 0
    start = time.monotonic()
    view = memoryview(block)
    while sent < total:
        r, w, _ = select.select([master], [master], [], 5)
        if master in r:
            try: os.read(master, 4096)
            except OSError: pass
        if master in w:
            n = min(len(block), total - sent)
            sent += os.write(master, view[:n])
    end_line = b"\r\n\x1b[0mEND OF STREAM\r\n"
    os.write(master, end_line)
    # The tail: wait until the program has read everything written.
    while True:
        r, _, _ = select.select([master], [], [], 0.05)
        if master in r:
            try: os.read(master, 4096)
            except OSError: pass
        left = struct.unpack("i", fcntl.ioctl(master, termios.TIOCOUTQ, b"\0\0\0\0"))[0]
        if left == 0: break
    elapsed = time.monotonic() - start
    # Keep the line drained until the program ends by itself and dumps its screen.
    while proc.poll() is None:
        r, _, _ = select.select([master], [], [], 0.2)
        if master in r:
            try: os.read(master, 4096)
            except OSError: break
    os.close(master)
    shown = open(dump, encoding="latin-1").read() if os.path.exists(dump) else ""
    if "END OF STREAM" not in shown:
        sys.exit("%s: the last screen does not show the end of the stream (see %s)" % (" ".join(args) or "desktop", work))
    return sent / elapsed / 1e6, elapsed

def main():
    program = sys.argv[1] if len(sys.argv) > 1 else "build/ui/kavrix"
    megabytes = int(sys.argv[2]) if len(sys.argv) > 2 else 64
    headless, th = run(program, ["--headless"], megabytes, {})
    desktop, td = run(program, [], megabytes, dict(e.split("=", 1) for e in os.environ.get("KV_DESKTOP_ENV", "").split() if "=" in e))
    print("headless %.1f MB/s (%.2f s)  desktop %.1f MB/s (%.2f s)  ratio %.2f"
          % (headless, th, desktop, td, desktop / headless))

main()
