#!/usr/bin/env bash
# Installs the build tree into a scratch folder as `cmake --install` would install it on a
# machine, checks where each file lands, checks the menu entry and AppStream metadata
# with their own validators, and runs the installed lazarine-cli, which must find its
# default signature file in share/lazarine rather than beside itself.
#   install_layout.sh BUILD_DIR FIXTURE_DIR WITH_GUI
set -euo pipefail
build=$1
fixtures=$2
gui=$3

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
DESTDIR="$scratch/root" cmake --install "$build" --prefix /usr >/dev/null
root="$scratch/root/usr"

fail=0
expect() {
    if [ ! -e "$root/$1" ]; then
        echo "missing: $1"
        fail=1
    fi
}
expect bin/lazarine-cli
expect share/lazarine/FileSetting.txt
expect share/doc/lazarine/user-guide.html
expect share/doc/lazarine/copyright
expect share/doc/lazarine/changelog.Debian.gz
if command -v scdoc >/dev/null; then
    expect share/man/man1/lazarine-cli.1.gz
fi
if [ "$gui" = ON ]; then
    expect bin/lazarine
    expect share/applications/lazarine.desktop
    expect share/icons/hicolor/scalable/apps/lazarine.svg
    for size in 16 32 48 64 128 256; do
        expect "share/icons/hicolor/${size}x${size}/apps/lazarine.png"
    done
    expect share/metainfo/org.lazarine.Lazarine.metainfo.xml
    expect share/polkit-1/actions/org.lazarine.read-drive.policy
    if command -v scdoc >/dev/null; then
        expect share/man/man1/lazarine.1.gz
    fi
    grep -q '<annotate key="org.freedesktop.policykit.exec.path">/usr/bin/lazarine<' \
        "$root/share/polkit-1/actions/org.lazarine.read-drive.policy" ||
        { echo "the polkit action does not name /usr/bin/lazarine"; fail=1; }
    if command -v desktop-file-validate >/dev/null; then
        desktop-file-validate "$root/share/applications/lazarine.desktop" || fail=1
    fi
    if command -v appstreamcli >/dev/null; then
        appstreamcli validate --no-net "$root/share/metainfo/org.lazarine.Lazarine.metainfo.xml" ||
            fail=1
    fi
fi
if [ -e "$root/bin/FileSetting.txt" ]; then
    echo "the signature file is installed beside the programs"
    fail=1
fi
if command -v man >/dev/null && [ -e "$root/share/man/man1/lazarine-cli.1.gz" ]; then
    man -l "$root/share/man/man1/lazarine-cli.1.gz" 2>&1 >/dev/null | grep . &&
        { echo "man reports problems in lazarine-cli(1)"; fail=1; }
fi

# The installed tool carves the card with the installed default signatures.
xz -dc "$fixtures/carving-card.img.xz" >"$scratch/card.img"
finds=$("$root/bin/lazarine-cli" -q carve "$scratch/card.img" "$scratch/out" --list | wc -l)
if [ "$finds" -lt 20 ]; then
    echo "the installed lazarine-cli carved $finds files: its default signatures were not found"
    fail=1
fi
"$root/bin/lazarine-cli" --version | grep -qx "lazarine-cli [0-9.]*" || fail=1

[ "$fail" -eq 0 ] && echo "install layout: ok"
exit "$fail"
