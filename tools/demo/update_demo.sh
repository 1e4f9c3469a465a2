#!/usr/bin/env bash
# The demo update (./run demo): a complete update of a throwaway virtual appliance, shown
# the way its user would see it, then what it changed.
#
#   tools/demo/update_demo.sh BUILD_DIR      (as root; ./run demo builds first)
#
# 1. Builds the demo's system archive once and keeps it in BUILD_DIR/demo: a real tar of
#    about 300 MiB of this machine's /usr files (VOS_DEMO_ARCHIVE_MIB to change), xz -0
#    (system_archive.sh).
# 2. Makes a vendor key (openssl genpkey -algorithm ed25519), starts an appliance with VOS
#    4.1 build 2900, its settings files and that key installed as trusted, and puts a VOS
#    4.2 patch carrying that archive, with a manifest signed by the key, into
#    /volume1/upd@te.
# 3. Shows what the update would do, before it runs (vexa-update plan: the analysis, the
#    room, the boot images, the migrations and the settings changes they would make).
# 4. Runs the update as the front end would: the installed verifier (vexa-update
#    verify-patch) first, its verdict shown, then the updater with the progress bar; then
#    the boot-stage migration runs, one per stage, as the new system's boot scripts would.
# 5. Shows the boot partition before and after (name, size, checksum), what was staged
#    on the volume, every progress record in order, and a unified diff of each settings
#    file that changed.
# 6. Ends with the scheduler tasks the migrations made of the old crontab's backup jobs
#    and of the disk self-test schedule (vexa-sched list inside), and the installed boot
#    area checked against its checksum list (vexa-update verify).
# The appliance and every file of the demo are removed at the end, also after Ctrl-C.
# Exit status: the update's result code (0 when it reported success).
set -euo pipefail

B=${1:?usage: update_demo.sh BUILD_DIR}
B=$(cd "$B" && pwd)
DK=$B/tools/appliance/appliance-devkit
MKPATCH=$B/tools/patch/vexa-mkpatch
UPDATER=$B/updater/updater
ARCHIVE_MIB=${VOS_DEMO_ARCHIVE_MIB:-300}
ARCHIVE=$B/demo/hda1-${ARCHIVE_MIB}MiB.tgz
STAGES=(before_network_start before_space_assemble before_scemd_start before_service_start)

for f in "$DK" "$MKPATCH" "$UPDATER"; do
    [ -x "$f" ] || { echo "update_demo: $f is missing: build first (./run build)" >&2; exit 1; }
done
[ "$(id -u)" -eq 0 ] || { echo "update_demo: the appliance needs root" >&2; exit 1; }

bold=$(printf '\033[1m'); plain=$(printf '\033[0m')
[ -t 1 ] || { bold=; plain=; }
section() { printf '\n%s== %s%s\n' "$bold" "$*" "$plain"; }
mib() { echo $(( ($1 + 1048575) / 1048576 )); }

# ------------------------------------------------------------------------------------------
# The system archive, built once.
"$(dirname "$0")/system_archive.sh" "$ARCHIVE" "$ARCHIVE_MIB"
tar_bytes=$(xz --robot --list "$ARCHIVE" | awk '$1 == "totals" { print $5 }')
xz_bytes=$(stat -c %s "$ARCHIVE")

# ------------------------------------------------------------------------------------------
# The appliance and the patch.
V=$(mktemp -d /tmp/vos-demo.XXXXXX)
cleanup() {
    local status=$?
    trap - EXIT INT TERM
    if [ -e "$V/vos/keeper.pid" ]; then "$DK" destroy "$V/vos" || echo "update_demo: could not destroy the appliance in $V" >&2; fi
    rm -rf "$V"
    exit "$status"
}
trap cleanup EXIT
trap 'echo; echo "interrupted: taking the appliance down"; exit 130' INT TERM

section "A virtual appliance with VOS 4.1 build 2900 installed"
volume_mib=$(( $(mib "$tar_bytes") + $(mib "$xz_bytes") + 48 ))
# The boot images, hda1.tgz and the patch's updater are installed there.
boot_mib=$(( $(mib "$xz_bytes") + $(mib "$(stat -c %s "$UPDATER")") + 16 ))
system_mib=$(( $(mib "$tar_bytes") + 32 ))    # the analysis wants room for the extracted system
# The vendor's signing key; the appliance trusts its public half.
openssl genpkey -algorithm ed25519 -out "$V/vendor.pem"
"$DK" create "$V/vos" --volume-size "$volume_mib" --boot-size "$boot_mib" --system-size "$system_mib" \
    --trust-key "$V/vendor.pem"
