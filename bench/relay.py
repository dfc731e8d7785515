"""A byte relay between two pty ends for the benchmarks: passes what each end
writes to the other, optionally paced to a line's byte rate and damaged like a
poor line (one bit flipped, or one byte dropped, in about one of N bytes, both
ways). When one end goes away it closes the other, as a hang-up would.

    r = Relay(path_a, path_b, damage="flip", one_in=10000, rate=11520)
    r.damage_on = True      # damage starts when the caller says so
    ...
    r.stop(); r.damaged     # bytes flipped or dropped
"""
import os, random, select, threading, time


class Relay:
    def __init__(self, path_a, path_b, damage=None, one_in=10000, rate=0, seed=None):
        self.damage, self.one_in, self.rate = damage, one_in, rate
        self.damage_on = False
        self.damaged = 0
        self.moved = [0, 0]
        self.done = False
        self.exited = 0
        self.rng = random.Random(seed)
        self.fds = [os.open(p, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK) for p in (path_a, path_b)]
        self.lock = threading.Lock()
        self.threads = [threading.Thread(target=self.pump, args=(0, 1), daemon=True),
                        threading.Thread(target=self.pump, args=(1, 0), daemon=True)]
        for t in self.threads:
            t.start()

    def gap(self):
        # Bytes until the next damaged one: about one in one_in, at random.
        return int(self.rng.expovariate(1.0 / self.one_in)) + 1

    def spoil(self, data, state):
        if not self.damage or not self.damage_on:
            return data
        out = bytearray()
        i = 0
        while i < len(data):
            step = min(state[0], len(data) - i)
            out += data[i:i + step]
            i += step
            state[0] -= step
            if state[0] > 0 or i >= len(data):
                continue
            state[0] = self.gap()
            with self.lock:
                self.damaged += 1
            if self.damage == "flip":
                out.append(data[i] ^ (1 << self.rng.randrange(8)))
            i += 1  # "drop": the byte is left out
        return bytes(out)

    def write_all(self, fd, data):
        while data and not self.done:
            try:
                n = os.write(fd, data)
                data = data[n:]
            except BlockingIOError:
                select.select([], [fd], [], 0.05)
            except OSError:
                return False
        return True

    def pump(self, src, dst, chunk=65536):
        state = [self.gap()]
        if self.rate:
            chunk = max(1, self.rate // 100)
        next_free = time.monotonic()
        fs, fd = self.fds[src], self.fds[dst]
        while not self.done:
            r, _, _ = select.select([fs], [], [], 0.05)
            if not r:
                continue
            try:
                data = os.read(fs, chunk)
            except BlockingIOError:
                continue
            except OSError:
                break
            if not data:
                break
            data = self.spoil(data, state)
            if self.rate:
                # The bytes take the time the line's rate gives them.
                next_free = max(next_free, time.monotonic()) + len(data) / self.rate
                pause = next_free - time.monotonic()
                if pause > 0:
                    time.sleep(pause)
            if not self.write_all(fd, data):
                break
            self.moved[src] += len(data)
        # One end has gone (or the relay stops): end both directions; the last
        # one out closes both ends so the far side sees the line end.
        self.done = True
        with self.lock:
            self.exited += 1
            if self.exited == 2:
                for f in self.fds:
                    os.close(f)

    def stop(self):
        self.done = True
        for t in self.threads:
            t.join()
