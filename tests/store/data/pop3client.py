#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Mail clients for the local POP3 server tests.

fetch HOST PORT USER PASS OUTDIR user|apop keep|dele
    poplib: logs in, lists, retrieves every message into OUTDIR/<n> (poplib
    un-stuffs; lines are joined with CR LF), optionally deletes all, quits.
slow HOST PORT USER PASS N GATE
    raw socket: RETR N, reads a first megabyte, waits until the file GATE exists,
    reads the rest; prints the MD5 of the un-stuffed message and its length.
"""
import hashlib
import os
import poplib
import socket
import sys
import time


def fetch(host, port, user, password, outdir, auth, action):
    m = poplib.POP3(host, int(port), timeout=120)
    if auth == "apop":
        m.apop(user, password)
    else:
        m.user(user)
        m.pass_(password)
    count, _ = m.stat()
    listed = m.list()[1]
    for i in range(1, count + 1):
        lines = m.retr(i)[1]
        with open(os.path.join(outdir, str(i)), "wb") as f:
            f.write(b"".join(line + b"\r\n" for line in lines))
        if action == "dele":
            m.dele(i)
    m.quit()
    print("ok", count, len(listed))


def slow(host, port, user, password, number, gate):
    s = socket.create_connection((host, int(port)), timeout=120)
    f = s.makefile("rb")
    f.readline()
    for cmd in (b"USER " + user.encode(), b"PASS " + password.encode()):
        s.sendall(cmd + b"\r\n")
        if not f.readline().startswith(b"+OK"):
            sys.exit("login failed")
    s.sendall(b"RETR " + number.encode() + b"\r\n")
    if not f.readline().startswith(b"+OK"):
        sys.exit("RETR refused")
    digest, length, first = hashlib.md5(), 0, True
    while True:
        line = f.readline()
        if not line:
            sys.exit("connection closed early")
        if line == b".\r\n":
            break
        if line.startswith(b".."):
            line = line[1:]
        digest.update(line)
        length += len(line)
        if first and length >= 1 << 20:
            first = False
            while not os.path.exists(gate):
                time.sleep(0.02)
    s.sendall(b"QUIT\r\n")
    f.readline()
    print(digest.hexdigest(), length)


if __name__ == "__main__":
    mode = sys.argv[1]
    if mode == "fetch":
        fetch(*sys.argv[2:9])
    else:
        slow(*sys.argv[2:8])