R=$V/vos/root
in_appliance() { "$DK" run "$V/vos" -- "$@"; }

# A BIOS image as release patches carry one (this board's is current: it is only copied
# for a later system migration).
head -c 65536 /dev/urandom >"$V/bios.ROM"
"$MKPATCH" --updater "$UPDATER" --major 4 --minor 2 --buildnumber 3211 --archive-xz "$ARCHIVE" \
    --file bios.ROM="$V/bios.ROM" --trailer --sign-key "$V/vendor.pem" "$R/volume1/upd@te"
echo "trusted key: $(ls "$R/etc.defaults/update-keys"); the patch's manifest.vexa is signed by it"
echo "patch: VOS 4.2 build 3211 in /volume1/upd@te; hda1.tgz $(mib "$xz_bytes") MiB" \
    "(a tar of $(mib "$tar_bytes") MiB); /volume1 is $volume_mib MiB, the boot partition $boot_mib MiB"

# The boot partition's files: name, size and the start of their SHA-256, mounted read-only
# inside the appliance while nothing else uses it.
boot_listing() {
    in_appliance /bin/sh -c 'mkdir -p /mnt/boot && mount -o ro /dev/vexaboot2 /mnt/boot &&
        cd /mnt/boot && find . -type f | LC_ALL=C sort | while read -r f; do
            printf "%s %s %s\n" "${f#./}" "$(stat -c %s "$f")" "$(sha256sum "$f" | cut -c1-16)"; done;
        cd / && umount /mnt/boot'
}
# The settings: every file under /etc, /etc.defaults, /usr/vexa and /var (logs aside).
settings_snapshot() {
    mkdir -p "$1"
    (cd "$R" && tar -cf - --exclude=var/log --exclude=var/run $(ls -d etc etc.defaults usr/vexa var 2>/dev/null)) |
        tar -C "$1" -xf -
}
boot_before=$(boot_listing)
settings_snapshot "$V/before"

# ------------------------------------------------------------------------------------------
# What the update would do, asked before it runs; its settings changes come from the
# migrations run over a throwaway copy of the settings. Compare them with the real ones
# shown after the update.
section "Before the update: vexa-update plan /volume1/upd@te (writes nothing)"
plan_began=$EPOCHREALTIME
set +e
in_appliance /usr/bin/vexa-update plan /volume1/upd@te | sed 's/^/  /'
plan_status=${PIPESTATUS[0]}
set -e
[ "$plan_status" = 0 ] || echo "  vexa-update plan ended with exit status $plan_status"
awk -v a="$plan_began" -v b="$EPOCHREALTIME" 'BEGIN { printf "the plan took %.1f s\n", b - a }'

# ------------------------------------------------------------------------------------------
# The update.
section "The update: vexa-update verify-patch /volume1/upd@te, then /volume1/upd@te/updater"
began=$EPOCHREALTIME
set +e
# strace records every progress record the updater writes (only the updater itself: the
# decompression runs in a child), so that the trail below is complete. What the updater and
# the commands it runs write on standard error is kept apart, so that the bar stays readable.
# --patch: the updater runs behind strace, so the dev kit is told which patch the installed
# verifier must accept before the updater is started.
"$DK" run "$V/vos" --progress --patch /volume1/upd@te -- /bin/sh -c 'exec /usr/bin/strace -qq -o /tmp/progress.trace \
    -e trace=write -P /tmp/update.progress /volume1/upd@te/updater 2>/tmp/updater.stderr'
result=$?
set -e
if [ -s "$R/tmp/updater.stderr" ]; then
    echo "what the updater's commands wrote on standard error:"
    sed 's/^/  | /' "$R/tmp/updater.stderr"
    if grep -q "^cp: cannot stat" "$R/tmp/updater.stderr"; then
        echo "  (expected: the backup copies every image the boot image table names, and cp reports"
        echo "  those this appliance's boot partition does not hold; the backup counts them as absent)"
    fi
fi
awk -v a="$began" -v b="$EPOCHREALTIME" 'BEGIN { printf "the update took %.1f s\n", b - a }'
settings_snapshot "$V/after_all"

