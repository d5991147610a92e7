"""Builds, checks and describes the ext fixture volumes for scripts/make-fixtures.

    build KIND IMAGE OUT    KIND is ext2, ext3, ext4, ext4-32bit, ext4-inline,
                            ext4-metabg or ext4-groups. Makes IMAGE with
                            `mke2fs -d` from a source tree, changes it with `debugfs -w`
                            (fragmenting writes, deletions with rm, rmdir, unlink and
                            kill_file), reads every file back with debugfs and writes the
                            image's manifest entry (JSON) to OUT.

No root is needed. Everything comes from fixed seeds, UUIDs, hash seeds and times, so the
images are the same on every run of the same e2fsprogs. As root, the ext3 and ext4 volumes also get
files created and removed through the kernel driver (a loop mount), which clears a removed
file's extents and size: those bytes carry the time of the run.
"""

import hashlib, json, os, re, shutil, struct, subprocess, sys, tempfile

from fixture_content import noise, text

BASE_TIME = 1672531200  # 2023-01-01 00:00:00 UTC
STEP = 86400 + 3600 + 61
KIB = 1024
MIB = 1024 * KIB

KINDS = {
    # kind: (mke2fs arguments, bytes)
    "ext2": (["-t", "ext2", "-b", "1024", "-I", "128"], 8 * MIB),
    "ext3": (["-t", "ext3", "-b", "1024", "-I", "256", "-J", "size=1"], 8 * MIB),
    "ext4": (["-t", "ext4", "-T", "default", "-b", "4096"], 16 * MIB),
    "ext4-32bit": (["-t", "ext4", "-T", "default", "-b", "4096", "-O", "^64bit"], 16 * MIB),
    # Small files and folders keep their bytes in the inode (block area and system.data).
    "ext4-inline": (["-t", "ext4", "-T", "default", "-b", "4096", "-O", "inline_data"], 16 * MIB),
    # 1 KiB blocks in groups of 1024 and 64-byte descriptors: 16 groups per meta group, 64
    # groups; 16 inodes per group push the later files' inodes into the later meta groups.
    "ext4-metabg": (["-t", "ext4", "-T", "default", "-b", "1024", "-g", "1024", "-N", "1024",
                     "-O", "meta_bg,^resize_inode"], 64 * MIB),
    # 1 KiB blocks in 16 groups of 1024 without meta_bg: the descriptor table follows the
    # superblock, with copies behind the superblock copies of groups 1, 3, 5, 7 and 9.
    "ext4-groups": (["-t", "ext4", "-T", "default", "-b", "1024", "-g", "1024", "-N", "512"],
                    16 * MIB),
}
META_BG_GROUPS_PER_META = 16
INLINE_PATHS = ["inline/one.txt", "inline/sixty.txt", "inline/sixty-one.txt", "inline/hundred.txt",
                "inline/dir", "inline/dir/first.txt", "inline/dir/second.txt", "inline/dir/gone.txt",
                "inline/gone.txt"]


def run(args, **kw):
    return subprocess.run(args, check=True, capture_output=True, text=True, **kw)


def debugfs(image, *commands, write=False):
    with tempfile.NamedTemporaryFile("w", suffix=".cmd", delete=False) as f:
        f.write("\n".join(commands) + "\n")
        name = f.name
    try:
        args = ["debugfs"] + (["-w"] if write else []) + ["-f", name, image]
        return run(args).stdout
    finally:
        os.unlink(name)


def sparse_file(path, size, pieces):
    with open(path, "wb") as f:
        f.truncate(size)
        for offset, data in pieces:
            f.seek(offset)
            f.write(data)


