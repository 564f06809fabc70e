#!/usr/bin/env python3
"""Writes the fuzzers' seed corpus: fuzz/corpus/package_checks/ (small
packages, sound and damaged, each behind the read sizes the harness serves it
in) and fuzz/corpus/names/ (argument lists, NUL-separated). The bytes depend
on nothing but this script and zlib, so running it again gives the same
files. Run it from anywhere; it replaces the seeds it makes."""

import pathlib
import struct
import zlib

HERE = pathlib.Path(__file__).resolve().parent


def adler(data):
    return zlib.adler32(data) & 0xFFFFFFFF


def sound_bank(fsb):
    return struct.pack("<I", len(fsb)) + fsb


def events(fev, bank_checksum, constant=1, length=None, body_checksum=None):
    body = struct.pack("<iI", constant, bank_checksum) + fev
    length = len(body) if length is None else length
    checksum = adler(body) if body_checksum is None else body_checksum
    return struct.pack("<Ii", checksum, length) + body


def deflate(data, level=6, wbits=15):
    z = zlib.compressobj(level, zlib.DEFLATED, wbits)
    return z.compress(data) + z.flush()


def reads(*sizes, made=False, flushed=False, sync_flushed=False):
    """The harness's prefix: how many read sizes follow (and whether the
    rest is made into a file, repeated and flushed so that parts are taken
    over, with sync flushes instead of full ones), then each size - 1."""
    flags = (0x10 if made else 0) | (0x20 if flushed else 0) | (0x40 if sync_flushed else 0)
    return bytes([len(sizes) | flags] + [s - 1 for s in sizes])


def recipe(inflated, level=6, wbits=15, fix_length=True, fix_checksum=True, damage=0,
           position=0, strategy=0):
    """The rest of an input that the harness deflates itself: the fixes for
    each kind, then a damage at `position` (1 cut, 2 flip a bit, 3 append)."""
    shape = level | (wbits - 9) << 4
    changes = int(fix_length) | int(fix_checksum) << 1 | damage << 2 | strategy << 4
    return bytes([shape, changes]) + struct.pack("<H", position) + inflated


def write(folder, name, data):
    folder.mkdir(parents=True, exist_ok=True)
    (folder / name).write_bytes(data)


