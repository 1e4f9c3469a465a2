# Shared by update_overhead.sh and update_memory.sh (sourced, not run): one dev-kit
# appliance with VOS 4.1 build 2900 installed, a VOS 4.2 patch whose hda1.tgz is a real tar
# of 256 MiB (xz -0, built once into BUILD_DIR/bench), and a reset that puts the appliance
# back as it was before an update: the boot partition's original files, nothing staged on
# /volume1, a fresh copy of the patch in /volume1/upd@te.
# The patch comes twice: without a manifest (the update of old; no key installed), and with
# a manifest signed by a vendor key whose public half `bench_reset signed` installs as
# trusted (/etc.defaults/update-keys/vendor.pem).
#
# Needs: B (the build folder), set before sourcing. Gives: bench_setup, bench_reset,
# inside (runs a shell command line inside the appliance), R (the appliance's root as the
# host reaches it), bench_teardown (also run on exit).
set -euo pipefail

BENCH_ARCHIVE_MIB=${BENCH_ARCHIVE_MIB:-256}
DK=$B/tools/appliance/appliance-devkit
MKPATCH=$B/tools/patch/vexa-mkpatch
UPDATER=$B/updater/updater
PEAK_RSS=$B/bench/update_peak_rss
ARCHIVE=$B/bench/hda1-${BENCH_ARCHIVE_MIB}MiB.tgz
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

for f in "$DK" "$MKPATCH" "$UPDATER" "$PEAK_RSS"; do
    [ -x "$f" ] || { echo "$0: $f is missing: build first (./run build)" >&2; exit 1; }
done
[ "$(id -u)" -eq 0 ] || { echo "$0: the appliance needs root" >&2; exit 1; }

W=$(mktemp -d /tmp/vos-bench.XXXXXX)
R=$W/vos/root
bench_teardown() {
    local status=$?
    trap - EXIT INT TERM
    if [ -e "$W/vos/keeper.pid" ]; then "$DK" destroy "$W/vos" || echo "$0: could not destroy the appliance in $W" >&2; fi
    rm -rf "$W"
    exit "$status"
}
trap bench_teardown EXIT
trap 'exit 130' INT TERM

inside() { "$DK" run "$W/vos" -- /bin/sh -c "$1"; }

mib() { echo $(( ($1 + 1048575) / 1048576 )); }

# stats VALUE...: "MEDIAN MEAN" of the values, each rounded to a whole number.
stats() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1; s += $1 } END {
    m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.0f %.0f\n", m, s / NR }'; }

bench_setup() {
    "$HERE/../tools/demo/system_archive.sh" "$ARCHIVE" "$BENCH_ARCHIVE_MIB"
    local tar_bytes xz_bytes
    tar_bytes=$(xz --robot --list "$ARCHIVE" | awk '$1 == "totals" { print $5 }')
    xz_bytes=$(stat -c %s "$ARCHIVE")
    # No BIOS image: with one, even a current one, the run waits five seconds for the board
    # (P 90), which is not work of its own.
    "$MKPATCH" --updater "$UPDATER" --major 4 --minor 2 --buildnumber 3211 --archive-xz "$ARCHIVE" \
        --trailer --no-manifest "$W/patch" >/dev/null
    openssl genpkey -algorithm ed25519 -out "$W/vendor.pem"
    openssl pkey -in "$W/vendor.pem" -pubout -out "$W/vendor.pub.pem"
    "$MKPATCH" --updater "$UPDATER" --major 4 --minor 2 --buildnumber 3211 --archive-xz "$ARCHIVE" \
        --trailer --sign-key "$W/vendor.pem" "$W/patch-signed" >/dev/null
    # The boot partition takes the archive and the updater (both installed there) with room
    # to spare; the install checks that every image fits before it copies any.
    "$DK" create "$W/vos" --volume-size $(( $(mib "$tar_bytes") + $(mib "$xz_bytes") + 48 )) \
        --boot-size $(( $(mib "$xz_bytes") + $(mib "$(stat -c %s "$UPDATER")") + 16 )) \
        --system-size $(( $(mib "$tar_bytes") + 32 )) >/dev/null
    # The boot partition as installed, to put back before every run.
    inside 'mkdir -p /mnt/boot /tmp/boot.orig && mount -o ro /dev/vexaboot2 /mnt/boot &&
            cp -a /mnt/boot/. /tmp/boot.orig/ && umount /mnt/boot'
    echo "archive: hda1.tgz $(mib "$xz_bytes") MiB, a tar of $(mib "$tar_bytes") MiB; load: $(cut -d' ' -f1-3 /proc/loadavg)"
}

# Puts the appliance back to before an update, then syncs, so that no run pays for the
# writes of the reset. `bench_reset signed`: the signed patch, and its key trusted;
# otherwise the patch without a manifest and no key.
bench_reset() {
    inside 'rm -rf /volume1/upd@te /volume1/VexaUpgrade* /volume1/vexab@ckup /tmp/update.progress \
                /etc.defaults/update-keys &&
            mount /dev/vexaboot2 /mnt/boot && rm -rf /mnt/boot/* && cp -a /tmp/boot.orig/. /mnt/boot/ &&
            umount /mnt/boot'
    if [ "${1:-}" = signed ]; then
        cp -a "$W/patch-signed" "$R/volume1/upd@te"
        mkdir -p "$R/etc.defaults/update-keys"
        cp "$W/vendor.pub.pem" "$R/etc.defaults/update-keys/vendor.pem"
    else
        cp -a "$W/patch" "$R/volume1/upd@te"
    fi
    sync
}
