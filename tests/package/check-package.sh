#!/bin/sh
# Builds the Debian package with CPack from a built tree, unpacks it into a
# scratch root and checks what it installs: the programs, the desktop entry
# (desktop-file-validate), the icon in the hicolor theme and the licence files.
#
#   tests/package/check-package.sh BUILD_DIR
set -eu

build=$(cd "$1" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

cpack --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1 \
    || { cat "$scratch/cpack.log" >&2; fail "cpack could not make the package"; }

set -- "$scratch"/out/*.deb
[ -f "$1" ] || fail "no .deb in the CPack output"
deb=$1
echo "package: $(basename "$deb")"

# The control fields.
field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = orvo-pelio ] || fail "package name: $(field Package)"
[ -n "$(field Version)" ] || fail "no version"
[ -n "$(field Maintainer)" ] || fail "no maintainer"
[ -n "$(field Description)" ] || fail "no description"
for needed in libc6 libcurl4 ca-certificates; do
    field Depends | grep -q "$needed" || fail "Depends lacks $needed: $(field Depends)"
done

# Unpacked into a scratch root, as dpkg would install it.
root="$scratch/root"
dpkg-deb -x "$deb" "$root"

for program in orvo-pelio pelio-cli; do
    [ -x "$root/usr/bin/$program" ] || fail "usr/bin/$program missing or not executable"
done

entry="$root/usr/share/applications/orvo-pelio.desktop"
icon="$root/usr/share/icons/hicolor/scalable/apps/orvo-pelio.svg"
docs="$root/usr/share/doc/orvo-pelio"

[ -f "$entry" ] || fail "desktop entry missing"
desktop-file-validate "$entry" || fail "desktop-file-validate refused the entry"
grep -qx 'Exec=orvo-pelio' "$entry" || fail "the entry does not run orvo-pelio"
grep -qx 'Icon=orvo-pelio' "$entry" || fail "the entry's icon is not orvo-pelio"
grep -q '^Categories=.*Audio' "$entry" || fail "the entry has no audio category"

[ -s "$icon" ] || fail "icon missing"
grep -q '<svg' "$icon" || fail "the icon is not an SVG"

for file in LICENSE EULA.md NOTICES.md; do
    [ -s "$docs/$file" ] || fail "usr/share/doc/orvo-pelio/$file missing"
done
head -n 1 "$docs/EULA.md" | grep -qx '# End-User Licence Agreement' || fail "EULA.md heading"
grep -qx '# libcurl' "$docs/NOTICES.md" || fail "NOTICES.md lacks libcurl"

# Nothing outside /usr.
outside=$(cd "$root" && find . -mindepth 1 -maxdepth 1 ! -name usr)
[ -z "$outside" ] || fail "files outside /usr: $outside"

# The installed client runs, in a sandbox of its own.
PELIO_ROOT="$scratch/sandbox" "$root/usr/bin/pelio-cli" --help >/dev/null || fail "the installed pelio-cli does not run"

echo "package ok"
