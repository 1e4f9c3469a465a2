#!/usr/bin/env bash
# Makes a large, real system archive for the demo and the benchmarks, once:
#
#   tools/demo/system_archive.sh OUT MIB
#
# OUT becomes an xz file (xz -0, all cores) of a tar of about MIB MiB of this machine's
# /usr files (regular files of usr/bin, usr/sbin, usr/lib and usr/share, in name order,
# owner root): the mix of programs, libraries and data a root file system holds. An OUT
# that exists already is kept as it is. Prints nothing unless it builds.
set -euo pipefail

out=${1:?usage: system_archive.sh OUT MIB}
mib=${2:?usage: system_archive.sh OUT MIB}
[ -s "$out" ] && exit 0

echo "building the system archive $out (once): a tar of about $mib MiB of this machine's /usr files, xz -0"
mkdir -p "$(dirname "$out")"
list=$(mktemp "$out.files.XXXXXX")
trap 'rm -f "$list" "$out.tmp"' EXIT
(cd / && find usr/bin usr/sbin usr/lib usr/share -xdev -type f ! -name '*
*' -size -64M -printf '%s %p\n' 2>/dev/null) | LC_ALL=C sort -k2 |
    awk -v max=$((mib * 1048576)) '{ n += $1 + 512; if (n <= max) print substr($0, index($0, " ") + 1) }' >"$list"
# tar's status 1 means a file changed while it was read, which does not matter here.
tar -C / --no-recursion --numeric-owner --owner=0 --group=0 -cf - -T "$list" | xz -0 -T0 -c >"$out.tmp" ||
    { [ "${PIPESTATUS[0]}" = 1 ] && [ "${PIPESTATUS[1]}" = 0 ]; }
mv "$out.tmp" "$out"
