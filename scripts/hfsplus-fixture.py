#!/usr/bin/env python3
"""Builds the HFS+ fixture images: xorriso writes a real HFS+ volume (with an Apple
partition map) from a small tree; this script then edits the volume the way the file
system leaves it after some changes, and writes the manifest entry.

    hfsplus-fixture.py build BLOCK_SIZE IMAGE ENTRY_JSON

Edits, in this order:
  - the volume grows by a few blocks at its end (the alternate header moves there), so that
    the edits have room;
  - the extents-overflow file moves into new blocks and gets a leaf node;
  - the catalog's second half moves into new blocks, so its fork has two extents;
  - frag.bin is cut into 12 pieces stored in reverse order: eight extents in its catalog
    record, four in an extents-overflow record; an overflow record for its resource fork
    at the same first block sits beside it (it must not join the data);
  - hello.txt gets a one-block resource fork;
  - files and a folder are deleted as the file system deletes them: the file and thread
    records leave their leaf node (the records after them move down, the node's tail is
    not written, the record count and the header's leaf-record count drop), the file's
    blocks are cleared in the allocation bitmap (their bytes stay); a leaf node that
    empties is unlinked from the leaf chain, its index record dropped and its map bit
    cleared, its bytes untouched (it keeps listing its last record).
A deleted file is marked "recoverable" when its whole record (key and data) is still
somewhere in the catalog's free nodes or in the free space of a node.
"""
import hashlib, json, os, random, struct, subprocess, sys, tempfile, unicodedata

MTIME = 1600000000          # 2020-09-13 12:26:40 UTC
HFS_EPOCH = 2082844800


def be16(b, o): return struct.unpack_from(">H", b, o)[0]
def be32(b, o): return struct.unpack_from(">I", b, o)[0]
def put16(b, o, v): struct.pack_into(">H", b, o, v)
def put32(b, o, v): struct.pack_into(">I", b, o, v)


def content(seed, size):
    return random.Random(seed).randbytes(size)


def source_tree(root, bs):
    files = {
        "hello.txt": b"Hello from an HFS+ volume.\n",
        "docs/report.txt": content(1, 3000),
        "docs/sub/deep.bin": content(2, 7000),
        "docs/old.bin": content(3, 5000),
        "R\u00e9sum\u00e9.txt": b"composed on Linux, decomposed on disk\n",
        "\u03ca\u03cb.txt": b"greek\n",
        "\u0419\u0451\u0436.txt": b"cyrillic\n",
        "\ud55c\uae00.txt": b"hangul\n",
        "empty.txt": b"",
        "docs/empty2.dat": b"",
        "frag.bin": content(4, 24 * bs - 100),
        "lost.txt": content(5, 1500),
        "zz-last.txt": content(6, 800),
    }
    for i in range(40):
        files[f"gone/f{i:02d}.txt"] = content(100 + i, 100 + 37 * i)
    for path, data in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as f:
            f.write(data)
    for dirpath, dirnames, _ in os.walk(root):
        for name in dirnames:
            os.utime(os.path.join(dirpath, name), (MTIME, MTIME))
    # Every file has its own modification time.
    for i, path in enumerate(sorted(files)):
        os.utime(os.path.join(root, path), (MTIME, MTIME + 1000 * i))
    return files