def source_tree(src, kind):
    """The files mke2fs copies in; returns the content of every regular file by path."""
    contents = {}

    def put(rel, data):
        path = os.path.join(src, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        contents[rel] = data

    for d in ["docs/deep", "old", "photos"]:
        os.makedirs(os.path.join(src, d), exist_ok=True)
    put("readme.txt", text("readme", 180))
    put("empty.txt", b"")
    put("docs/notes.txt", text("notes", 5000))
    put("docs/deep/leaf.txt", text("leaf", 700))
    put("docs/unlinked.txt", text("unlinked", 2100))
    put("docs/killed.txt", text("killed", 1300))
    put("Gr\u00fc\u00dfe \u2603.txt".encode().decode(), text("utf8", 333))
    put("deleted.txt", text("deleted", 2500))
    put("old/a.txt", text("old a", 1500))
    put("old/b.bin", noise("old b", 3000))
    put("photos/one.bin", noise("photo one", 9000))
    # With 1 KiB blocks: 12 direct blocks, then 256 per indirect block.
    put("single.bin", text("single", 40 * KIB))
    put("double.bin", text("double", 300 * KIB))
    # Past 12 + 256 + 65536 blocks of 1 KiB the triple-indirect block is needed; with
    # holes the file costs a few blocks.
    # (mke2fs 1.47 rounds a sparse file's size up to whole blocks when inline_data is on.)
    if kind != "ext4-inline":
        sparse_file(os.path.join(src, "sparse.bin"), 70 * MIB,
                    [(0, text("sparse head", 4096)), (3 * MIB, text("sparse mid", 5000)),
                     (66 * MIB + 100, text("sparse tail", 9000))])
        with open(os.path.join(src, "sparse.bin"), "rb") as f:
            contents["sparse.bin"] = f.read()
    # A hard link: one inode named in two folders.
    os.link(os.path.join(src, "docs/notes.txt"), os.path.join(src, "photos/notes-link.txt"))
    contents["photos/notes-link.txt"] = contents["docs/notes.txt"]
    os.symlink("readme.txt", os.path.join(src, "link-fast"))
    slow = "docs/deep/" + "x" * 90 + "/target.txt"
    os.symlink(slow, os.path.join(src, "link-slow"))
    contents["link-fast"] = b"readme.txt"
    contents["link-slow"] = slow.encode()
    if kind.startswith("ext4"):
        # Enough long names for several blocks: e2fsck -D indexes the folder.
        for i in range(300):
            put(f"many/file-with-a-long-name-{i:04d}.txt", text(f"many {i}", 40 + i))
    if kind == "ext4-inline":
        # Around the 60 bytes of the block area, and what the attribute adds; a folder
        # small enough to stay inline, one of whose files is removed.
        put("inline/one.txt", b"1")
        put("inline/sixty.txt", text("sixty", 60)[:60])
        put("inline/sixty-one.txt", text("sixty-one", 61)[:61])
        put("inline/hundred.txt", text("hundred", 100)[:100])
        put("inline/too-big.txt", text("too big", 400))
        put("inline/dir/first.txt", text("first", 30)[:30])
        put("inline/dir/second.txt", text("second", 90)[:90])
        put("inline/dir/gone.txt", text("gone", 50)[:50])
        put("inline/gone.txt", text("inline gone", 80)[:80])
    if kind == "ext4-metabg":
        for i in range(300):
            put(f"late/f-{i:04d}.txt", text(f"late {i}", 20 + 7 * i))
    return contents


def walk_times(contents, folders):
    times = {}
    for i, rel in enumerate(sorted(set(contents) | set(folders))):
        times[rel] = BASE_TIME + i * STEP
    return times


def stat_inode(image, rel):
    out = debugfs(image, f'stat "/{rel}"')
    m = re.search(r"Inode: (\d+)", out)
    return int(m.group(1)) if m else None


def inode_times(image, inode):
    out = debugfs(image, f"stat <{inode}>")
    m = re.search(r"mtime: 0x([0-9a-f]+)(?::([0-9a-f]+))?", out)
    seconds = int(m.group(1), 16)
    if seconds >= 1 << 31:
        seconds -= 1 << 32
    extra = int(m.group(2), 16) if m.group(2) else 0
    seconds += (extra & 3) << 32
    return seconds, extra >> 2


def inode_field_cleared(image, rel, folder_inode=None):
    """True when the removal of `rel` cleared its entry's inode field: the first entry of
    a directory block (or of an inline folder, which has no "." and "..") is emptied in
    place, not merged into an entry before it, and then keeps its name but no longer says
    which inode it had. A removed folder is listed by its inode number."""
    folder, _, name = rel.rpartition("/")
    where = f"<{folder_inode}>" if folder_inode else f'"/{folder}"'
    out = debugfs(image, f"ls -d -l {where}")
    for line in out.splitlines():
        if line.endswith(" " + name) and re.match(r"^\s*0\s", line):
            return True
    return False


KERNEL_FILES = {"kernel/kept.txt": text("kernel kept", 1800),
                "kernel/removed.txt": text("kernel removed", 2600),
                "kernel/sub/x.txt": text("kernel x", 900)}
# A sparse file of five 4 KiB pieces with holes between: five extents, more than the inode
# holds, so its extent tree has a leaf block (on ext3 its later blocks need an indirect
# block).
KERNEL_SPARSE = {"kernel/tree.bin": [(i * 8192, text(f"tree piece {i}", 4096)) for i in range(5)]}
KERNEL_DELETED = {"kernel/removed.txt", "kernel/sub/x.txt", "kernel/sub", "kernel/tree.bin"}


def sparse_bytes(pieces):
    end = max(at + len(data) for at, data in pieces)
    out = bytearray(end)
    for at, data in pieces:
        out[at:at + len(data)] = data
    return bytes(out)


def kernel_mount(image, work, change):
    """Runs `change(mountpoint)` on the volume mounted by the kernel. False when this is
    not root or the loop mount fails."""
    if os.geteuid() != 0 or os.environ.get("LAZARINE_EXT_KERNEL", "1") == "0":
        return False
    mnt = os.path.join(work, "mnt")
    os.makedirs(mnt, exist_ok=True)
    if subprocess.run(["mount", "-o", "loop", image, mnt], capture_output=True).returncode != 0:
        return False
    try:
        change(mnt)
        os.sync()
    finally:
        subprocess.run(["umount", mnt], check=True)
    return True


def kernel_write(mnt):
    for rel, data in KERNEL_FILES.items():
        path = os.path.join(mnt, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
    for rel, pieces in KERNEL_SPARSE.items():
        with open(os.path.join(mnt, rel), "wb") as f:
            for at, data in pieces:
                f.seek(at)
                f.write(data)


def kernel_remove(mnt):
    os.unlink(os.path.join(mnt, "kernel/tree.bin"))
    os.unlink(os.path.join(mnt, "kernel/removed.txt"))
    os.unlink(os.path.join(mnt, "kernel/sub/x.txt"))
    os.rmdir(os.path.join(mnt, "kernel/sub"))


def journal_copies(image, inode, size):
    """How many copies of the inode's table block that debugfs's logdump finds in the
    journal hold the inode with `size` bytes, as it was before the kernel removed it."""
    where = re.search(r"located at block (\d+), offset 0x([0-9a-f]+)", debugfs(image, f"imap <{inode}>"))
    block, offset = int(where.group(1)), int(where.group(2), 16)
    # -O: the whole log, also the transactions already written back to their places.
    log = debugfs(image, "logdump -O -a")
    logged = {int(j) for fs, j in re.findall(r"FS block (\d+) logged at (?:sequence \d+, )?journal block (\d+)", log)
              if int(fs) == block}
    with open(image, "rb") as f:
        f.seek(1024 + 24)
        block_size = 1024 << struct.unpack("<I", f.read(4))[0]
        copies = 0
        for j in sorted(logged):
            at = int(re.search(r"^(\d+)$", debugfs(image, f"bmap <8> {j}"), re.M).group(1))
            f.seek(at * block_size + offset)
            raw = f.read(0x70)
            if struct.unpack_from("<I", raw, 0x04)[0] | struct.unpack_from("<I", raw, 0x6C)[0] << 32 == size:
                copies += 1
    return copies


def name_on_disk(image, rel):
    """True when debugfs still lists `rel` in its folder, live or removed."""
    folder, _, name = rel.rpartition("/")
    out = debugfs(image, f'ls -d -l "/{folder}"')
    return any(line.endswith(" " + name) for line in out.splitlines())


def check_layout(kind, image, inodes):
    """Fails the build when a volume does not show what it is made for."""
    if kind == "ext4-inline":
        for rel in INLINE_PATHS:
            out = debugfs(image, f"stat <{inodes[rel]}>")
            if "Size of inline data" not in out:
                sys.exit(f"ext-fixture: {kind}: {rel} is not inline")
    if kind == "ext4-metabg":
        # Files whose inodes lie in the third meta group or later: their groups'
        # descriptors are read from there, not from the blocks after the superblock.
        late = [rel for rel, ino in inodes.items()
                if (ino - 1) // 16 >= 2 * META_BG_GROUPS_PER_META]
        if len(late) < 20:
            sys.exit(f"ext-fixture: {kind}: only {len(late)} inodes in late meta groups")
        out = run(["dumpe2fs", image]).stdout
        if "meta_bg" not in out or "Group descriptor at" not in out.split("Group 32:")[1][:200]:
            sys.exit(f"ext-fixture: {kind}: group 32 keeps no descriptors")


def build(kind, image, out_json):
    mkfs_args, size = KINDS[kind]
    work = tempfile.mkdtemp(prefix="lazarine-ext-")
    try:
        src = os.path.join(work, "src")
        os.makedirs(src)
        contents = source_tree(src, kind)
        folders = {"lost+found"}
        for rel in contents:
            parts = rel.split("/")[:-1]
            for i in range(1, len(parts) + 1):
                folders.add("/".join(parts[:i]))
        folders.add("old")
        times = walk_times(contents, folders)
        if os.path.exists(image):
            os.unlink(image)
        run(["mke2fs", "-q", "-F", *mkfs_args, "-U", "4c415a45-0000-4000-8000-000000000001",
             "-E", "hash_seed=4c415a45-0000-4000-8000-000000000002,root_owner=0:0",
             "-L", "LAZEXT", "-d", src, image, str(size // KIB) + "k"])
        if kind.startswith("ext4"):
            # Index every folder of more than one block.
            subprocess.run(["e2fsck", "-fyD", image], capture_output=True)
        # Files the kernel writes now and removes after the other steps.
        kernel = (kind.startswith("ext4") or kind == "ext3") and kernel_mount(image, work, kernel_write)
        kernel_deleted = set()
        if kernel:
            contents.update(KERNEL_FILES)
            contents.update({rel: sparse_bytes(p) for rel, p in KERNEL_SPARSE.items()})
            folders.update({"kernel", "kernel/sub"})
        steps = []
        fragment_inodes = {}
        if kind.startswith("ext4"):
            # Fragment the free space: write ten files, delete every other, then write a
            # file that fills the holes (more extents than the inode holds: a tree).
            chunk = os.path.join(work, "chunk")
            with open(chunk, "wb") as f:
                f.write(text("chunk", 3 * 4096))
            debugfs(image, "mkdir frag", *[f"write {chunk} frag/c{i}" for i in range(10)],
                    write=True)
            fragment_inodes = {f"frag/c{i}": stat_inode(image, f"frag/c{i}") for i in range(0, 10, 2)}
            steps += [f"rm frag/c{i}" for i in range(0, 10, 2)]
            big = os.path.join(work, "fragmented.bin")
            data = text("fragmented", 60 * 4096 + 123)
            with open(big, "wb") as f:
                f.write(data)
            steps += [f"write {big} frag/fragmented.bin"]
            contents["frag/fragmented.bin"] = data
            for i in range(1, 10, 2):
                contents[f"frag/c{i}"] = text("chunk", 3 * 4096)
            folders.add("frag")
            times.update({k: BASE_TIME + 400 * STEP + i * STEP for i, k in
                          enumerate(["frag", "frag/fragmented.bin"] + [f"frag/c{i}" for i in range(1, 10, 2)])})
        debugfs(image, *steps, write=True)
        # Fixed times for every live path (nanoseconds on the large inodes).
        sif = []
        for rel in sorted(set(contents) | folders):
            t = times.get(rel, BASE_TIME)
            sif.append(f'sif "/{rel}" mtime @{t}')
            sif.append(f'sif "/{rel}" atime @{t + 3600}')
            if kind != "ext2":
                sif.append(f'sif "/{rel}" mtime_extra {(123456789 + len(rel)) << 2}')
        debugfs(image, *sif, write=True)
        inodes = {rel: stat_inode(image, rel) for rel in sorted(set(contents) | folders)}

        if kernel:
            # After every allocation, so that no file takes an inode the kernel freed.
            kernel_mount(image, work, kernel_remove)
            kernel_deleted = set(KERNEL_DELETED)

        deleted = {"deleted.txt", "old/a.txt", "old/b.bin", "old", "docs/unlinked.txt",
                   "docs/killed.txt"}
        removals = ["rm deleted.txt", "rm old/a.txt", "rm old/b.bin", "rmdir old",
                    "unlink docs/unlinked.txt", "kill_file docs/killed.txt"]
        if kind == "ext4-inline":
            deleted |= {"inline/dir/gone.txt", "inline/gone.txt"}
            removals += ["rm inline/dir/gone.txt", "rm inline/gone.txt"]
        if kind == "ext4-metabg":
            for i in range(0, 300, 7):
                rel = f"late/f-{i:04d}.txt"
                removals.append(f"rm {rel}")
                deleted.add(rel)
        if kind.startswith("ext4"):
            for i in range(0, 300, 3):
                rel = f"many/file-with-a-long-name-{i:04d}.txt"
                removals.append(f"rm {rel}")
                deleted.add(rel)
        debugfs(image, *removals, write=True)
        fragments = {f"frag/c{i}" for i in range(0, 10, 2)} if kind.startswith("ext4") else set()

        files = []
        for rel in sorted(set(contents) | folders | fragments):
            entry = {"path": rel, "folder": rel in folders,
                     "deleted": rel in deleted or rel in fragments or rel in kernel_deleted,
                     "kernel": rel.startswith("kernel"),
                     "listed": True}
            if rel in kernel_deleted:
                # Recent kernels wipe a removed entry's name, and empty a folder they
                # remove: such names are gone from the disk.
                entry["listed"] = name_on_disk(image, rel)
                if rel not in folders:
                    # The file the journal can still give back: an older copy of its
                    # inode, with its size, is in the log.
                    copies = journal_copies(image, inodes[rel], len(contents[rel]))
                    entry.update(journalCopies=copies, journalRecoverable=copies > 0)
            if rel in fragments:
                # Written, deleted and overwritten before the fixture's other steps. A
                # name whose inode a later file took is that file's old name: the live
                # name wins, and this one is not listed.
                inode = fragment_inodes[rel]
                entry.update({"size": 3 * 4096, "intact": False, "inode": inode,
                              "inodeCleared": inode_field_cleared(image, rel),
                              "listed": inode not in inodes.values()})
                files.append(entry)
                continue
            inode = inodes[rel]
            entry["inode"] = inode
            entry["inodeCleared"] = entry["deleted"] and inode_field_cleared(
                image, rel, inodes.get(rel.rpartition("/")[0]))
            seconds, ns = inode_times(image, inode)
            entry["mtime"] = seconds
            entry["mtimeNs"] = ns
            if rel in folders:
                files.append(entry)
                continue
            data = contents[rel]
            entry["size"] = len(data)
            entry["sha256"] = hashlib.sha256(data).hexdigest()
            entry["symlink"] = rel.startswith("link-")
            # What the inode still maps, read back by debugfs (it reads deleted inodes too).
            if entry["symlink"]:
                entry["intact"] = True
            else:
                dump = os.path.join(work, "dump")
                debugfs(image, f"dump <{inode}> {dump}")
                with open(dump, "rb") as f:
                    got = f.read()
                if kind == "ext4-inline" and "Size of inline data" in debugfs(image, f"stat <{inode}>"):
                    # debugfs dumps an inline file's whole 60-byte block area even when
                    # the file is shorter.
                    got = got[:len(data)] if len(got) == max(60, len(data)) else got
                entry["intact"] = got == data and not entry["inodeCleared"]
                if not entry["deleted"] and not entry["intact"]:
                    sys.exit(f"ext-fixture: {kind}: {rel} does not read back")
            files.append(entry)

        check_layout(kind, image, inodes)
        with open(image, "rb") as f:
            digest = hashlib.sha256(f.read()).hexdigest()
        entry = {"file": os.path.basename(image) + ".xz", "image": os.path.basename(image),
                 "size": size, "sha256": digest, "table": "none", "sectors": size // 512,
                 "partitions": [{"startSector": 0, "sectorCount": size // 512, "format": kind,
                                 "fileSystem": "extX", "volumeSectors": size // 512,
                                 "files": files}]}
        with open(out_json, "w") as f:
            json.dump(entry, f, indent=2)
    finally:
        shutil.rmtree(work)


def main():
    if len(sys.argv) != 5 or sys.argv[1] != "build":
        sys.exit(__doc__)
    build(sys.argv[2], sys.argv[3], sys.argv[4])


main()
