#!/usr/bin/env python3
"""A CompuServe B+ host for tests: runs on a tty and plays the host's side.

The host waits for the terminal's answer to its ENQ (DLE '+' '+' DLE '0'),
sends its transport parameters ('+'), reads the terminal's, then asks for a
download ('T' 'D') or an upload ('T' 'U') and moves the file. Every event of
interest is written to the report file, one line each, for the test to check.

Exit codes: 0 done, 2 time-out, 3 protocol error, 4 failure packet received.
"""
import argparse
import os
import select
import sys
import termios
import time
import tty

ETX, ENQ, DLE, XON, XOFF, NAK = 0x03, 0x05, 0x10, 0x11, 0x13, 0x15
DEFAULT_QUOTED = {ETX, ENQ, DLE, XON, XOFF, NAK}


def crc_update(crc, byte):
    crc ^= byte << 8
    for _ in range(8):
        crc = ((crc << 1) ^ 0x1021) if crc & 0x8000 else (crc << 1)
        crc &= 0xFFFF
    return crc


def crc_of(data, crc=0xFFFF):
    for b in data:
        crc = crc_update(crc, b)
    return crc


def checksum_update(s, byte):
    s <<= 1
    if s > 255:
        s = (s & 0xFF) | 1
    s += byte
    if s > 255:
        s = (s & 0xFF) + 1
    return s