class Volume:
    def __init__(self, img, start):
        self.img, self.start = img, start
        h = self.header_off = start + 1024
        self.bs = be32(img, h + 40)
        self.total = be32(img, h + 44)

    def fork(self, off):
        h = self.header_off + off
        return [struct.unpack_from(">II", self.img, h + 16 + 8 * i) for i in range(8)]

    def set_fork(self, off, extents, blocks, size):
        h = self.header_off + off
        struct.pack_into(">QII", self.img, h, size, 0, blocks)
        for i in range(8):
            e = extents[i] if i < len(extents) else (0, 0)
            struct.pack_into(">II", self.img, h + 16 + 8 * i, *e)

    def block(self, n):
        return self.start + n * self.bs

    def set_bit(self, n, used):
        a = self.fork(112)[0][0]
        at = self.block(a) + n // 8
        if used:
            self.img[at] |= 0x80 >> (n % 8)
        else:
            self.img[at] &= ~(0x80 >> (n % 8)) & 0xFF

    def grow(self, extra):
        # The alternate header sits 1024 bytes before the volume's end.
        old_end = self.start + self.total * self.bs
        self.total += extra
        new_end = self.start + self.total * self.bs
        if len(self.img) < new_end:
            self.img.extend(bytes(new_end - len(self.img)))
        assert not any(self.img[old_end:new_end]), "the volume cannot grow over data"
        put32(self.img, self.header_off + 44, self.total)
        self.img[new_end - 1024:new_end - 512] = self.img[self.header_off:self.header_off + 512]
        self.img[old_end - 1024:old_end - 512] = bytes(512)
        self.set_bit(self.total - 1, True)
        self.next_free = self.total - extra - 1   # the old alternate header's block on
        return self.next_free

    def allocate(self, count):
        first = self.next_free
        self.next_free += count
        assert self.next_free < self.total - 1
        for n in range(first, first + count):
            self.set_bit(n, True)
        return first


class Tree:
    """A B-tree file stored in one contiguous run (or its runs concatenated)."""

    def __init__(self, vol, fork_off):
        self.vol, self.fork_off = vol, fork_off
        first = vol.fork(fork_off)[0][0]
        hdr = vol.block(first) + 14
        self.node_size = be16(vol.img, hdr + 18)

    def runs(self):
        return [e for e in self.vol.fork(self.fork_off) if e[1]]

    def node(self, n):
        at = n * self.node_size
        for start, count in self.runs():
            if at < count * self.vol.bs:
                return self.vol.block(start) + at
            at -= count * self.vol.bs
        raise IndexError(n)

    def hdr(self):
        return self.node(0) + 14

    def total_nodes(self):
        return be32(self.vol.img, self.hdr() + 22)

    def offsets(self, n):
        b, ns = self.node(n), self.node_size
        count = be16(self.vol.img, b + 10)
        return [be16(self.vol.img, b + ns - 2 * (i + 1)) for i in range(count + 1)]

    def map_bit(self, n, used=None):
        img, h0 = self.vol.img, self.node(0)
        at = h0 + self.offsets(0)[2] + n // 8
        if used is None:
            return bool(img[at] & (0x80 >> (n % 8)))
        if used:
            img[at] |= 0x80 >> (n % 8)
        else:
            img[at] &= ~(0x80 >> (n % 8)) & 0xFF

    def leaves(self):
        n, seen = be32(self.vol.img, self.hdr() + 10), []
        while n and n not in seen:
            seen.append(n)
            n = be32(self.vol.img, self.node(n))
        return seen

    def records(self, n):
        offs = self.offsets(n)
        b = self.node(n)
        return [(i, bytes(self.vol.img[b + offs[i]:b + offs[i + 1]])) for i in range(len(offs) - 1)]

    def remove(self, n, i):
        img, b, ns = self.vol.img, self.node(n), self.node_size
        offs = self.offsets(n)
        count = len(offs) - 1
        if count == 1:
            self.free_node(n)
            return
        start, end, free = offs[i], offs[i + 1], offs[count]
        length = end - start
        img[b + start:b + free - length] = img[b + end:b + free]
        new = offs[:i + 1] + [o - length for o in offs[i + 2:]]
        for k, o in enumerate(new):
            put16(img, b + ns - 2 * (k + 1), o)
        put16(img, b + 10, count - 1)

    def free_node(self, n):
        img = self.vol.img
        b = self.node(n)
        nxt, prev = be32(img, b), be32(img, b + 4)
        if prev:
            put32(img, self.node(prev), nxt)
        else:
            put32(img, self.hdr() + 10, nxt)
        if nxt:
            put32(img, self.node(nxt) + 4, prev)
        else:
            put32(img, self.hdr() + 14, prev)
        for m in range(1, self.total_nodes()):
            if not self.map_bit(m) or struct.unpack_from(">b", img, self.node(m) + 8)[0] != 0:
                continue
            for k, rec in self.records(m):
                if be32(rec, len(rec) - 4) == n:
                    self.remove(m, k)
                    break
        self.map_bit(n, False)
        put32(img, self.hdr() + 26, be32(img, self.hdr() + 26) + 1)


