#!/usr/bin/env bash
# Measures the ext scan of a large folder made by the kernel: an 8 GiB ext4 volume whose
# folder /many holds COUNT small files (default 1,000,000; the kernel driver hashes the
# folder), every tenth of them then removed through the kernel too. Times, side by side on
# the same image in the same run and with the image's metadata in page cache (one warm-up
# run first):
#   lazarine-cli -q scan IMAGE --recursive   (best of three, with peak memory)
#   debugfs -R "ls -l /many" IMAGE            (when installed)
#   fls -r IMAGE                              (when installed; it is slow on this folder)
# each stopped after LAZARINE_BENCH_TIMEOUT seconds (default 900). Wall times depend on
# what else the machine runs: the CPU seconds are printed beside them.
#
# Making the image needs root (a loop mount) and a few minutes; it is kept for later runs.
#
#   bench/ext_million.sh [IMAGE] [CLI]
#   (IMAGE default /tmp/lazarine-ext-million.img, CLI default build/src/lazarine-cli;
#    LAZARINE_EXT_FILES=COUNT changes the number of files of a new image)

set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
image=${1:-/tmp/lazarine-ext-million.img}
cli=${2:-$here/../build/src/lazarine-cli}
count=${LAZARINE_EXT_FILES:-1000000}

make_image() {
    local mnt
    mnt=$(mktemp -d "${TMPDIR:-/tmp}/lazarine-ext-million.XXXXXX")
    trap 'if mountpoint -q "$mnt"; then umount "$mnt"; fi; rmdir "$mnt"' RETURN
    rm -f "$image"
    truncate -s 8G "$image"
    # The default ratio gives an 8 GiB volume half a million inodes: ask for enough.
    mke2fs -q -F -t ext4 -N $((count + 65536)) "$image"
    mount -o loop "$image" "$mnt"
    mkdir "$mnt/many"
    python3 - "$mnt/many" "$count" <<'EOF'
import os, sys
folder, count = sys.argv[1], int(sys.argv[2])
for i in range(count):
    fd = os.open(f"{folder}/f{i}.txt", os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
    os.write(fd, b"file %d\n" % i)
    os.close(fd)
EOF
    umount "$mnt"
    # Removed in a second mount, after the files reached the disk.
    mount -o loop "$image" "$mnt"
    python3 - "$mnt/many" "$count" <<'EOF'
import os, sys
folder, count = sys.argv[1], int(sys.argv[2])
for i in range(0, count, 10):
    os.unlink(f"{folder}/f{i}.txt")
EOF
    umount "$mnt"
}

if [[ ! -f $image ]]; then
    if [[ $(id -u) != 0 ]]; then
        echo "ext_million: $image is missing and making it needs root" >&2
        exit 1
    fi
    echo "making $image ($count files; several minutes)"
    start=$(date +%s)
    make_image
    echo "made in $(($(date +%s) - start)) s"
fi

# "WALL CPU KIB STATUS": wall and CPU (user + system) seconds, peak resident KiB and exit
# status of a command, its output discarded; stopped after `limit` seconds (status 124).
limit=${LAZARINE_BENCH_TIMEOUT:-900}
stats=$(mktemp)
out=$(mktemp)
trap 'rm -f "$stats" "$out"' EXIT
measure() {  # output into $listing when set, else discarded
    local status=0
    /usr/bin/time -f "%e %U %S %M" -o "$stats" timeout "$limit" "$@" >"${listing:-/dev/null}" 2>/dev/null ||
        status=$?
    awk -v s="$status" 'END { printf "%s %.2f %d %d\n", $1, $2 + $3, $4, s }' "$stats"
}
report() {  # LABEL WALL CPU KIB STATUS LINES
    if [[ $5 == 124 ]]; then
        printf '%-31s did not finish within %d s (%.2f s CPU by then)\n' "$1" "$limit" "$3"
    else
        printf '%-31s %7.2f s wall, %6.2f s CPU, %5d MiB peak, %d lines listed (exit status %d)\n' \
            "$1" "$2" "$3" $(($4 / 1024)) "$6" "$5"
    fi
}

"$cli" -q scan "$image" --recursive >/dev/null 2>&1  # warm-up: metadata into page cache
listed=$("$cli" -q scan "$image" --recursive 2>/dev/null | wc -l)
best=""
for _ in 1 2 3; do
    read -r wall cpu kib status < <(measure "$cli" -q scan "$image" --recursive)
    if [[ -z $best ]] || awk -v a="$wall" -v b="$best" 'BEGIN { exit !(a < b) }'; then
        best=$wall best_cpu=$cpu best_kib=$kib best_status=$status
    fi
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
report "lazarine-cli scan --recursive:" "$best" "$best_cpu" "$best_kib" "$best_status" "$listed"
for tool in debugfs fls; do
    command -v $tool >/dev/null || continue
    if [[ $tool == debugfs ]]; then
        command=(debugfs -R "ls -l /many" "$image") label='debugfs -R "ls -l /many":'
    else
        command=(fls -r "$image") label="fls -r:"
    fi
    read -r wall cpu kib status < <(listing=$out measure "${command[@]}")
    report "$label" "$wall" "$cpu" "$kib" "$status" "$(wc -l <"$out")"
done