section "Boot-stage migration runs (as the new system's boot scripts run them)"
any_failed=0
for stage in "${STAGES[@]}"; do
    set +e
    in_appliance /volume1/upd@te/updater -c "$stage" -p /etc.defaults/VERSION
    status=$?
    set -e
    printf '  updater -c %-22s exit status %s\n' "$stage" "$status"
    [ "$status" = 0 ] || any_failed=1
    settings_snapshot "$V/after_$stage"
done
if [ "$any_failed" = 1 ]; then
    echo "  (255: an action of that stage reported failure; the backup schedule migration of"
    echo "  before_service_start always does, also when every job moved: see the tasks below)"
fi
boot_after=$(boot_listing)

# ------------------------------------------------------------------------------------------
# What changed.
section "Progress records, in order"
sed -n 's/^write([0-9]*, "\([APCR]\):\(-\{0,1\}[0-9]*\):.*/\1 \2/p' "$R/tmp/progress.trace" |
    awk '{ line = line (NR > 1 ? ", " : "") $0 } END { print line }' | fold -s -w 92 | sed 's/^/  /'

section "The boot partition (/dev/vexaboot2) before and after"
join -a1 -a2 -e - -o 0,1.2,1.3,2.2,2.3 <(echo "$boot_before" | LC_ALL=C sort) <(echo "$boot_after" | LC_ALL=C sort) |
    awk 'BEGIN { printf "  %-18s %12s %-16s   %12s %-16s\n", "file", "size before", "sha256", "size after", "sha256" }
         { mark = ($2 == $4 && $3 == $5) ? "" : "  <- changed"
           printf "  %-18s %12s %-16s   %12s %-16s%s\n", $1, $2, $3, $4, $5, mark }'

section "Staged on /volume1"
staged=0
for name in VexaUpgrade.tar VexaUpgrade.tar.gz VexaUpgradePackages VexaUpgradeIndexdb.tgz vexab@ckup; do
    [ -e "$R/volume1/$name" ] || continue
    staged=1
    printf '  %-24s %12s bytes\n' "$name" "$(du -sb "$R/volume1/$name" | cut -f1)"
done
[ "$staged" = 1 ] || echo "  nothing"
if [ -f "$R/volume1/VexaUpgrade.tar" ]; then
    echo "  VexaUpgrade.tar holds $(tar -tf "$R/volume1/VexaUpgrade.tar" | wc -l) files, e.g.:"
    tar -tf "$R/volume1/VexaUpgrade.tar" | awk 'NR % 2000 == 1' | head -4 | sed 's/^/    /'
fi

# Each migration run's changes apart: the update's own (stage all: the plan above shows them
# action by action) and each boot stage's.
section "Settings files the migrations changed, by the run that changed them"
previous=before
any_change=0
for run in all "${STAGES[@]}"; do
    if [ "$run" = all ]; then
        what="the update's migrations (stage all; which action made each change: the plan above)"
    else
        what="updater -c $run (the rows of stage $run in the plan's two tables above)"
    fi
    if ! diff -ruN --no-dereference "$V/$previous" "$V/after_$run" >"$V/settings.diff"; then
        any_change=1
        echo "-- made by $what:"
        sed -e "s|$V/$previous/|/|; s|$V/after_$run/|/|" "$V/settings.diff"
    fi
    previous=after_$run
done
[ "$any_change" = 1 ] || echo "  none"

section "Scheduler tasks the migrations made (vexa-sched list: id, backend, state, next run, name)"
set +e
tasks=$(in_appliance /usr/bin/vexa-sched list)
status=$?
set -e
if [ "$status" != 0 ]; then
    echo "  vexa-sched list failed with exit status $status"
elif [ -z "$tasks" ]; then
    echo "  none"
else
    echo "$tasks" | sed 's/^/  /'
fi

section "The boot area after the update: vexa-update verify"
set +e
in_appliance /usr/bin/vexa-update verify | sed 's/^/  /'
verify_status=${PIPESTATUS[0]}
set -e
[ "$verify_status" = 0 ] || echo "  vexa-update verify ended with exit status $verify_status"

section "Result"
if [ "$result" = 0 ]; then
    echo "  the update reported success (R 0, upgrade_success)"
else
    echo "  the update ended with result $result (see the progress bar's last line above)"
    echo "  the system log of the run: $V/vos/syslog.log (removed when the demo ends)"
fi
exit "$result"
