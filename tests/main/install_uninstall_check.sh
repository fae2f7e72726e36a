#!/bin/sh
# Installs the build into a temporary prefix, uninstalls it with `make uninstall`'s script, and
# checks that nothing the install wrote is left, files and folders alike, while a file of the
# user's own beside it stays. The build folder's own manifest (that of a real install) is put
# back afterwards, so that a later `make uninstall` still removes that install.
#
#   sh install_uninstall_check.sh CMAKE BUILD_DIR UNINSTALL_SCRIPT
set -eu
cmake=$1
build=$2
uninstall=$3

tmp=$(mktemp -d)
manifest=$build/install_manifest.txt
kept=no
if [ -f "$manifest" ]; then
    cp -p "$manifest" "$tmp/kept-manifest"
    kept=yes
fi
restore() {
    if [ "$kept" = yes ]; then cp -p "$tmp/kept-manifest" "$manifest"; else rm -f "$manifest"; fi
    rm -rf "$tmp"
}
trap restore EXIT
fail() {
    echo "FAIL: $*"
    exit 1
}

prefix=$tmp/prefix
if ! "$cmake" --install "$build" --prefix "$prefix" >"$tmp/install.log" 2>&1; then
    cat "$tmp/install.log"
    fail "cmake --install failed"
fi
cp "$manifest" "$tmp/manifest"
[ -x "$prefix/bin/dovozad-udiza" ] || fail "the install has no bin/dovozad-udiza"
installed=$(find "$prefix" -mindepth 1 | wc -l)
echo "installed $installed entries; the manifest ends with: $(tail -c 40 "$tmp/manifest")"

# Something of the user's own in a folder the install also wrote to.
printf 'mine\n' >"$prefix/bin/users-own-tool"

# As `make uninstall` runs it, from another folder than the build's.
(cd "$tmp" && sh "$uninstall" "$tmp/manifest") >"$tmp/uninstall.log" 2>&1 || {
    cat "$tmp/uninstall.log"
    fail "the uninstall failed"
}
cat "$tmp/uninstall.log"
grep -q "under $prefix\." "$tmp/uninstall.log" || fail "the uninstall did not name the prefix it worked on"

[ -f "$prefix/bin/users-own-tool" ] || fail "the user's own file was removed"
left=$(find "$prefix" -mindepth 1 ! -path "$prefix/bin" ! -path "$prefix/bin/users-own-tool")
[ -z "$left" ] || fail "left behind: $(echo "$left" | head -n 20)"

# Every line of the manifest, the last one too, is gone.
while IFS= read -r f || [ -n "$f" ]; do
    [ ! -e "$f" ] && [ ! -L "$f" ] || fail "still installed: $f"
done <"$tmp/manifest"
echo "PASS"
