#!/bin/sh
# Removes what `cmake --install` wrote, as the manifest it left lists it: every file, then the
# folders that this leaves empty, below the prefix that install used and never above it. The
# prefix is read from the manifest itself (the engine is always <prefix>/bin/dovozad-udiza),
# since one build folder can be installed to any prefix with `--prefix`.
#
#   sh scripts/uninstall.sh [MANIFEST]     (default: build/install_manifest.txt)
set -u

manifest=${1:-build/install_manifest.txt}
if [ ! -f "$manifest" ]; then
    echo "Nothing to uninstall: $manifest is missing."
    exit 1
fi
engine=$(grep '/bin/dovozad-udiza$' "$manifest" | head -n 1)
if [ -z "$engine" ]; then
    echo "Not uninstalling: $manifest lists no bin/dovozad-udiza, so the install prefix is unknown."
    exit 1
fi
prefix=${engine%/bin/dovozad-udiza}

files=0
folders=0
failed=0
# CMake writes the manifest's last line without a line feed; `read` then fails but has
# still filled the line, so the test after `||` keeps it.
while IFS= read -r f || [ -n "$f" ]; do
    [ -n "$f" ] || continue
    case $f in
    "$prefix"/*) ;;
    *)
        echo "Left alone (outside $prefix): $f"
        continue
        ;;
    esac
    [ -e "$f" ] || [ -L "$f" ] || continue
    if rm -f -- "$f" && [ ! -e "$f" ] && [ ! -L "$f" ]; then
        files=$((files + 1))
    else
        echo "Could not remove $f"
        failed=$((failed + 1))
    fi
done <"$manifest"

# Each file's folder and the folders above it, deepest first, while they are empty; the
# prefix itself and everything outside it stay.
folder_list=$( (cat "$manifest" && echo) | sed -n 's|/[^/]*$||p' | sort -ru)
old_ifs=$IFS
IFS='
'
for d in $folder_list; do
    while [ "$d" != "$prefix" ] && [ "${d#"$prefix"/}" != "$d" ] && [ -d "$d" ]; do
        rmdir -- "$d" 2>/dev/null || break
        folders=$((folders + 1))
        d=${d%/*}
    done
done
IFS=$old_ifs

echo "Removed $files files and $folders folders under $prefix. The engine's state stays in ~/.vaveviv."
[ "$failed" -eq 0 ] || exit 1
