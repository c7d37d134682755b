#!/usr/bin/env python3
"""Writes the committed seed corpora of the fuzz targets into fuzz/corpus/.

The seeds follow the tests: the requests of the dispatcher's command table
and the client's start, split and broken envelopes of the transport tests,
the stored-record cases of the library's loader tests and the token cases.
Run by hand after changing an input format; the files are committed.
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
TAG = b"zoda-message-magic".ljust(32, b"\0")


def envelope(cmd, data=b"", dlen=None):
    dlen = len(data) if dlen is None else dlen
    body = struct.pack("<IIi", cmd, dlen, 0) + data
    return TAG + struct.pack("<I", 36 + len(body)) + body


def chunk(data, serve=True, gaps=0):
    return bytes([(0x80 if serve else 0) | gaps]) + struct.pack("<H", len(data)) + data


def request(cmd, data=b""):
    return b"\xff" + struct.pack("<IH", cmd, len(data)) + data


def u32(v):
    return struct.pack("<I", v)


def config_block():
    b = bytearray(488)
    b[12] = 1  # auth_token_sign_en
    for at, v in [(16, 1), (24, 3), (28, 4), (32, 5), (36, 3), (40, 2), (76, 5), (84, 8), (88, 8),
                  (264, 3), (268, 3), (272, 3)]:
        struct.pack_into("<I", b, at, v)
    b[276] = 1  # logging_en
    return bytes(b)


def write(target, name, data):
    d = os.path.join(HERE, "corpus", target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


# ---- envelope: flags byte (bit 0 factory, bits 2-3 sensor), then chunks ----
r200 = envelope(0x100D, bytes(152), dlen=0)
write("envelope", "one_request", b"\0" + chunk(envelope(0x100D)))
write("envelope", "split_in_three", b"\0" + chunk(r200[:100], False) + chunk(r200[100:160], False) + chunk(r200[160:]))
write("envelope", "empty_reads_between", b"\0" + chunk(r200[:100], False) + chunk(r200[100:], True, 3))
write("envelope", "past_its_length", b"\0" + chunk(r200[:100], False) + chunk(bytes(150)))
write("envelope", "bad_tag_then_good", b"\0" + chunk(b"zoda-message-magiX" + r200[18:]) + chunk(envelope(0x100D)))
long_field = bytearray(envelope(0x100D, bytes(100), dlen=0))
struct.pack_into("<I", long_field, 32, 4097)
write("envelope", "length_field_4097", b"\0" + chunk(bytes(long_field)))
write("envelope", "probe_and_config", b"\x04" + chunk(envelope(0x1009, b"\0")) + chunk(envelope(0x100A)) +
      chunk(envelope(0x100B, config_block())))

# ---- dispatcher: flags (bit 0 factory, bit 1 start sequence, bits 2-3 sensor), then ops ----
ctx = bytes(544)
finger = b"\xfe\x05\x00\x00"
lift = b"\xfd"
enroll = request(0x2000) + b"\xfc" + u32(0x1122)
samples = (finger + request(0x1013, ctx) + lift + request(0x1013, ctx)) * 4
write("dispatcher", "enroll_save_authenticate", b"\x02" + enroll + samples + request(0x100F) + request(0x2002) +
      request(0x2008, struct.pack("<QI", 0x55, 7)) + finger + request(0x1013, ctx) + lift + request(0x1013, ctx))
write("dispatcher", "enroll_on_sx4164", b"\x06" + enroll + samples + request(0x2004))
write("dispatcher", "enroll_on_mx4148", b"\x0a" + enroll + samples + request(0x100F) + request(0x2005, u32(5)))
write("dispatcher", "gated_outside_factory", b"\x02" + request(0x101D, b"\x01") + request(0x4004, b"\x01") +
      request(0x1008, struct.pack("<II", 2, 2) + b"\x08\xf7") + request(0x401F, b"\0") + request(0x5104) +
      request(0x400F, u32(8) + bytes(8)))
write("dispatcher", "factory_tests", b"\x03" + request(0x101D, b"\x01") + request(0x4100) + request(0x4101) +
      request(0x4004, b"\x01") + request(0x4006, bytes(4)) + request(0x1008, struct.pack("<II", 2, 4) + b"\x08\xf7") +
      request(0x401F, b"\0") + request(0x4103, b"\0") + request(0x4102) + request(0x5104) + request(0x101D, b"\0"))
write("dispatcher", "size_checks", b"\x02" + request(0x1008, struct.pack("<II", 0xFFFFFFF0, 32)) +
      request(0x2005, u32(122)) + request(0x100E, struct.pack("<IIIII", 7, 1, 0, 121, 957)) +
      request(0x2001, bytes(69)) + request(0x2006, struct.pack("<II", 7, 0)) + request(0x2003))
write("dispatcher", "commands_without_start", b"\x00" + b"".join(request(c, bytes(8)) for c in [
    0x1003, 0x1005, 0x1006, 0x1007, 0x1012, 0x1014, 0x1015, 0x1016, 0x1018, 0x1019, 0x101A, 0x101B, 0x101C,
    0x2009, 0x300D, 0x4002, 0x4007, 0x4008, 0x5100, 0x5102, 0x5103, 0x100D, 0x1017]))
write("dispatcher", "statistics_and_diagnosis", b"\x02" + request(0x100C, bytes(408)) +
      request(0x101B, bytes([0, 0, 0, 0, 1, 1]) + bytes(14)) + request(0x1010) + request(0x1011) +
      request(0x1012, u32(1)) + request(0x2007, u32(8)) + request(0x2007, u32(7)))

# ---- finger records: mode byte, then the record's shape and patches ----
def patch(offset, value, from_end=False):
    return u32(offset | (0x80000000 if from_end else 0)) + bytes([value])


write("finger_record", "real_record", b"\x00\x00")
write("finger_record", "four_subs_slot3", b"\x06\x03")
write("finger_record", "legacy_form", b"\x00\x04")
write("finger_record", "quality_101", b"\x00\x01" + patch(4 + 8, 101))
write("finger_record", "count_past_max", b"\x00\x00" + patch(4 + 268224, 0x61))
write("finger_record", "one_feature_short", b"\x00\x08\xfc")
write("finger_record", "crc_kept_after_patch", b"\x00\x10" + patch(4 + 268240 + 5, 0x77))
write("finger_record", "raw_short", b"\x00\x80" + struct.pack("<I", 0x1415926D) + bytes(40))
single = bytearray(2792 + 44 * 3)
single[4], single[5], single[6], single[7], single[8] = 2, 1, 2, 60, 50
struct.pack_into("<i", single, 1240, 144)
for k in range(3):
    struct.pack_into("<fff", single, 2792 + 44 * k, 10.0 + k, 20.0, 0.5)
write("finger_record", "single_form", b"\x01" + bytes(single))
write("finger_record", "single_form_one_too_long", b"\x01" + bytes(single) + bytes(44))

# ---- template files: kind bytes (bits 0-1 kind, bits 4-7 file slot) ----
def real_file(file_slot, fid, head_slot, shape=0, patches=b""):
    return bytes([2 | (file_slot << 4)]) + u32(fid) + bytes([head_slot, 121, shape]) + patches


identity = b"\x01\x10" + struct.pack("<QQ", 0x0102030405060708, 0x8877665544332211)
write("template_files", "two_fingers_and_ids", real_file(0, 1234560, 0) + real_file(2, 1234562, 2, 1) + identity)
write("template_files", "slot_past_the_limit", real_file(1, 1234561, 7) + identity)
write("template_files", "foreign_and_damaged", b"\x33" + struct.pack("<H", 30) + struct.pack("<IIIII", 8, 5, 3, 121, 10) +
      bytes(10) + b"\x40" + struct.pack("<H", 12) + bytes(12) + real_file(0, 1234560, 0) + identity)
write("template_files", "same_slot_twice", real_file(0, 1234560, 1) + real_file(1, 1234561, 1, 2) + identity)
write("template_files", "damaged_record", real_file(0, 1234560, 0, 0, patch(4 + 268226, 0)) + b"\x01\x08" + bytes(8))
write("template_files", "legacy_record", real_file(3, 1234563, 3, 4))

# ---- token: key length, key, mode, flip, token bytes ----
key = bytes(range(1, 33))
tok = bytes([0]) + struct.pack("<QQQ", 0x11, 0x22, 0x33) + struct.pack(">IQ", 1, 1000) + bytes(32)
write("token", "signed", bytes([32]) + key + b"\x01\x00" + tok)
write("token", "signed_then_flipped", bytes([32]) + key + bytes([1 | (40 << 1)]) + b"\x01" + tok)
write("token", "long_key", bytes([80]) + bytes(range(80)) + b"\x01\x00" + tok)
write("token", "no_key_unsigned", b"\x00\x00\x00" + tok)
write("token", "too_short", bytes([16]) + key[:16] + b"\x00\x00" + tok[:68])