def key_of(rec):
    klen, parent, nlen = struct.unpack_from(">HIH", rec, 0)
    return parent, rec[8:8 + 2 * nlen].decode("utf-16-be"), 2 + klen


def hfs_name(name):
    # HFS+ keeps names decomposed.
    return unicodedata.normalize("NFD", name)


class Catalog(Tree):
    def find(self, parent, name):
        for n in self.leaves():
            for i, rec in self.records(n):
                p, nm, body = key_of(rec)
                if p == parent and nm == name:
                    return n, i, rec
        raise KeyError((parent, name))

    def cnid_of(self, path):
        cnid = 2
        for part in path.split("/"):
            _, _, rec = self.find(cnid, hfs_name(part))
            cnid = be32(rec, key_of(rec)[2] + 8)
        return cnid

    def delete(self, path, deleted):
        parts = path.split("/")
        parent = self.cnid_of("/".join(parts[:-1])) if len(parts) > 1 else 2
        n, i, rec = self.find(parent, hfs_name(parts[-1]))
        body = key_of(rec)[2]
        kind, cnid = be16(rec, body), be32(rec, body + 8)
        if kind == 2:
            for k in range(8):
                start, count = struct.unpack_from(">II", rec, body + 104 + 8 * k)
                for blk in range(start, start + count):
                    self.vol.set_bit(blk, False)
        deleted[path] = rec
        self.remove(n, i)
        tn, ti, _ = self.find(cnid, "")
        self.remove(tn, ti)
        img, h = self.vol.img, self.hdr()
        put32(img, h + 6, be32(img, h + 6) - 2)
        vh = self.vol.header_off
        at = vh + (36 if kind == 1 else 32)
        put32(img, at, be32(img, at) - 1)
        return cnid

    def surviving(self, rec):
        """True when the whole record lies in a free node or in a node's free space."""
        img, ns = self.vol.img, self.node_size
        live = set(self.leaves())
        for n in range(1, self.total_nodes()):
            b = self.node(n)
            node = bytes(img[b:b + ns])
            if not self.map_bit(n) or (n not in live and node[8] == 0xFF):
                if rec in node:
                    return True
                continue
            offs = self.offsets(n)
            if rec in node[offs[-1]:ns - 2 * len(offs)]:
                return True
        return False