def flags_to_set(flags):
    """Eight flag bytes (0x00-0x1F, then 0x80-0x9F, MSB first) to values."""
    out = set()
    for i in range(64):
        if flags[i // 8] & (0x80 >> (i % 8)):
            out.add(i if i < 32 else 0x80 + i - 32)
    return out


def set_to_flags(values):
    flags = bytearray(8)
    for v in values:
        i = v if v < 32 else 32 + v - 0x80
        flags[i // 8] |= 0x80 >> (i % 8)
    return bytes(flags)


class Timeout(Exception):
    pass


class ProtocolError(Exception):
    pass


class FailurePacket(Exception):
    pass


class Host:
    def __init__(self, fd, deadline, report):
        self.fd = fd
        self.deadline = deadline
        self.report = report
        self.pending = bytearray()
        self.seq = 0            # shared sequence number: last one used by either side
        self.last_rx = 0        # sequence number of the last packet accepted from the terminal
        self.use_crc = False
        self.quoted = set(DEFAULT_QUOTED)
        self.outstanding = []   # (seq, data) not yet acknowledged
        self.window = 0
        self.resyncing = False
        self.resync_digit = None
        self.nak_once = None    # index of a terminal 'N' packet to refuse once
        self.n_received = 0
        self.packets = []       # packets received from the terminal, in order

    # --- bytes ---
    def log(self, text):
        self.report.write(text + "\n")
        self.report.flush()

    def read_byte(self, seconds=10.0):
        if self.pending:
            b = self.pending[0]
            del self.pending[0]
            return b
        end = min(time.monotonic() + seconds, self.deadline)
        while True:
            left = end - time.monotonic()
            if left <= 0:
                if time.monotonic() >= self.deadline:
                    raise Timeout()
                return None
            r, _, _ = select.select([self.fd], [], [], left)
            if r:
                data = os.read(self.fd, 4096)
                if data:
                    self.pending.extend(data[1:])
                    return data[0]

    def write(self, data):
        view = memoryview(bytes(data))
        while view:
            _, w, _ = select.select([], [self.fd], [], 5)
            if not w:
                raise Timeout()
            n = os.write(self.fd, view)
            view = view[n:]

    # --- packets ---
    def quote(self, b):
        if b in self.quoted:
            return bytes([DLE, b + 64 if b < 0x20 else b - 32])
        return bytes([b])

    def frame(self, seq, data, corrupt=False):
        out = bytearray([DLE, ord('B'), ord('0') + seq])
        check = 0xFFFF if self.use_crc else 0
        upd = crc_update if self.use_crc else checksum_update
        check = upd(check, ord('0') + seq)
        for b in data:
            out += self.quote(b)
            check = upd(check, b)
        out.append(ETX)
        check = upd(check, ETX)
        if corrupt:
            check ^= 0x01
        if self.use_crc:
            out += self.quote(check >> 8) + self.quote(check & 0xFF)
        else:
            out += self.quote(check)
        return bytes(out)

    def send_packet(self, data, corrupt=False):
        while len(self.outstanding) > self.window:
            self.pump()
        self.seq = (self.seq + 1) % 10
        self.outstanding.append((self.seq, bytes(data)))
        self.write(self.frame(self.seq, data, corrupt))

    def ack(self, seq):
        self.write(bytes([DLE, ord('0') + seq]))

    def release_to(self, d):
        for i in range(len(self.outstanding) - 1, -1, -1):
            if self.outstanding[i][0] == d:
                del self.outstanding[:i + 1]
                return

    def read_packet_body(self):
        """After DLE 'B': sequence, data, ETX, check. Returns (seq, data) or None."""
        s = self.read_byte()
        if s is None:
            return None
        upd = crc_update if self.use_crc else checksum_update
        check = upd(0xFFFF if self.use_crc else 0, s)
        data = bytearray()
        while True:
            b = self.read_byte()
            if b is None:
                return None
            if b == DLE:
                c = self.read_byte()
                if c is None:
                    return None
                b = ((c + 128) if c > 95 else c) & 0x9F
                data.append(b)
                check = upd(check, b)
                continue
            if b == ETX:
                break
            if b in self.quoted:
                raise ProtocolError("unquoted %02x" % b)
            data.append(b)
            check = upd(check, b)
        check = upd(check, ETX)
        got = []
        for _ in range(2 if self.use_crc else 1):
            b = self.read_byte()
            if b is None:
                return None
            if b == DLE:
                c = self.read_byte()
                if c is None:
                    return None
                b = ((c + 128) if c > 95 else c) & 0x9F
            got.append(b)
        if self.use_crc:
            for b in got:
                check = upd(check, b)
            if check != 0:
                return None
        elif check != got[0]:
            return None
        return s - ord('0'), bytes(data)

    def pump(self):
        """Handles one event from the terminal; returns a packet delivered in order, else None."""
        b = self.read_byte()
        if b is None:
            raise Timeout()
        if b == ENQ:
            self.ack(self.last_rx)
            return None
        if b == NAK:
            if not self.resyncing and self.outstanding:
                self.log("nak")
                self.resyncing = True
                self.resync_digit = None
                self.write(bytes([ENQ, ENQ]))
            return None
        if b != DLE:
            return None
        c = self.read_byte()
        if c is None:
            return None
        if ord('0') <= c <= ord('9'):
            d = c - ord('0')
            if self.resyncing:
                if d == self.resync_digit:
                    self.resyncing = False
                    for seq, data in self.outstanding:
                        self.write(self.frame(seq, data))
                    return None
                self.resync_digit = d
            self.release_to(d)
            return None
        if c != ord('B'):
            return None
        body = self.read_packet_body()
        if body is None:
            self.write(bytes([NAK]))
            return None
        seq, data = body
        if seq == (self.seq + 1) % 10 or data[:1] == b'F':
            if data[:1] == b'N':
                index = self.n_received
                if self.nak_once is not None and index == self.nak_once:
                    self.nak_once = None
                    self.log("refused %d" % index)
                    self.write(bytes([NAK]))
                    return None
                self.n_received += 1
            self.seq = self.last_rx = seq
            self.ack(seq)
            if data[:1] == b'F':
                self.log("failure " + data[1:].decode('latin-1'))
                raise FailurePacket()
            return data
        if seq == self.seq:
            self.ack(seq)
        return None

    def next_packet(self):
        while True:
            p = self.pump()
            if p is not None:
                return p

    def wait_all_acks(self):
        while self.outstanding:
            self.pump()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--tty', required=True)
    ap.add_argument('--report', required=True)
    ap.add_argument('--mode', choices=['download', 'upload'], required=True)
    ap.add_argument('--file', required=True, help='file sent (download) or written (upload)')
    ap.add_argument('--name', default=None, help='file name in the transfer request')
    ap.add_argument('--type', default='B', help='file type letter of the request')
    ap.add_argument('--direction', default=None, help='direction letter sent instead of D or U')
    ap.add_argument('--short-plus', action='store_true', help='send a 7-byte + packet, checksum')
    ap.add_argument('--quote', default='', help='extra values the host wants quoted (hex, comma separated)')
    ap.add_argument('--info', action='store_true', help="send the file size in a 'T' 'I' packet")
    ap.add_argument('--refuse-resume', action='store_true', help="answer a resume request with 'T' 'f'")
    ap.add_argument('--corrupt', type=int, default=-1, help='corrupt the check of this data packet once')
    ap.add_argument('--nak', type=int, default=-1, help='refuse this data packet of an upload once')
    ap.add_argument('--fail-after', type=int, default=-1, help="send an 'F' packet after this many data packets")
    ap.add_argument('--send-enq', action='store_true', help='announce the transfer with ENQ first')
    ap.add_argument('--timeout', type=float, default=30.0)
    args = ap.parse_args()

    fd = os.open(args.tty, os.O_RDWR | os.O_NOCTTY)
    tty.setraw(fd, termios.TCSANOW)  # keep what the terminal already sent
    attrs = termios.tcgetattr(fd)
    attrs[0] &= ~(termios.IXON | termios.IXOFF)
    termios.tcsetattr(fd, termios.TCSANOW, attrs)
    report = open(args.report, 'w')
    host = Host(fd, time.monotonic() + args.timeout, report)
    try:
        code = run(host, args)
    except Timeout:
        host.log("timeout")
        code = 2
    except ProtocolError as e:
        host.log("protocol " + str(e))
        code = 3
    except FailurePacket:
        code = 4
    time.sleep(0.2)
    report.close()
    os.close(fd)
    sys.exit(code)


def run(host, args):
    if args.send_enq:
        host.write(b'\r\nStarting transfer' + bytes([ENQ]))
    answer = bytes(host.read_byte() or 0 for _ in range(5))
    if answer != bytes([DLE, ord('+'), ord('+'), DLE, ord('0')]):
        raise ProtocolError("enq answer " + answer.hex())
    host.log("enq-ok")

    extra = {int(v, 16) for v in args.quote.split(',') if v}
    if args.short_plus:
        plus = bytes([ord('+'), 1, 1, 4, 0, 1, 0])
    else:
        plus = bytes([ord('+'), 2, 2, 8, 1, 1, 0]) + set_to_flags(DEFAULT_QUOTED | extra) + bytes([2, 0, 1])
    host.send_packet(plus)
    theirs = host.next_packet()
    if theirs[:1] != b'+' or len(theirs) != 18:
        raise ProtocolError("plus " + theirs.hex())
    host.log("plus " + theirs.hex())
    host.outstanding.clear()  # the terminal's '+' answers ours
    # Agreed values: both sides' quote sets, the smaller block, CRC when both ask for it.
    host.quoted = DEFAULT_QUOTED | extra | flags_to_set(theirs[7:15])
    host.use_crc = plus[4] != 0 and theirs[4] != 0
    block = min(plus[3], theirs[3])
    packet_size = block * 128 + 1
    host.window = min(plus[1], theirs[2])
    resume_level = plus[15] if len(plus) > 15 else 0

    name = (args.name if args.name is not None else os.path.basename(args.file)).encode('latin-1')
    letter = args.direction or ('D' if args.mode == 'download' else 'U')
    host.send_packet(b'T' + letter.encode() + args.type.encode() + name)
    request_seq = host.seq
    if args.mode == 'download':
        return download(host, args, request_seq, packet_size, resume_level)
    return upload(host, args, request_seq)


def wait_request_answer(host, request_seq):
    """The request is answered by its acknowledgement or by a packet (resume)."""
    while host.outstanding:
        p = host.pump()
        if p is not None:
            host.outstanding.clear()
            return p
    return None


def download(host, args, request_seq, packet_size, resume_level):
    data = open(args.file, 'rb').read()
    offset = 0
    p = wait_request_answer(host, request_seq)
    if p is not None:
        if p[:2] != b'Tr':
            raise ProtocolError("answer " + p.hex())
        length_text, crc_text = p[2:].decode().split(' ')
        length, crc = int(length_text), int(crc_text)
        host.log("resume %d %d" % (length, crc))
        if resume_level < 2:
            raise ProtocolError("resume not offered")
        if not args.refuse_resume and length <= len(data) and crc_of(data[:length]) == crc:
            offset = length
        else:
            host.send_packet(b'Tf')
            host.log("refused-resume")
    if args.info:
        host.send_packet(b'TIB\x00' + str(len(data)).encode())
    chunk = packet_size - 1
    index = 0
    pos = offset
    while pos < len(data):
        if index == args.fail_after:
            host.send_packet(b'FA' + b'Host gave up')
            host.wait_all_acks()
            host.log("sent-failure")
            return 0
        host.send_packet(b'N' + data[pos:pos + chunk], corrupt=(index == args.corrupt))
        pos += chunk
        index += 1
    host.send_packet(b'TC')
    host.wait_all_acks()
    host.log("done")
    return 0


def upload(host, args, request_seq):
    host.nak_once = args.nak if args.nak >= 0 else None
    out = bytearray()
    while True:
        p = host.next_packet()
        host.outstanding.clear()
        if p[:1] == b'N':
            out += p[1:]
        elif p[:2] == b'TC':
            break
        else:
            raise ProtocolError("packet " + p.hex())
    with open(args.file, 'wb') as f:
        f.write(out)
    host.log("done %d" % len(out))
    # Answer stray ENQs for a moment so the terminal's last wait ends cleanly.
    end = time.monotonic() + 0.3
    while time.monotonic() < end:
        b = host.read_byte(0.05)
        if b == ENQ:
            host.ack(host.last_rx)
    return 0


if __name__ == '__main__':
    main()
