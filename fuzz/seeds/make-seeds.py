#!/usr/bin/env python3
"""Writes the seed inputs of every fuzz target into fuzz/seeds/<target>/, so that a short run starts
from well-formed messages and files instead of from nothing. Each target's first bytes are the
selectors its source describes (mode, code index, arrival size). Run it again after changing a
target's input layout: python3 fuzz/seeds/make-seeds.py

It writes only the seeds it names and leaves every other file of a seed folder alone: inputs a run
found and kept by hand (a minimised failure, a case written out byte by byte) stay as committed. A
seed renamed here leaves its old file behind, to be removed by hand. With --check it writes nothing
and lists the seeds whose committed bytes differ from what it would write (exit status 1)."""

import os
import struct
import sys
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def u8(value):
    return struct.pack("<B", value)


def u32(value):
    return struct.pack("<I", value)


def i32(value):
    return struct.pack("<i", value)


def i64(value):
    return struct.pack("<q", value)


def s(text):
    data = text.encode("utf-8") if isinstance(text, str) else text
    return u32(len(data)) + data


def frame(payload):
    return u32(len(payload)) + payload


def code_frame(code, body=b""):
    return frame(u32(code) + body)


SEEDS = {}


def seed(target, name, data):
    SEEDS.setdefault(target, []).append((name, data))


# ---- Texts and small files -------------------------------------------------------------------
for name, text in [("plain", "bob\x1fhello there"), ("dots", "../..\x1f."), ("escapes", "a%2Fb\x1fa/b"),
                   ("hidden", ".config\x1f\u00e9t\u00e9\u2028x")]:
    seed("fuzz_chat_log_names", name, text.encode("utf-8"))

seed("fuzz_chat_log_reader", "log",
     b"[Mar 5 2:07:09 pm][bob] hello there\n[Mar 5 2:07:10 pm] * bob waves\n[Mar 5 2:08:00 pm][alice] hi\n")
seed("fuzz_chat_log_reader", "no-final-line-feed", b"[Mar 5 2:07:09 pm][bob] one\r\n[x][y] two")

seed("fuzz_filter_parser", "words", b"blue -live harbour\nmusic\\live at the hall - song one.mp3")
seed("fuzz_filter_parser", "attributes", b"mfs:1000 mbr:128 cbr flac\nalbum\\01 track.flac")
seed("fuzz_filter_parser", "folder", b"mff:3 \"night train\"\nnight train\\blue.mp3")

seed("fuzz_version_file", "offer",
     b"20260101\nhttp://www.quillfen.net/download\nquillfen-2026.1\nFaster searches.\nFewer stalls.\n")
seed("fuzz_version_file", "same version", b"20130114\nhttp://www.quillfen.net/download\nquillfen\n")

# The user list of the older client: a set of names.
user_list = u32(3) + s("alice") + s("bob") + s("carol")
seed("fuzz_hotlist", "three", user_list)
seed("fuzz_hotlist", "empty name", u32(2) + s("") + s("dave"))
seed("fuzz_user_list_import", "three", user_list)
seed("fuzz_user_list_import", "none", u32(0))

# Typed reads: a selector byte, then the value (see fuzz_stream.cpp).
seed("fuzz_stream", "numbers", u8(0) + i32(-5) + u8(1) + u32(7) + u8(2) + i64(-1) + u8(4) + u8(1))
seed("fuzz_stream", "texts", u8(6) + s("abc") + u8(7) + s("h\u00e9l\u00e8ne") + u8(16) + u32(2) + s("a") + s("b"))
seed("fuzz_stream", "lists", u8(9) + u32(2) + i32(1) + i32(2) + u8(18) + u32(1) + i32(4) + s("four"))

# ---- The data file -----------------------------------------------------------------------------
# Types in sections (name, value-less flag, items as id and value), then links as id pairs.
def section(name, valueless, items):
    data = s(name) + u8(1 if valueless else 0) + u32(len(items))
    for item_id, value in items:
        data += i32(item_id) + (b"" if valueless else s(value))
    return data


datafile = (u32(4) +
            section("global", False, [(1, "username"), (2, "download_folder"), (3, "listening_port")]) +
            section("global_value", False, [(4, "alice"), (5, "/home/alice/Downloads"), (6, "2234")]) +
            section("in_user_list", True, [(7, None), (8, None)]) +
            section("user", False, [(9, "bob"), (10, "carol")]) +
            u32(5) + i32(1) + i32(4) + i32(2) + i32(5) + i32(3) + i32(6) + i32(7) + i32(9) + i32(8) + i32(10))
seed("fuzz_datafile", "settings and user list", datafile)
seed("fuzz_datafile", "empty", u32(0) + u32(0))

# The data file on disk: repeat count, length of the part before the stretch, the stretch's length
# (16 bits each), then the part before, the stretch that is repeated and the rest.
def u16(value):
    return struct.pack("<H", value)


def on_disk(before, stretch, repeats, rest):
    return u16(repeats) + u16(len(before)) + u16(len(stretch)) + before + stretch + rest


seed("fuzz_datafile_on_disk", "as written", on_disk(datafile, b"", 0, b""))
# A value of 4.25 MiB, then the user list read after the pages before it are handed back.
long_value = 17 << 18
seed("fuzz_datafile_on_disk", "long value",
     on_disk(u32(4) + section("global", False, [(1, "username")]) + s("global_value") + u8(0) + u32(1) + i32(2) +
             u32(long_value), b"0123456789abcdef" * 8, long_value // 128,
             section("in_user_list", True, [(3, None), (4, None)]) + section("user", False, [(5, "bob"), (6, "carol")]) +
             u32(3) + i32(1) + i32(2) + i32(3) + i32(5) + i32(4) + i32(6)))
# Value-less records whose ids do not count up, so that they are placed by id, then a link.
seed("fuzz_datafile_on_disk", "records out of order",
     on_disk(u32(1) + s("in_user_list") + u8(1) + u32(1 << 16), i32(7) + i32(3) + i32(9) + i32(1), 1 << 14,
             u32(1) + i32(1) + i32(3)))

# ---- An MP3 file: an ID3v2 tag, then MPEG-1 layer III frames of 128 kbit/s at 44.1 kHz --------
title = b"TIT2" + struct.pack(">I", 5) + b"\x00\x00" + b"\x00Song"
id3 = b"ID3\x03\x00\x00" + bytes([0, 0, 0, len(title)]) + title
mpeg_frame = b"\xff\xfb\x90\x64" + bytes(413)
seed("fuzz_mp3", "tagged", id3 + mpeg_frame * 6)
seed("fuzz_mp3", "bare frames", mpeg_frame * 4)
# A first frame that counts the others: after the side information, "Xing", flags, frames, bytes.
xing = b"\xff\xfb\x90\x64" + bytes(32) + b"Xing" + struct.pack(">III", 3, 100, 41700)
seed("fuzz_mp3", "xing", xing + bytes(417 - len(xing)) + mpeg_frame * 3)