def build(block_size, image, entry_path):
    work = tempfile.mkdtemp()
    src = os.path.join(work, "src")
    files = source_tree(src, block_size)
    iso = os.path.join(work, "x.iso")
    # Names are read as UTF-8 whatever the caller's locale is.
    env = dict(os.environ, LC_ALL="C.UTF-8")
    subprocess.run(["xorriso", "-local_charset", "UTF-8", "-outdev", iso, "-hfsplus", "on", "-boot_image", "any",
                    f"hfsplus_block_size={block_size}", "-boot_image", "any",
                    "hfsplus_serial=0123456789ABCDEF", "-volid", "LAZHFS",
                    "-map", src, "/"], check=True, capture_output=True, env=env)
    img = bytearray(open(iso, "rb").read())
    apm_bs = be16(img, 2)
    pm = None
    for k in range(1, 16):
        e = k * apm_bs
        if img[e:e + 2] == b"PM" and img[e + 48:e + 57] == b"Apple_HFS":
            pm = e
    start = be32(img, pm + 8) * apm_bs
    vol = Volume(img, start)
    bs = vol.bs
    assert bs == block_size

    ext = Tree(vol, 192)
    cat_first = Catalog(vol, 272)
    # Room for the moved extents-overflow file and catalog half, a resource fork, spare.
    vol.grow(2 * ext.node_size // bs + 2 + be32(img, vol.header_off + 272 + 12) + 8)

    # Extents-overflow file: two nodes in new blocks, node 1 a leaf.
    ns = ext.node_size
    nblocks = max(1, 2 * ns // bs)
    old = vol.fork(192)[0]
    new_start = vol.allocate(nblocks)
    header = bytes(img[vol.block(old[0]):vol.block(old[0]) + ns])
    for blk in range(old[0], old[0] + old[1]):
        vol.set_bit(blk, False)
    vol.set_fork(192, [(new_start, nblocks)], nblocks, 2 * ns)
    img[vol.block(new_start):vol.block(new_start) + ns] = header
    img[vol.block(new_start) + ns:vol.block(new_start) + 2 * ns] = bytes(ns)
    ext = Tree(vol, 192)
    h = ext.hdr()
    put16(img, h + 0, 1)
    put32(img, h + 2, 1)
    put32(img, h + 10, 1)
    put32(img, h + 14, 1)
    put32(img, h + 22, 2)
    put32(img, h + 26, 0)
    ext.map_bit(0, True)
    ext.map_bit(1, True)

    cat = Catalog(vol, 272)
    # Catalog: the second half of its nodes moves into new blocks.
    runs = cat.runs()
    (cstart, ccount), = runs
    per_node = max(1, cat.node_size // bs)
    half = ccount // 2 - (ccount // 2) % per_node
    moved = vol.allocate(ccount - half)
    img[vol.block(moved):vol.block(moved) + (ccount - half) * bs] = \
        img[vol.block(cstart + half):vol.block(cstart + ccount)]
    img[vol.block(cstart + half):vol.block(cstart + ccount)] = bytes((ccount - half) * bs)
    for blk in range(cstart + half, cstart + ccount):
        vol.set_bit(blk, False)
    size = struct.unpack_from(">Q", img, vol.header_off + 272)[0]
    vol.set_fork(272, [(cstart, half), (moved, ccount - half)], ccount, size)
    cat = Catalog(vol, 272)

    # frag.bin: 12 two-block pieces in reverse order.
    fn, fi, frec = cat.find(2, "frag.bin")
    body = key_of(frec)[2]
    rec_at = cat.node(fn) + cat.offsets(fn)[fi] + body
    fstart, fcount = struct.unpack_from(">II", img, rec_at + 104)
    assert fcount == 24, fcount
    cnid = be32(img, rec_at + 8)
    data = bytes(img[vol.block(fstart):vol.block(fstart + 24)])
    pieces = [(fstart + 2 * (11 - k), 2) for k in range(12)]
    for k, (s, c) in enumerate(pieces):
        img[vol.block(s):vol.block(s + 2)] = data[2 * k * bs:(2 * k + 2) * bs]
    for k in range(8):
        struct.pack_into(">II", img, rec_at + 104 + 8 * k, *pieces[k])
    leaf = ext.node(1)
    records = []
    for fork_type, exts in ((0x00, pieces[8:]), (0xFF, [(fstart, 1)])):
        r = bytearray(76)
        struct.pack_into(">HBBII", r, 0, 10, fork_type, 0, cnid, 16)
        for k, e in enumerate(exts):
            struct.pack_into(">II", r, 12 + 8 * k, *e)
        records.append(bytes(r))
    struct.pack_into(">IIbBH", img, leaf, 0, 0, -1, 1, len(records))
    at = 14
    for k, r in enumerate(records):
        img[leaf + at:leaf + at + len(r)] = r
        put16(img, leaf + ns - 2 * (k + 1), at)
        at += len(r)
    put16(img, leaf + ns - 2 * (len(records) + 1), at)
    put32(img, ext.hdr() + 6, len(records))

    # hello.txt: a resource fork of one block.
    hn, hi, hrec = cat.find(2, "hello.txt")
    hat = cat.node(hn) + cat.offsets(hn)[hi] + key_of(hrec)[2]
    rblock = vol.allocate(1)
    img[vol.block(rblock):vol.block(rblock) + bs] = b"resource fork, never data " * (bs // 26) + \
        bytes(bs % 26)
    struct.pack_into(">QII", img, hat + 168, 300, 0, 1)
    struct.pack_into(">II", img, hat + 168 + 16, rblock, 1)

    free_blocks = sum(1 for n in range(vol.total)
                      if not img[vol.block(be32(img, vol.header_off + 112 + 16)) + n // 8] & (0x80 >> (n % 8)))
    put32(img, vol.header_off + 48, free_blocks)

    # Deletions.
    deleted = {}
    cat.delete("lost.txt", deleted)
    cat.delete("docs/old.bin", deleted)
    # A shell's rm -r goes in name order; half the folder goes the other way, so that
    # the removed record is often the node's last one and survives whole.
    for i in list(range(20)) + list(range(39, 19, -1)):
        cat.delete(f"gone/f{i:02d}.txt", deleted)
    cat.delete("gone", deleted)
    free_blocks = sum(1 for n in range(vol.total)
                      if not img[vol.block(be32(img, vol.header_off + 112 + 16)) + n // 8] & (0x80 >> (n % 8)))
    put32(img, vol.header_off + 48, free_blocks)
    total_bytes = vol.total * bs
    vol.img[vol.start + total_bytes - 1024:vol.start + total_bytes - 512] = \
        vol.img[vol.header_off:vol.header_off + 512]

    # Partition map: the HFS+ partition grows with the volume.
    put32(img, pm + 12, (vol.total * bs + apm_bs - 1) // apm_bs)
    put32(img, pm + 84, (vol.total * bs + apm_bs - 1) // apm_bs)
    with open(image, "wb") as f:
        f.write(img)

    entries = []
    folders = sorted({os.path.dirname(p) for p in files if os.path.dirname(p)} | {"docs/sub"})
    for folder in folders:
        entry = {"path": folder, "folder": True, "deleted": folder in deleted}
        if folder in deleted:
            entry["recoverable"] = cat.surviving(deleted[folder])
        entries.append(entry)
    for i, path in enumerate(sorted(files)):
        data = files[path]
        is_deleted = path in deleted
        entry = {"path": path, "folder": False, "size": len(data),
                 "sha256": hashlib.sha256(data).hexdigest(), "deleted": is_deleted,
                 "mtime": MTIME + 1000 * i}
        if is_deleted:
            entry["recoverable"] = cat.surviving(deleted[path])
        entries.append(entry)
    sectors = len(img) // 512
    manifest_entry = {
        "file": os.path.basename(image) + ".xz", "image": os.path.basename(image),
        "size": len(img), "sha256": hashlib.sha256(img).hexdigest(), "table": "apm",
        "sectors": sectors,
        "partitions": [{
            "startSector": start // 512, "sectorCount": vol.total * bs // 512,
            "format": "hfsplus", "fileSystem": "HFS+", "blockSize": bs,
            "catalogNodeSize": cat.node_size, "fragmented": "frag.bin",
            "resourceFork": "hello.txt", "files": entries,
        }],
    }
    with open(entry_path, "w") as f:
        json.dump(manifest_entry, f, indent=2)
    recoverable = sum(1 for e in entries if e.get("recoverable"))
    print(f"{image}: {len(entries)} entries, {len(deleted)} deleted, {recoverable} recoverable",
          file=sys.stderr)


if __name__ == "__main__":
    if len(sys.argv) != 5 or sys.argv[1] != "build":
        sys.exit(__doc__)
    build(int(sys.argv[2]), sys.argv[3], sys.argv[4])
