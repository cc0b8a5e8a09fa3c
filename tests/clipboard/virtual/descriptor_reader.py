#!/usr/bin/env python3
"""Reads a file group descriptor with struct and prints one line per item:
flags, attributes, last-write FILETIME, size and name, tab-separated."""
import struct
import sys

DESCRIPTOR = 592
data = open(sys.argv[1], "rb").read()
(count,) = struct.unpack_from("<I", data, 0)
if len(data) != 4 + count * DESCRIPTOR:
    sys.exit("length %d does not hold %d descriptors" % (len(data), count))
print(count)
for i in range(count):
    at = 4 + i * DESCRIPTOR
    flags, clsid, sizel, pointl, attrs, created, accessed, written, high, low = struct.unpack_from(
        "<I16s8s8sIQQQII", data, at)
    assert clsid == bytes(16) and sizel == bytes(8) and pointl == bytes(8)
    assert created == 0 and accessed == 0
    raw = data[at + 72:at + DESCRIPTOR]
    name = raw.decode("utf-16-le").split("\0", 1)[0]
    rest = raw[len(name.encode("utf-16-le")):]
    assert rest == bytes(len(rest)), "bytes after the name are not zero"
    print("%#x\t%#x\t%d\t%d\t%s" % (flags, attrs, written, (high << 32) | low, name))