def package_seeds():
    fsb = b"FSB bank " * 12 + bytes(range(40))
    fev = b"events " * 6 + bytes(range(200, 230))
    bank = sound_bank(fsb)
    ev = events(fev, adler(fsb))
    bsb = deflate(bank)
    seeds = {
        "sound_bank": reads() + bsb,
        "sound_bank_byte_reads": reads(1) + bsb,
        "sound_bank_stored": reads(7, 3) + deflate(bank, level=0),
        "sound_bank_small_window": reads(2, 5, 11) + deflate(bank, level=9, wbits=9),
        "sound_bank_empty": reads(3) + deflate(sound_bank(b"")),
        "events": reads() + deflate(ev),
        "events_odd_reads": reads(5, 1, 64) + deflate(ev),
        "events_empty": reads(2) + deflate(events(b"", 1)),
        "damaged_empty": reads(),
        "damaged_gzip": reads() + b"\x1f\x8b\x08\x00" + deflate(bank)[2:],
        "damaged_raw_deflate": reads() + deflate(bank, wbits=-15),
        "damaged_cut_short": reads(4) + bsb[:-7],
        "damaged_trailer": reads() + bsb[:-1] + bytes([bsb[-1] ^ 1]),
        "damaged_bytes_after": reads(9) + bsb + b"\x00",
        "damaged_two_streams": reads() + bsb + deflate(b"x"),
        # A stored block of the length field, then one whose length and its
        # complement disagree.
        "damaged_deflate_data": reads()
        + b"\x78\x01\x00\x04\x00\xfb\xff"
        + struct.pack("<I", 10)
        + b"\x01\x05\x00\x00\x00",
        "damaged_block_type": reads(2) + b"\x78\x9c\x07\x00",
        "damaged_longer_than_length": reads() + deflate(struct.pack("<I", 3) + fsb),
        "damaged_shorter_than_length": reads() + deflate(struct.pack("<I", 999) + fsb),
        "damaged_negative_length": reads() + deflate(struct.pack("<i", -5) + fsb),
        "damaged_no_header": reads() + deflate(b"\x01\x02"),
        "damaged_constant": reads() + deflate(events(fev, 7, constant=2)),
        "damaged_body_checksum": reads() + deflate(events(fev, 7, body_checksum=0x1234)),
        "damaged_event_length": reads() + deflate(events(fev, 7, length=4)),
        # Made by the harness: sound streams whose layout the fuzzer changes.
        "made_sound_bank": reads(made=True) + recipe(bank),
        "made_events": reads(6, made=True) + recipe(ev, level=1, wbits=10),
        "made_events_huffman": reads(made=True) + recipe(ev, strategy=2),
        "made_events_constant": reads(made=True) + recipe(events(fev, 9, constant=0)),
        "made_cut_in_trailer": reads(made=True)
        + recipe(bank, damage=1, position=len(deflate(bank)) - 2),
        "made_bit_flipped": reads(2, made=True) + recipe(ev, damage=2, position=0x6005),
        "made_byte_after": reads(made=True) + recipe(bank, level=0, damage=3, position=0x42),
        # Made large and flushed, so that later parts start and are taken
        # over: intact, and with damage in a later part's stretch.
        "made_in_parts": reads(made=True, flushed=True) + recipe(bank),
        "made_in_parts_events": reads(3, made=True, flushed=True) + recipe(ev, level=1),
        "made_in_parts_reaching_back": reads(made=True, flushed=True, sync_flushed=True)
        + recipe(bank, level=9),
        "made_in_parts_cut": reads(made=True, flushed=True) + recipe(bank, damage=1, position=900),
        "made_in_parts_bit_flipped": reads(made=True, flushed=True)
        + recipe(bank, damage=2, position=0x2300),
    }
    folder = HERE / "corpus" / "package_checks"
    for name, data in seeds.items():
        write(folder, name, data)


def name_seeds():
    seeds = {
        "pack_argument": ["music.fsb"],
        "pack_windows_path": ["C:\\banks\\v1.2\\MUSIC.FeV"],
        "pack_drive_only": ["C:a.fsb"],
        "pack_hidden_bank": ["/srv/banks/.fsb"],
        "pack_cyrillic": ["банки/музыка.fsb"],
        "pack_long_name": ["b" * 250 + ".fsb"],
        "pack_long_wide_name": ["ж" * 126 + ".fev"],
        # Temporary names of exactly 255 bytes, and of 255 UTF-16 units.
        "pack_name_at_limit": ["b" * 237 + ".fsb"],
        "pack_wide_name_at_limit": ["ж" * 237 + ".FEV"],
        "unpack_two": ["--check", "music.bsb", "banks/music.BEV"],
        "unpack_force_after": ["x.bsb", "--force", "y.bev"],
        "unpack_options_end": ["--force", "--", "--check.bsb", "-"],
        "unpack_unknown_option": ["a.bsb", "--chek"],
        "unpack_help": ["--help", "--bogus"],
        "unpack_version": ["--version"],
        "unpack_not_a_package": ["music.fsb"],
        "unpack_no_file": ["--check"],
        "unpack_letters": ["-tq", "music.bsb", "-r", "banks"],
        "unpack_list": ["-lq", "a.bsb", "--recursive"],
        "unpack_list_check": ["--list", "-t", "a.bsb"],
        "unpack_letter_unknown": ["-fx", "a.bsb", "-V"],
        "name_spaces": ["   "],
        "name_folder": ["banks/"],
        "name_emoji": ["\U0001F3B5.bsb"],
    }
    folder = HERE / "corpus" / "names"
    for name, args in seeds.items():
        write(folder, name, b"\0".join(a.encode("utf-8") for a in args))


if __name__ == "__main__":
    package_seeds()
    name_seeds()