# ---- Pictures ----------------------------------------------------------------------------------
def png(width, height):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xffffffff)
    rows = b"".join(b"\x00" + b"\x80\x40\x20" * width for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


seed("fuzz_user_picture", "png", png(4, 3))
seed("fuzz_user_picture", "gif",
     b"GIF89a\x02\x00\x02\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff,\x00\x00\x00\x00\x02\x00\x02\x00\x00\x02\x02D\x01\x00;")
bmp_pixels = b"\x00\x00\xff\x00\xff\x00\x00\x00"
seed("fuzz_user_picture", "bmp",
     b"BM" + struct.pack("<IHHI", 54 + len(bmp_pixels), 0, 0, 54) +
     struct.pack("<IiiHHIIiiII", 40, 2, 1, 1, 24, 0, len(bmp_pixels), 2835, 2835, 0, 0) + bmp_pixels)

# ---- Frames ------------------------------------------------------------------------------------
# First byte: flags (see fuzz_frame_splitter.cpp), second: the size of each arrival.
seed("fuzz_frame_splitter", "two frames", u8(4) + u8(7) + frame(b"hello") + frame(b"world!"))
seed("fuzz_frame_splitter", "small cap", u8(2 | (2 << 3)) + u8(63) + frame(u32(1) + b"x" * 60))

body = u32(2) + s("Music") + u32(1) + u8(1) + s("a.mp3") + i64(3) + s("mp3") + u32(1) + u32(0) + u32(128)
compressed = zlib.compress(body)
seed("fuzz_compressed_body", "share list", u8(0) + u8(16) + compressed)
seed("fuzz_compressed_body", "tight cap", u8(0) + u8(0) + zlib.compress(b"a" * 600))

# ---- Peer messages -----------------------------------------------------------------------------
file_record = u8(1) + s("Music\\Album\\01 Track.mp3") + i64(4321000) + s("mp3") + u32(2) + u32(0) + u32(320) + \
    u32(1) + u32(245)
share_list = u32(1) + s("Music\\Album") + u32(1) + file_record + u32(0)
search_result = s("peer") + u32(7) + u32(1) + file_record + u8(1) + u32(1000) + u32(0) + u32(0)
folder_contents = u32(3) + s("Music\\Album") + u32(1) + s("Music\\Album") + u32(1) + file_record

# fuzz_shared_file_records: mode 0 a file, 1 a share list and its table, 2 a folder, 3 and 4 bodies.
seed("fuzz_shared_file_records", "file", u8(0) + file_record)
seed("fuzz_shared_file_records", "share list", u8(1) + share_list)
seed("fuzz_shared_file_records", "folder", u8(2) + s("Music\\Album") + u32(1) + file_record)
seed("fuzz_shared_file_records", "compressed", u8(3) + zlib.compress(share_list))
seed("fuzz_shared_file_records", "list under a bound", u8(4) + share_list)

# fuzz_peer_shares: the code's index in its table {4, 5, 9, 36, 37, 1, 48, 15, 40, 16}, 0x80 to
# compress the rest as a body; 255 sends the bytes whole.
seed("fuzz_peer_shares", "list request", u8(0))
seed("fuzz_peer_shares", "share list", u8(0x80 | 1) + share_list)
seed("fuzz_peer_shares", "search result", u8(0x80 | 2) + search_result)
seed("fuzz_peer_shares", "folder request", u8(3) + u32(5) + s("Music\\Album"))
seed("fuzz_peer_shares", "folder contents", u8(0x80 | 4) + folder_contents)
seed("fuzz_peer_shares", "whole", u8(255) + u32(36) + u32(6) + s("Music"))

# Negotiation bodies by code.
negotiation = {
    15: [b""],
    16: [s("Hello, I share music.") + u8(0) + u32(3) + u32(0) + u32(1) + u8(0),
         s("With a picture") + u8(1) + s(png(2, 2)) + u32(3) + u32(2) + u32(0) + u8(1)],
    40: [i32(1) + u32(5) + s("Music\\Album\\01 Track.mp3") + i64(4321000), i32(0) + u32(6) + s("Music\\b.mp3")],
    41: [u32(5) + u8(1) + i64(4321000), u32(6) + u8(0) + s("Queued")],
    43: [s("Music\\Album\\01 Track.mp3")],
    44: [s("Music\\Album\\01 Track.mp3") + i32(3)],
    46: [s("Music\\Album\\01 Track.mp3")],
    50: [s("Music\\Album\\01 Track.mp3") + s("Too many files")],
    51: [s("Music\\Album\\01 Track.mp3")],
    60: [s("Music\\Album\\01 Track.mp3") + i64(4321000)],
}
negotiation_table = [15, 16, 40, 41, 43, 44, 46, 50, 51, 60]
for code, bodies in negotiation.items():
    for number, message in enumerate(bodies):
        seed("fuzz_peer_negotiation", "%d-%d" % (code, number), u8(negotiation_table.index(code)) + message)
download_table = [40, 44, 46, 50, 60]
for code in download_table:
    for number, message in enumerate(negotiation[code]):
        seed("fuzz_download_offer", "%d-%d" % (code, number), u8(download_table.index(code)) + u8(number & 1) + message)
seed("fuzz_download_offer", "40-nested", u8(0) + u8(0) + i32(1) + u32(9) + s("a\\b\\c\\d\\e.mp3") + i64(10))

# fuzz_partial_files: one byte an operation; the low three bits choose it (0 add, 1 remove, 2 remove
# deleting the partial file, 3 change the download folder, 4 to 7 an offer with bytes arriving), bit 3
# the user, bit 4 the file, bits 5 and 6 how many bytes arrive.
seed("fuzz_partial_files", "write, move away, come back", bytes([0x00, 0x04, 0x03, 0x04, 0x03, 0x24]))
seed("fuzz_partial_files", "two users one name", bytes([0x00, 0x08, 0x04, 0x0C, 0x01, 0x00, 0x04, 0x0A, 0x08, 0x0C]))
seed("fuzz_partial_files", "remove and ask again", bytes([0x10, 0x14, 0x11, 0x03, 0x10, 0x14, 0x03, 0x14, 0x12]))

# fuzz_upload_negotiation: a selector % 8 (0: 41, 1: 43, 2: 51, 3: folder request, 4: share list; 5: 43
# and 6: 51 over the loopback connection of peer 1 + selector / 8 % 4, left in line; 7: a turn of the
# loop), a two-byte length (high byte first), the body.
def selected(selector, message):
    return u8(selector) + struct.pack(">H", len(message)) + message


seed("fuzz_upload_negotiation", "queue then place",
     selected(1, s("Shared\\a.mp3")) + selected(2, s("Shared\\a.mp3")) + selected(0, u32(1) + u8(1)))
seed("fuzz_upload_negotiation", "folder and list",
     selected(3, u32(4) + s("Shared")) + selected(4, share_list))
seed("fuzz_upload_negotiation", "refused", selected(0, u32(1) + u8(0) + s("Cancelled")))
# A file of the fuzz share (tests/support/FuzzShares.h), as its own path.
shared_song = s("/tmp/quillfen-fuzz-shares/Music/Rock/Song Two.mp3")
seed("fuzz_upload_negotiation", "queue then list", selected(1, shared_song) + selected(4, share_list))
seed("fuzz_upload_negotiation", "queue then empty list", selected(1, shared_song) + selected(4, u32(0)))
# Four peers at their own addresses fill the line and the queue; one asks his place; turns take them in.
crowd = b""
for index in range(12):
    crowd += selected(5 + 8 * (index % 4), s("Unshared\\f%d.mp3" % index) if index % 3 else shared_song)
crowd += selected(6 + 8, shared_song) + selected(7, b"")
for index in range(8):
    crowd += selected(5 + 8 * (index % 2), s("/tmp/quillfen-fuzz-shares/Music/Rock/Song Two.mp3")) + selected(7, b"")
seed("fuzz_upload_negotiation", "crowd in line", crowd)
# Each of the four peers asks for a shared file first (a repeat would wait for the throttle): the small
# queue is full and makes room.
seed("fuzz_upload_negotiation", "full queue",
     b"".join(selected(5 + 8 * peer, shared_song) + selected(7, b"") for peer in range(4)) +
     b"".join(selected(6 + 8 * peer, shared_song) for peer in range(4)) + selected(7, b""))

# Handshakes: first byte's low bit marks an obfuscated connection.
peer_init = u8(1) + s("peer") + s("P") + u32(0)
seed("fuzz_peer_handshake", "peer init", u8(0) + peer_init)
seed("fuzz_peer_handshake", "file init", u8(1) + u8(1) + s("peer") + s("F") + u32(0))
seed("fuzz_peer_handshake", "pierce firewall", u8(0) + u8(0) + u32(77))

# A messaging connection: the handshake frame, then message frames.
stream = frame(peer_init) + code_frame(15) + code_frame(4) + code_frame(36, u32(5) + s("Music")) + \
    code_frame(40, i32(1) + u32(5) + s("Music\\a.mp3") + i64(10)) + code_frame(43, s("Music\\a.mp3"))
seed("fuzz_peer_stream", "messages", u8(0) + u8(7) + stream)
seed("fuzz_peer_stream", "file connection", u8(0) + u8(31) + frame(u8(1) + s("peer") + s("F") + u32(0)) + u32(5) +
     i64(0))
seed("fuzz_peer_stream", "pierce firewall", u8(0) + u8(3) + frame(u8(0) + u32(77)) + code_frame(15))

# fuzz_peer_listener: a profile byte (bit 0: small bounds on unsent bytes, 1: on unfinished messages,
# 2: on connections), then steps on real connections to the listening ports. Selector % 8: 0 opens a slot
# (bit 0x80: obfuscated port), 1 sends a piece to a slot (a size byte; with 0x80, 256-byte units),
# 2 closes a slot (0x80: half-closes), 3 turns the loop 1-4 times, 4 answers an open name question
# (selector / 8 % 3: at 127.0.0.1, elsewhere, offline), 5 passes on a server's connect request,
# 6 turns the loop once (0x80: after half a minute passes), 7 passes on the distributed network's (selector / 8 % 4: a message, possible
# parents, a delivery report, a reset).
def listener_open(slot, obfuscated=False):
    return u8(128 if obfuscated else 0) + u8(slot)


def listener_send(slot, data):
    if len(data) < 256:
        return u8(1) + u8(slot) + u8(len(data)) + data
    units = (len(data) + 255) // 256
    return u8(129) + u8(slot) + u8(units - 1) + data.ljust(units * 256, b"\0")


def listener_turns(count):
    return u8(3) + u8(count - 1)


def listener_seed(name, steps, profile=0):
    seed("fuzz_peer_listener", name, u8(profile) + steps)


ANSWER_PLACED, ANSWER_ELSEWHERE, ANSWER_OFFLINE = 4, 12, 20


def claim(name, answer, after=b""):
    return listener_open(0) + listener_send(0, frame(u8(1) + s(name) + s("P") + u32(0))) + listener_turns(4) + \
        u8(answer) + u8(0) + listener_turns(4) + listener_send(0, after) + listener_turns(4)


listener_seed("claim placed", claim("bob", ANSWER_PLACED, code_frame(15) + code_frame(4)))
listener_seed("claim elsewhere", claim("carol", ANSWER_ELSEWHERE))
listener_seed("claim offline", claim("dave", ANSWER_OFFLINE))
listener_seed("file claim", listener_open(1) +
     listener_send(1, frame(u8(1) + s("erin") + s("F") + u32(0)) + u32(9)) + u8(130) + u8(1) + listener_turns(4) +
     u8(ANSWER_PLACED) + u8(0) + listener_turns(4))
listener_seed("large message in one piece", listener_open(2) +
     listener_send(2, frame(u8(1) + s("frank") + s("P") + u32(0)) + code_frame(36, u32(4000) + s("x" * 4000))) +
     listener_turns(4) + u8(ANSWER_PLACED) + u8(0) + listener_turns(4) + u8(2) + u8(2) + listener_turns(2))
listener_seed("many strangers", b"".join(
    listener_open(slot, slot % 2 == 1) + listener_send(slot, frame(u8(1) + s("g%d" % slot) + s("P") + u32(0)))
    for slot in range(8)) + listener_turns(4) + u8(ANSWER_PLACED) + u8(3) + u8(ANSWER_OFFLINE) + u8(1) +
     listener_turns(4))
listener_seed("small bounds", listener_open(0) + listener_send(0, frame(u8(1) + s("ivan") + s("P") + u32(0))) +
              listener_turns(2) + u8(ANSWER_PLACED) + u8(0) + listener_send(0, u32(20000) + u32(36) + bytes(12000)) +
              listener_open(1) + listener_send(1, frame(u8(1) + s("ivan") + s("P") + u32(0))) + listener_turns(2) +
              u8(ANSWER_PLACED) + u8(0) + listener_send(1, u32(20000) + u32(36) + bytes(12000)) +
              b"".join(listener_open(slot) for slot in range(2, 8)) + listener_turns(4), 7)
listener_seed("silent until expired", listener_open(4) + listener_send(4, u32(12) + u8(1)) +
     listener_open(5) + listener_send(5, frame(u8(1) + s("hank") + s("P") + u32(0))) + listener_turns(2) +
     u8(134) + u8(134) + u8(134) + listener_turns(2))
listener_seed("pierce firewall", listener_open(3) + listener_send(3, frame(u8(0) + u32(77))) +
     listener_turns(4))
listener_seed("connect request", u8(5) + u8(0) + u8(7) + listener_turns(4) + u8(5) + u8(4) + u8(8) +
     listener_turns(4) + u8(5) + u8(8) + u8(9) + listener_turns(4))
# Selector 6 with bits 3-6 set brings a crowd from that many addresses (a count byte, then the names'
# length in 512-byte units); profile bit 3 caps the connections at 24. Selector 2 with bits 3-6 set
# takes every descriptor, or gives them back, and has the listener count them (16 and that many times).
def listener_crowd(addresses, count, name_units):
    return u8(6 + 8 * addresses) + u8(count) + u8(name_units)


listener_seed("crowd over a turn's worth", listener_crowd(8, 40, 80) + listener_turns(4) + listener_turns(4) +
              listener_turns(4), 8)
listener_seed("crowd of claims", listener_crowd(12, 72, 1) + listener_turns(4) + listener_turns(4) +
              listener_turns(4))
listener_seed("crowd of long claims", listener_crowd(1, 8, 255) + listener_turns(4) + listener_turns(4) +
              listener_turns(4) + listener_turns(4))
listener_seed("descriptors run out", listener_open(0) + u8(2 + 8 * 3) + listener_open(1) + listener_open(2, True) +
              listener_turns(4) + u8(2 + 8 * 15) + listener_turns(4) +
              listener_send(1, frame(u8(1) + s("kate") + s("P") + u32(0))) + listener_turns(4))
# Selector 3 with bits 3-6 set: odd, a port takes the connections waiting (0x80: the obfuscated one);
# even, the turn ends, nothing read. Selector 2 with 0x80 and bits 3-6 set takes every descriptor but
# that many less one, and the listener is not told.
LISTENER_TAKE, LISTENER_END_TURN = u8(3 + 8), u8(3 + 16)


def listener_run_out(left):
    return u8(0x80 + 2 + 8 * (left + 1))


# A crowd at the cap of 24, each saying who it is in two reads, taken in before the loop reads any:
# judging the newcomers reads those named to make room a turn's worth, and sets the next aside.
listener_seed("crowd judged unread", listener_crowd(8, 28, 80) + LISTENER_TAKE + LISTENER_END_TURN +
              LISTENER_TAKE + LISTENER_END_TURN * 4 + listener_turns(4) + listener_turns(4), 8)
# Strangers waiting while the descriptors run out unknown to the listener: the accept fails; once they
# are back and counted, those waiting are taken in.
listener_seed("accept fails", listener_open(0) + listener_open(1) + listener_open(2, True) +
              listener_run_out(0) + listener_turns(4) + u8(2 + 8 * 3) + listener_turns(4) +
              listener_send(1, frame(u8(1) + s("lena") + s("P") + u32(0))) + listener_turns(4))
# A crowd waiting with a few descriptors left: they run out while it is taken in.
listener_seed("descriptors run out while accepting", listener_crowd(4, 12, 1) + listener_run_out(5) +
              LISTENER_TAKE + LISTENER_END_TURN + listener_turns(4) + u8(2 + 8 * 3) + listener_turns(4) +
              listener_turns(4))
# A silent crowd from fifteen networks, more than may wait unidentified, turned over once a turn.
listener_seed("silent crowd of networks", listener_crowd(15, 96, 0) + u8(6) * 10)
listener_seed("distributed network", u8(15) + u8(2) + u8(0) + u8(3) + listener_turns(4) +
     u8(7) + u8(24) + u8(3) + u32(0) + s("bob") + u32(5) + s("blue") + listener_turns(4) + u8(23) + u8(1) + u8(31) + listener_turns(4))

# The fair share: a byte of bounds, the byte bound, then steps (operation, address and name, size).
def share_step(operation, address, name, size, scale=0):
    return u8(operation) + u8(address | (name << 3) | (scale << 5)) + u8(size)


seed("fuzz_fair_share", "count full", u8(7) + u8(255) + b"".join(
    share_step(0, slot % 3, slot % 2, 10) for slot in range(24)) + share_step(0, 5, 0, 10))
seed("fuzz_fair_share", "bytes full", u8(0x20) + u8(20) + b"".join(
    share_step(0, slot % 4, 0, 40 + slot, slot % 3) for slot in range(20)) + share_step(0, 6, 1, 5))
seed("fuzz_fair_share", "names of one address", u8(9) + u8(60) + b"".join(
    share_step(slot % 2 * 2, 1, slot % 4, 30) for slot in range(16)) + share_step(6, 0, 0, 3) +
     share_step(5, 0, 0, 1) + share_step(0, 1, 3, 30) + share_step(7, 2, 0, 200))



# fuzz_held_claim_shares: steps of an operation, who (network, address, name, large) and a size.
def claim_step(operation, network, address, name, size, large=0):
    return u8(operation) + u8(network | (address << 2) | (name << 4) | (large << 7)) + u8(size)


# A crowd of one network filling the count beside a newcomer's network; a liar's network ranked first,
# standings set and a claim kept; the bytes filled by large claims, then the bounds lowered.
seed("fuzz_held_claim_shares", "count full", u8(7) + u8(255) + b"".join(
    claim_step(0, 1, slot % 4, slot % 2, 10) for slot in range(12)) + claim_step(0, 2, 0, 0, 10) +
     claim_step(5, 0, 0, 0, 3) + claim_step(0, 3, 1, 1, 10))
seed("fuzz_held_claim_shares", "false claims", u8(5) + u8(255) + claim_step(7, 1, 0, 0, 1 + 4 * 3) +
     claim_step(7, 1, 2, 0, 0 + 4 * 2) + claim_step(7, 2, 0, 0, 2 + 4 * 5) + b"".join(
    claim_step(0, slot % 3, slot % 4, slot % 3, 20) for slot in range(10)) + claim_step(6, 0, 0, 0, 2) +
     claim_step(0, 3, 0, 0, 20) + claim_step(0, 1, 2, 1, 20))
seed("fuzz_held_claim_shares", "bytes full", u8(0x20) + u8(40) + b"".join(
    claim_step(slot % 4, slot % 2, slot % 4, 0, 60, slot % 3 == 0) for slot in range(14)) +
     claim_step(7, 0x3, 0, 0, 3) + claim_step(0, 2, 0, 0, 30) + claim_step(4, 0, 0, 0, 1) +
     claim_step(0, 2, 1, 2, 30))

# The token index's pool of small blocks: steps of an operation (with its list and stride), a byte and
# a 16-bit number.
def work_step(operation, address, name, argument):
    return u8(operation | (address << 3) | (name << 6)) + u8(argument)


# fuzz_work_budget: a stranger filling the count beside a friend and a neighbour, then turns and
# pieces done; and one filling the bytes from two addresses.
seed("fuzz_work_budget", "count full", u8(5) + u8(255) + b"".join(
    [work_step(0, 1, 0, 10)] * 8 + [work_step(1, 0, 1, 3), work_step(2, 2, 0, 5), work_step(3, 1, 1, 4)] +
    [work_step(4, 0, 0, 0)] * 4 + [work_step(6, 0, 0, 1), work_step(0, 1, 0, 10)] + [work_step(5, 0, 0, 0)] * 8))
seed("fuzz_work_budget", "bytes full", u8(15) + u8(8) + b"".join(
    [work_step(0, 1, 0, 20), work_step(0, 2, 1, 30)] * 4 + [work_step(4, 0, 0, 0), work_step(7, 0, 0, 2)] * 5))
# The waiting line at a bound of 4: a stranger asking folder after folder past it, a neighbour at his
# address and a peer at another reading, then room for the others and for all.
seed("fuzz_work_budget", "waiting line past its bound", u8(0x80 | 3) + b"".join(
    [work_step(0, 1, 0, what) for what in range(4)] + [work_step(0, 1, 0, 0), work_step(1, 1, 1, 2)] +
    [work_step(4, 1, 0, 0), work_step(4, 1, 1, 0), work_step(5, 2, 0, 0), work_step(0, 2, 0, 1)] +
    [work_step(6, 0, 0, 2), work_step(4, 1, 0, 0), work_step(7, 0, 0, 0)]))


def pool_step(operation, which=0, byte=0, word=0, stride=1):
    return u8(operation | (which << 3) | ((stride - 1) << 5)) + u8(byte) + struct.pack("<H", word)
seed("fuzz_index_block_pool", "long lists split and thinned",
     pool_step(1, 0, 255, 0, 2) + pool_step(1, 1, 80, 7, 1) + pool_step(0, 0, 0, 3) + pool_step(0, 0, 0, 5001) +
     pool_step(3, 0, 200, 0, 4) + pool_step(5, 0, 3, 5000) + pool_step(1, 2, 10, 100, 8) +
     pool_step(2, 1, 0, 20) + pool_step(6, 0, 0, 0) + pool_step(4, 1) + pool_step(1, 1, 4, 9, 3))
seed("fuzz_index_block_pool", "blocks of every size",
     b"".join(pool_step(5, 0, size_class % 7, 37 * size_class + 1) for size_class in range(40)) +
     b"".join(pool_step(6, 0, 0, 5 * step) for step in range(20)) + pool_step(5, 0, 255, 1024) +
     pool_step(0, 3, 1, 2) + pool_step(5, 0, 0, 64))
seed("fuzz_index_block_pool", "lists outgrow their slabs and the pool moves",
     pool_step(1, 0, 100, 0, 4) + pool_step(1, 1, 100, 1, 4) + pool_step(1, 2, 100, 2, 4) + pool_step(7) +
     pool_step(4, 1) + pool_step(1, 3, 60, 3, 4) + pool_step(5, 0, 2, 9000) + pool_step(7) +
     pool_step(3, 0, 50, 0, 4) + pool_step(1, 1, 20, 5, 2) + pool_step(6, 0, 0, 0) + pool_step(0, 2, 0, 7))
seed("fuzz_index_block_pool", "the pool taken over by a renewed index",
     pool_step(1, 0, 100, 0, 3) + pool_step(5, 0, 2, 700) + pool_step(7) + pool_step(2, 0, 0, 3) +
     pool_step(1, 1, 20, 5, 1) + pool_step(6, 0, 0, 0) + pool_step(7) + pool_step(4, 0) + pool_step(5, 0, 0, 90))

# The memory given back after a crowd: connection counts as the client checks them, each with the
# KiB the connections ended since the check before held.
def counts(*values, ended=None):
    ended = ended or [0] * len(values)
    return b"".join(struct.pack("<HH", value, kib) for value, kib in zip(values, ended))
seed("fuzz_crowd_memory_return", "a crowd comes and goes twice",
     counts(5, 60, 400, 380, 120, 90, 85, 80, 80, 80, 300, 250, 30, 20, 20, 20, 20))
seed("fuzz_crowd_memory_return", "falls just short of gone", counts(0, 400, 101, 301, 100, 100, 100, 99, 99))
# A few connections end holding a crowd's bytes in all: 4 MiB less a KiB, then exactly 4 MiB.
seed("fuzz_crowd_memory_return", "a few connections end with a crowds bytes",
     counts(64, 64, 32, 0, 0, 0, 0, 0, 0, ended=[0, 0, 11263, 11265, 0, 0, 0, 4095, 1]))


# Questions about claimed names: steps of an operation, an address and name, and a size.
def question_step(operation, who, size):
    return u8(operation) + u8(who) + u8(size // 512) + u8(min(size % 512, 255))
seed("fuzz_claimed_name_check", "a crowd and a newcomer", b"".join(
    question_step(slot % 4, slot % 3 * 8, 20) for slot in range(40)) + question_step(0, 5, 8) +
    question_step(6, 0, 500) + question_step(4, 0, 0) + question_step(5, 8, 0) + question_step(0, 7, 8))
seed("fuzz_claimed_name_check", "long names fill the bytes", b"".join(
    question_step(7, slot % 8, 120000) for slot in range(80)) + question_step(0, 1, 8) + question_step(5, 0, 0))
# Asked again: 0x80 | the name's high bits for one user from 10.0.0.<address>, a few milliseconds
# later; 0xc0 | the milliseconds between them for 4 * (count + 1) users from a /24's first addresses.
def asked_again_step(name, address, later_ms):
    return u8(0x80 | (name >> 8)) + u8(address) + u8(name & 0xff) + u8(later_ms)
def asked_again_burst(apart_ms, count, addresses, network, names):
    return u8(0xc0 | apart_ms) + u8(count // 4 - 1) + u8((network << 5) | (addresses - 1)) + u8(names)
# An input asks again 1,088 times at most (the bound of 1,024 and 64 past it).
seed("fuzz_claimed_name_check", "asked again past the bound",
     asked_again_burst(1, 992, 1, 0, 1) + asked_again_burst(1, 32, 4, 1, 2) +
     b"".join(asked_again_step(name, 7, 1) for name in range(8)) + asked_again_step(3, 7, 1) +
     asked_again_burst(0, 16, 16, 2, 3) + question_step(6, 0, 60000) + asked_again_step(3, 7, 0) +
     asked_again_burst(2, 16, 2, 3, 4))
# 944 users over eight addresses of a network, 58 ms apart, then 144 more over the same eight, 43 ms
# apart: the first 80 reach the bound with the eight holding as many, and from a minute after the
# first the oldest are forgotten while the others ask; of addresses holding as many, the one whose
# oldest is oldest gives way (a model that took the one whose newest came last fails here).
seed("fuzz_claimed_name_check", "equal addresses oldest gives way",
     asked_again_burst(58, 944, 8, 0, 0xff) + asked_again_burst(43, 144, 8, 0, 7))

# The turn's budget: steps of an operation (0 wait, 1 forget, 2 take, 3 spend; +4 a message, +8 a new
# turn first, +16 handshake bytes) and a reader or an amount.
def turn_step(operation, argument):
    return u8(operation) + u8(argument)
seed("fuzz_turn_budget", "line", b"".join(turn_step(0, r) for r in (1, 2, 3, 1)) + turn_step(2, 0) +
     turn_step(0, 1) + turn_step(1, 2) + b"".join(turn_step(2, 0) for _ in range(4)))
seed("fuzz_turn_budget", "a friend beside a crowd of two addresses",
     b"".join(turn_step(0, r | ((1 + r % 2) << 4)) for r in range(1, 12)) + turn_step(0, 12 | (3 << 4)) +
     b"".join(turn_step(2, 0) for _ in range(4)) + turn_step(1, 5) + turn_step(0, 3 | (1 << 4)) +
     b"".join(turn_step(2, 0) for _ in range(10)))
seed("fuzz_turn_budget", "spending", b"".join(turn_step(3 | (4 if i % 3 == 0 else 0) | (16 if i % 2 else 0), 200)
                                              for i in range(12)) + turn_step(3 | 8, 5) + turn_step(3 | 4, 0))

# Sliced loops: steps of an operation (0 start, 1 turn, 2 delete an owner, 3 two turns; 4: the second
# owner) and an argument (a loop's steps, its slice above).
def loop_step(operation, argument):
    return u8(operation) + u8(argument)
seed("fuzz_sliced_loop", "side by side", loop_step(0, 10 | (1 << 6)) + loop_step(4, 40 | (3 << 6)) +
     loop_step(1, 0) + loop_step(0, 2) + loop_step(3, 0))
seed("fuzz_sliced_loop", "owner goes", loop_step(0, 30) + loop_step(4, 30) + loop_step(1, 0) + loop_step(2, 0) +
     loop_step(3, 0))
# Sorts of a tree by name: the rows sorted at once, then steps of an operation (0 a row at the top, 1 a
# row under a row, 2 rename, 3 remove, 4 sort, 8 with it descending, 5 a turn, 6 select, 7 open and
# make current) and an argument (the row; the name).
def tree_step(operation, argument=0):
    return u8(operation) + u8(argument)
seed("fuzz_name_tree_sort", "folders with tracks, sorted both ways",
     u8(2) + b"".join(tree_step(0, n * 5) for n in range(4)) + b"".join(tree_step(1, n * 7) for n in range(8)) +
     tree_step(7, 1) + tree_step(6, 3) + tree_step(4) + tree_step(5) + tree_step(4 | 8) + tree_step(5))
seed("fuzz_name_tree_sort", "rows changed while the worker orders",
     u8(1) + b"".join(tree_step(0, n * 9) for n in range(6)) + tree_step(4) + tree_step(1, 2) + tree_step(1, 2) +
     tree_step(2, 3) + tree_step(5) + tree_step(3, 1) + tree_step(4 | 8) + tree_step(0, 40) + tree_step(5))
# fuzz_slice_budget: a slice of about 64 us over even units, and one of 4 ms with a few long units
# among short ones and units spent past its end.
seed("fuzz_slice_budget", "even units", struct.pack("<H", 250) + u8(64) + bytes([30]) * 300)
seed("fuzz_slice_budget", "long units among short", struct.pack("<H", 16000) + u8(8) +
     bytes([5, 200, 17, 250, 0, 90] * 100))
# Unsent bytes past their bound: two bytes of the bound in 4-byte steps, then holdings of an address, a
# name and kept in one byte, a spare byte and two bytes of unsent bytes.
def unsent_holding(address, name=0, size=0, kept=False):
    return u8(address | (name << 3) | (0x20 if kept else 0)) + u8(0) + struct.pack("<H", size)
seed("fuzz_unsent_byte_shares", "a friend beside a crowd of many connections", struct.pack("<H", 2000) +
     unsent_holding(0, 0, 6000) + b"".join(unsent_holding(1 + c % 3, c % 2, 300) for c in range(60)))
seed("fuzz_unsent_byte_shares", "two addresses equally over, one kept", struct.pack("<H", 100) +
     unsent_holding(1, 0, 300, True) + unsent_holding(1, 1, 100) + unsent_holding(2, 0, 200) +
     unsent_holding(2, 0, 200) + unsent_holding(3, 2, 50))

# Read buffer shares: the largest, the smallest and the bound in eighths of the largest, then steps of an
# operation (0 remove, 1 add, 3 take the changes; a name above) and a holder with its address on top.
def buffer_step(operation, holder, address, name=0):
    return u8(operation | (name << 2)) + u8(holder | (address << 5))
seed("fuzz_read_buffer_shares", "a friend beside a crowd that leaves", u8(200) + u8(20) + u8(40) +
     buffer_step(1, 0, 0) + b"".join(buffer_step(1, h, 1 + h % 7, h % 3) for h in range(1, 20)) + buffer_step(3, 0, 0) +
     b"".join(buffer_step(0, h, 0) for h in range(1, 20)) + buffer_step(3, 0, 0))
seed("fuzz_read_buffer_shares", "moves and smallest buffers past the bound", u8(50) + u8(49) + u8(8) +
     b"".join(buffer_step(2, h, h % 2, h % 4) for h in range(32)) + buffer_step(3, 0, 0) +
     b"".join(buffer_step(1, h, 5, 1) for h in range(0, 32, 3)) + buffer_step(3, 0, 0))

# What claims served as strangers read: the bound in one byte, then steps of a holder with its operation
# above, its address and name, and what it holds.
def claim_read_step(holder, address, name, held, remove=False):
    return u8(holder | (0 if remove else 0x10)) + u8(address | (name << 2)) + u8(held)
seed("fuzz_claim_read_shares", "a crowd past the bound beside a newcomer", u8(64) + b"".join(
    claim_read_step(h, 1 + h % 3, h % 4, 200) for h in range(12)) + claim_read_step(12, 0, 0, 3) +
     claim_read_step(3, 0, 0, 0, True) + claim_read_step(12, 0, 0, 90))
seed("fuzz_claim_read_shares", "one address of many names", u8(8) + b"".join(
    claim_read_step(h, 2, h % 4, 5 * h) for h in range(16)) + claim_read_step(15, 1, 0, 255))

# Repeated requests: steps of an operation (below 8 the connection goes, below 40 time passes, else
# a request), a connection and the request (number in the low five bits, size above).
def repeat_step(operation, connection, request):
    return u8(operation) + u8(connection) + u8(request)
seed("fuzz_repeated_requests", "asked twice", b"".join(
    repeat_step(100, 1, n) + repeat_step(100, 1, n) for n in range(20)) + repeat_step(20, 0, 255))
seed("fuzz_repeated_requests", "large answers on many connections", b"".join(
    repeat_step(100, c, 0x80 | (c % 3)) + repeat_step(100, c, 0x80 | (c % 3)) for c in range(80)) +
     repeat_step(3, 5, 0) + repeat_step(30, 0, 200) + repeat_step(100, 7, 1))
seed("fuzz_repeated_requests", "too large to wait", repeat_step(100, 2, 0xa0) * 3 + repeat_step(39, 0, 255))

# The log throttle: steps of an operation (below 32 time passes by the next byte times 8 ms), the area
# (low two bits) and level (next two bits), and the line's opening.
def log_step(operation, where, opening):
    return u8(operation) + u8(where) + u8(opening)
seed("fuzz_log_throttle", "one cause floods", b"".join(log_step(100, 0, 7) for _ in range(60)) + log_step(0, 200, 0))
seed("fuzz_log_throttle", "a crowd of openings", b"".join(log_step(100, n % 3, n) for n in range(200)) +
     log_step(0, 130, 0) + b"".join(log_step(100, 0, n % 40) for n in range(200)))

# The dial budget: steps of an operation (below 64 a dial may start, below 160 a delivery, else an
# attempt of the user's own), a user (address in the low three bits) and his number.
def dial_step(operation, who, number):
    return u8(operation) + u8(who) + u8(number)
seed("fuzz_dial_budget", "a flood and a few searchers", b"".join(dial_step(100, 1, n) for n in range(70)) +
     b"".join(dial_step(100, a, 1) for a in (2, 3, 4)) + dial_step(10, 0, 0) + dial_step(100, 1, 200))
seed("fuzz_dial_budget", "own work fills the queue", b"".join(dial_step(100, a, a) for a in range(6)) +
     b"".join(dial_step(160 + n % 3, n % 8 + 8 * (n // 200), n % 256) for n in range(260)) +
     dial_step(161, 1, 1) + dial_step(5, 3, 3))

# The waiting line of queue requests: a count bound and a bytes scale, then steps of an operation
# (0-5 add, 6-7 take), an address and name, and a file name's length.
def line_step(operation, address, name, length):
    return u8(operation) + u8(address | (name << 3)) + u8(length)
seed("fuzz_waiting_queue_requests", "a flooder and a friend", u8(16) + u8(0) + b"".join(
    line_step(0, 1, n % 4, 2) for n in range(40)) + line_step(0, 5, 0, 1) + b"".join(
    line_step(6, 0, 0, 0) for _ in range(8)))
seed("fuzz_waiting_queue_requests", "long names fill the bytes", u8(63) + u8(40) + b"".join(
    line_step(n % 6, n % 3, n % 2, 250) for n in range(30)) + line_step(0, 7, 0, 1) + b"".join(
    line_step(7, 0, 0, 0) for _ in range(10)))

# A file connection: the token (and what follows) as the downloader reads it, or the resume offset.
# File connections: side (0 downloader, 1 uploader alone, 2 uploader through the queue), arrival
# size, free space at the first look and at the later ones (255 plenty, 0 unknown, 1 too little).
def pattern(size):
    return bytes((i * 13) & 0xff for i in range(size))
seed("fuzz_file_connection", "token", u8(0) + u8(3) + u8(255) + u8(255) + u32(1) + bytes(16))
seed("fuzz_file_connection", "token in pieces", u8(0) + u8(0) + u8(255) + u8(255) + u32(77))
seed("fuzz_file_connection", "empty download", u8(0) + u8(15) + u8(255) + u8(255) + u32(1))
seed("fuzz_file_connection", "whole download", u8(0) + u8(15) + u8(255) + u8(255) + u32(2) + pattern(100))
seed("fuzz_file_connection", "download cut short", u8(0) + u8(7) + u8(255) + u8(255) + u32(2) + pattern(60))
seed("fuzz_file_connection", "download and more", u8(0) + u8(15) + u8(0) + u8(0) + u32(2) + pattern(140))
seed("fuzz_file_connection", "resumed download", u8(0) + u8(15) + u8(255) + u8(255) + u32(3) + pattern(15000))
seed("fuzz_file_connection", "no room at first", u8(0) + u8(15) + u8(1) + u8(255) + u32(3) + pattern(64))
seed("fuzz_file_connection", "room runs out", u8(0) + u8(15) + u8(255) + u8(1) + u32(3) + pattern(64))
seed("fuzz_file_connection", "overlong partial", u8(0) + u8(15) + u8(255) + u8(255) + u32(4) + pattern(10000))
for side, name in [(1, "alone"), (2, "through the queue")]:
    seed("fuzz_file_connection", "offset zero " + name, u8(side) + u8(0) + u8(255) + u8(255) + i64(0))
    seed("fuzz_file_connection", "offset inside " + name, u8(side) + u8(0) + u8(255) + u8(255) + i64(1500) + b"extra")
    seed("fuzz_file_connection", "offset at the end " + name, u8(side) + u8(0) + u8(255) + u8(255) + i64(3000))
    seed("fuzz_file_connection", "offset beyond " + name, u8(side) + u8(0) + u8(255) + u8(255) + i64(5000))

# UPnP replies: device count - 1, per device a description address and a search target (a length
# byte each), our reported address, then the gateway's root description.
def t8(text):
    data = text.encode("latin-1")
    return u8(len(data)) + data
def root_description(control):
    return ("<?xml version=\"1.0\"?>\r\n<root xmlns=\"urn:schemas-upnp-org:device-1-0\">"
            "<URLBase>http://192.168.1.1:5000/</URLBase><device>"
            "<deviceType>urn:schemas-upnp-org:device:InternetGatewayDevice:1</deviceType><deviceList><device>"
            "<deviceType>urn:schemas-upnp-org:device:WANDevice:1</deviceType><serviceList><service>"
            "<serviceType>urn:schemas-upnp-org:service:WANCommonInterfaceConfig:1</serviceType>"
            "<controlURL>/ctl/CmnIfCfg</controlURL></service></serviceList><deviceList><device>"
            "<deviceType>urn:schemas-upnp-org:device:WANConnectionDevice:1</deviceType><serviceList><service>"
            "<serviceType>urn:schemas-upnp-org:service:WANIPConnection:1</serviceType>"
            "<controlURL>" + control + "</controlURL><SCPDURL>/WANIPCn.xml</SCPDURL></service></serviceList>"
            "</device></deviceList></device></deviceList></device></root>\r\n").encode("latin-1")
gateway = t8("http://192.168.1.1:5000/rootDesc.xml") + t8("urn:schemas-upnp-org:device:InternetGatewayDevice:1")
printer = t8("http://192.168.1.9:80/desc.xml") + t8("urn:schemas-upnp-org:device:Printer:1")
seed("fuzz_upnp_replies", "one gateway", u8(0) + gateway + t8("") + root_description("/ctl/IPConn"))
seed("fuzz_upnp_replies", "printer first", u8(1) + printer + gateway + t8("0.0.0.0") + root_description("/ctl/IPConn"))
seed("fuzz_upnp_replies", "no gateway", u8(1) + printer + printer + t8("192.168.1.20") + root_description("/c"))
seed("fuzz_upnp_replies", "absolute control", u8(0) + gateway + t8("") +
     root_description("http://192.168.10.1:80/ctl"))
seed("fuzz_upnp_replies", "relative base", u8(0) + t8("rootDesc.xml") + t8("InternetGatewayDevice") + t8("") +
     root_description("ctl"))

# ---- The folder merge's choices: any bytes are choices, so seeds of plain pseudo-random bytes ------
def choice_bytes(state, count):
    out = bytearray()
    for _ in range(count):
        state = (state * 1103515245 + 12345) & 0x7FFFFFFF
        out.append((state >> 16) & 0xFF)
    return bytes(out)


for number, length in [(1, 300), (2, 800), (3, 1500), (4, 3000)]:
    seed("fuzz_folder_merge", "choices %d" % number, choice_bytes(number, length))

# ---- The distributed network -------------------------------------------------------------------
embedded_search = u8(3) + u32(49) + s("searcher") + u32(12) + s("blue harbour")
dnet_frames = frame(u8(4) + i32(2)) + frame(u8(5) + s("leader")) + frame(embedded_search) + frame(u8(7) + u32(1))
# Mode 0: frames relayed by the server; 1: from a parent candidate; 2: from a child.
for mode, name in [(0, "from server"), (1, "from candidate"), (2, "from child")]:
    seed("fuzz_dnet_frame", name, u8(mode) + u8(0) + dnet_frames)
seed("fuzz_dnet_frame", "search from child", u8(2) + u8(0) + frame(u8(3) + u32(49) + s("x") + u32(1) + s("music")))

# Searches: mode 0 from the server, 1 a parent's embedded request (user, token, text), 2 parser.
seed("fuzz_searches", "server", u8(0) + b"blue harbour -live")
seed("fuzz_searches", "parent", u8(1) + s("searcher") + u32(12) + s("\"night train\" blue"))
seed("fuzz_searches", "parser", u8(2) + b"live *all song -two")
# 3 asks for the share list, 4 for a folder's contents (the rest names it); 0x80 makes them on the worker.
seed("fuzz_searches", "share list", u8(3))
seed("fuzz_searches", "share list on the worker", u8(131))
seed("fuzz_searches", "folder contents", u8(4) + "\\tmp\\quillfen-fuzz-shares\\Music\\Rock".encode())
seed("fuzz_searches", "folder contents on the worker", u8(132) + b"/tmp/quillfen-fuzz-shares/Music/Jazz")
seed("fuzz_searches", "server, matching", u8(0) + b"song -two")
seed("fuzz_searches", "server on the worker", u8(128) + b"song")

# ---- Server messages ---------------------------------------------------------------------------
stats = u32(1200) + i64(25) + u32(300) + u32(12)
server = {
    1: [u8(1) + s("Welcome") + u32(0x0100007f) + s("hint") + u8(0), u8(0) + s("INVALIDPASS")],
    3: [s("bob") + u32(0x0100007f) + u32(2234) + u32(0) + u32(0)],
    5: [s("bob") + u8(1) + u32(2) + stats + s("NL"), s("ghost") + u8(0)],
    7: [s("bob") + u32(2) + u8(0)],
    13: [s("lobby") + s("bob") + s("hello room")],
    14: [s("lobby") + u32(2) + s("bob") + s("carol") + u32(2) + u32(2) + u32(1) + u32(2) + stats + stats +
         u32(2) + u32(0) + u32(1) + u32(2) + s("NL") + s("DE")],
    15: [s("lobby")],
    16: [s("lobby") + s("dave") + u32(2) + stats + u32(0) + s("FR")],
    17: [s("lobby") + s("dave")],
    18: [s("bob") + s("P") + u32(0x0100007f) + u32(2234) + u32(77) + u8(0) + u32(0) + u32(0)],
    22: [u32(1) + u32(1700000000) + s("bob") + s("hi there") + u8(0)],
    26: [s("bob") + u32(12) + s("blue harbour")],
    36: [s("bob") + stats],
    64: [u32(2) + s("lobby") + s("music") + u32(2) + u32(10) + u32(3)],
    66: [s("Server message")],
    69: [u32(2) + s("bob") + s("carol")],
    83: [u32(3)],
    84: [u32(2)],
    92: [u32(86400)],
    93: [u8(3) + u32(49) + s("searcher") + u32(12) + s("blue")],
    102: [u32(1) + s("parent") + u32(0x0100007f) + u32(2234)],
    104: [u32(720)],
    113: [s("lobby") + u32(1) + s("ticker") + s("now playing")],
    114: [s("lobby") + s("ticker") + s("tune")],
    128: [],
    130: [],
    133: [u32(1) + s("private")],
    134: [s("private") + s("bob")],
    135: [s("private") + s("bob")],
    139: [s("private")],
    140: [s("private")],
    141: [u8(1)],
    143: [s("private") + s("carol")],
    144: [s("private") + s("carol")],
    145: [s("private") + s("carol")],
    146: [s("private") + s("carol")],
    148: [s("private") + s("alice")],
    153: [s("bob") + u32(1)],
    1001: [u32(77) + s("bob")],
    2: [],
}
server_table = [1, 3, 5, 7, 13, 14, 15, 16, 17, 18, 22, 26, 36, 41, 64, 66, 69, 83, 84, 92, 93, 102, 104, 113, 114,
                128, 130, 133, 134, 135, 139, 140, 141, 143, 144, 145, 146, 148, 153, 1001, 2]
for code in server_table:
    for number, payload in enumerate(server.get(code) or [b""]):
        # Logged in, the code from the table.
        seed("fuzz_server_message", "%d-%d" % (code, number), u8(1) + u8(server_table.index(code)) + payload)
seed("fuzz_server_message", "login while connecting", u8(0) + u8(0) + server[1][0])
seed("fuzz_server_message", "code given in full", u8(3) + u8(0) + i32(13) + server[13][0])

server_stream = b"".join(code_frame(code, payloads[0]) for code, payloads in server.items() if payloads and code != 1)
seed("fuzz_server_stream", "logged in", u8(1) + u8(63) + server_stream)
seed("fuzz_server_stream", "login then chat", u8(0) + u8(5) + code_frame(1, server[1][0]) + code_frame(13, server[13][0]))


# A download's worker on a real socket: how the stream ends (0 the peer closes, 1 it resets, 2 the
# user stops, 3 it falls silent) and where the bytes go (0 a file, 1 a full disk, 2 a read-only
# file), 64-byte units buffered before the worker runs, 64-byte units per arrival less one, the
# total (0 all, 1 half, 2 more, 3 none) with the free space above it, how often the body repeats.
def download(end, where, buffered, arrival, total, repeats, body):
    return u8(end) + u8(where) + u8(buffered) + u8(arrival) + u8(total) + u8(repeats) + body


for end, name in [(0, "closes"), (1, "resets"), (2, "is stopped"), (3, "falls silent")]:
    seed("fuzz_download_socket", "all then " + name, download(end, 0, 4, 15, 0, 3, pattern(5000)))
    seed("fuzz_download_socket", "short then " + name, download(end, 0, 0, 63, 2, 1, pattern(9000)))
seed("fuzz_download_socket", "more than expected", download(0, 0, 100, 0, 1, 7, pattern(3000)))
seed("fuzz_download_socket", "nothing expected", download(0, 0, 0, 0, 3, 0, pattern(100)))
seed("fuzz_download_socket", "full disk", download(0, 1, 2, 3, 0, 0, pattern(20000)))
seed("fuzz_download_socket", "full disk small", download(0, 1, 0, 3, 0, 0, pattern(2000)))
seed("fuzz_download_socket", "read-only file", download(0, 2, 2, 3, 0, 0, pattern(9000)))
seed("fuzz_download_socket", "no room", download(0, 0, 0, 3, 3 << 2, 3, pattern(5000)))
seed("fuzz_download_socket", "free space unknown", download(0, 0, 0, 3, 1 << 2, 3, pattern(5000)))

# A router on the loopback: our reported address (0 usable, 1 loopback), the order count less one,
# the orders (0 map, 1 remove, 2 remove all; 4 added for the second port), then the answers: 5 the
# root description, 0 success with our address as the holder, 8 with another's, 16 with none,
# 1 and a choice an error (0 718, 1 725, 2 714, 3 402), 2 a 404, 3 and a length bytes of its own,
# 4 nothing.
DESCRIPTION, MAPPED, OTHERS, NOBODYS, ERROR, MISSING, OWN_BYTES, NOTHING = 5, 0, 8, 16, 1, 2, 3, 4
CONFLICT, PERMANENT_ONLY, NO_SUCH_ENTRY, INVALID_ARGS = 0, 1, 2, 3


def router(reported, orders, answers):
    return u8(reported) + u8(len(orders) - 1) + bytes(orders) + bytes(answers)


seed("fuzz_upnp_gateway", "mapped", router(0, [0], [DESCRIPTION, MAPPED]))
seed("fuzz_upnp_gateway", "held by us and mapped again",
     router(0, [0], [DESCRIPTION, ERROR, CONFLICT, MAPPED, MAPPED, MAPPED]))
seed("fuzz_upnp_gateway", "held by us and held again",
     router(0, [0], [DESCRIPTION, ERROR, CONFLICT, MAPPED, ERROR, NO_SUCH_ENTRY, ERROR, CONFLICT]))
seed("fuzz_upnp_gateway", "held by another", router(0, [0], [DESCRIPTION, ERROR, CONFLICT, OTHERS]))
seed("fuzz_upnp_gateway", "holder unreadable", router(0, [0], [DESCRIPTION, ERROR, CONFLICT, ERROR, NO_SUCH_ENTRY]))
seed("fuzz_upnp_gateway", "holder empty", router(0, [0], [DESCRIPTION, ERROR, CONFLICT, NOBODYS]))
seed("fuzz_upnp_gateway", "permanent leases only", router(0, [0], [DESCRIPTION, ERROR, PERMANENT_ONLY, MAPPED]))
seed("fuzz_upnp_gateway", "refused", router(0, [0], [DESCRIPTION, ERROR, INVALID_ARGS]))
seed("fuzz_upnp_gateway", "two mapped then all removed",
     router(0, [0, 4, 2], [DESCRIPTION, MAPPED, MAPPED, MAPPED, ERROR, NO_SUCH_ENTRY]))
seed("fuzz_upnp_gateway", "removal refused", router(0, [0, 1], [DESCRIPTION, MAPPED, ERROR, INVALID_ARGS]))
seed("fuzz_upnp_gateway", "loopback reported", router(1, [0], [DESCRIPTION, ERROR, CONFLICT, MAPPED, MAPPED, MAPPED]))
seed("fuzz_upnp_gateway", "no description", router(0, [0, 1], [MISSING]))
seed("fuzz_upnp_gateway", "description refused", router(0, [0], [DESCRIPTION | 8]))
seed("fuzz_upnp_gateway", "answers of its own",
     router(0, [0], [DESCRIPTION, OWN_BYTES, 10]) + b"HTTP/1.1 200 OK\r\nContent-Length: 9999\r\n\r\n<s:Envelope>")
seed("fuzz_upnp_gateway", "no answer", router(0, [0, 1], [DESCRIPTION, NOTHING, NOTHING]))

# The update check's reply: the form (0 exact length, 1 none, 2 cut short, 3 bytes of its own,
# 4 nothing) with the status's index times 8 (0 200, 1 404, 2 500), the body's repeat count less
# one, then the body. The host is the loopback's.
offer = b"20260101\nhttp://127.0.0.1/download\nquillfen-2026.1\nFaster searches.\nFewer stalls.\n"
seed("fuzz_update_reply", "offer", u8(0) + u8(0) + offer)
seed("fuzz_update_reply", "offer without length", u8(1) + u8(0) + offer)
seed("fuzz_update_reply", "offer cut short", u8(2) + u8(0) + offer)
seed("fuzz_update_reply", "not found", u8(1 << 3) + u8(0) + offer)
seed("fuzz_update_reply", "too large", u8(0) + u8(40) + offer + b"notes " * 300)
seed("fuzz_update_reply", "too large without length", u8(1) + u8(40) + offer + b"notes " * 300)
seed("fuzz_update_reply", "own bytes", u8(3) + u8(0) + b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\n2026")
seed("fuzz_update_reply", "no answer", u8(4) + u8(0))
seed("fuzz_update_reply", "older build", u8(0) + u8(0) + b"20130114\nhttp://127.0.0.1/download\nquillfen\n")

# fuzz_background_save: every byte a choice (turn kind, change kind, item, slice size), so seeds are
# just bytes of several lengths, from a fixed generator: the longer ones run the most turns.
_bytes_source = __import__("random").Random(69)
for _length in (64, 256, 512, 1024, 1536, 2048):
    seed("fuzz_background_save", "random %d" % _length, bytes(_bytes_source.randrange(256) for _ in range(_length)))

# A value index changed step by step: an operation and a 16-bit item.
def index_step(operation, number=0):
    return struct.pack("<BH", operation, number)
def index_run(first, count):
    return b"".join(index_step(3 | (63 << 2), first + 1008 * run) for run in range(count))
seed("fuzz_value_index", "grown past its prepared tables",
     index_run(0, 8) + index_step(2, 5) + index_step(1, 7) + index_step(0, 7) + index_step(2, 7) +
     index_run(9000, 4))
seed("fuzz_value_index", "erased behind, reserved ahead",
     index_run(0, 7) + b"".join(index_step(1, 3 * step) for step in range(400)) +
     index_step(3, 15000) + index_run(7100, 3) + index_step(1, 7101) + index_step(2, 7101))
seed("fuzz_value_index", "small and cleared", index_step(0, 1) + index_step(0, 2) + index_step(1, 1) +
     index_step(1, 2) + index_step(3, 40) + index_step(0, 3) + index_step(2, 3))

# The ids a save gives: an operation and a 24-bit item number.
def ids_step(operation, number):
    return struct.pack("<B", operation) + struct.pack("<I", number)[:3]
seed("fuzz_saved_item_ids", "neighbours, then past the blocks",
     b"".join(ids_step(0, 4 * item) for item in range(64)) + b"".join(ids_step(3, 4 * item) for item in range(64)) +
     ids_step(0, 1 << 22) + ids_step(1, (1 << 22) + 1) + ids_step(1, 8))
seed("fuzz_saved_item_ids", "blocks handed out between",
     ids_step(0, 3) + ids_step(2, 0xFFFF) + ids_step(0, 70000) + ids_step(2, 4096) + ids_step(0, 80000) +
     ids_step(1, 3) + ids_step(3, 70001) + ids_step(1, 80000) + ids_step(0, 0xFFFFFF) + ids_step(1, 0xFFFFFE))


def main():
    check = sys.argv[1:] == ["--check"]
    total = 0
    differing = []
    for target, entries in sorted(SEEDS.items()):
        folder = os.path.join(HERE, target)
        if not check:
            os.makedirs(folder, exist_ok=True)
        for name, data in entries:
            file_name = "".join(c if c.isalnum() or c in "-_" else "-" for c in name)
            path = os.path.join(folder, file_name)
            try:
                with open(path, "rb") as committed:
                    same = committed.read() == data
            except OSError:
                same = False
            if check:
                if not same:
                    differing.append(os.path.join(target, file_name))
            elif not same:
                with open(path, "wb") as out:
                    out.write(data)
            total += len(data)
    if check:
        for path in differing:
            print("differs from what make-seeds.py writes: " + path)
        return 1 if differing else 0
    print("%d targets, %d bytes" % (len(SEEDS), total))
    return 0


if __name__ == "__main__":
    sys.exit(main())
