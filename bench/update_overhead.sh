#!/usr/bin/env bash
# What the updater costs on top of the file work of an update.
#
#   bench/update_overhead.sh BUILD_DIR [RUNS]      (as root; RUNS defaults to 5)
#
# In one appliance (update_bench_common.sh), alternately RUNS times each, from the same
# reset state every time:
#   (a) a complete update: /volume1/upd@te/updater, with a 256 MiB system archive;
#   (b) the file work every update does, with the same shell tools alone: mount the boot
#       partition, back up its files to /volume1/vexab@ckup, gather the checksum lines of
#       the patch's boot table files (grep -i) while copying the files (hda1.tgz among
#       them) onto it, install the gathered list, verify: cksum every listed file on the
#       partition, unmount; mount and unmount the factory partition (a system too new for
#       its boot loader update); `xz -cd` the archive to /volume1/VexaUpgrade.tar; the copy
#       of the images for a system migration: mount the system partition at /tmpRoot,
#       replace /tmpRoot/.vexa/patch and copy the listed images into it (up to the first
#       the patch does not carry, bios.ROM here), unmount; remove the backup folder;
#   (b0) the narrower baseline this benchmark used first (no checksum gathering, verify,
#       factory partition, migration copy or backup removal), kept for comparison;
#   (c) the complete update of a signed patch on an appliance that trusts its key, as the
#       front end runs it: the installed verifier (vexa-update verify-patch), then the
#       updater, which checks the manifest again at the start of its analysis.
# Each run is timed inside the appliance, from just before to just after the command: wall
# time, and the processor time of every process it started (less moved by other load on
# the machine). Prints every run, the medians and means, the ratios (a)/(b) (target at
# most 1.02 in processor time) and (a)/(b0), and what the signature costs: (c)/(a), target
# at most 1.02.
set -euo pipefail
B=$(cd "${1:?usage: update_overhead.sh BUILD_DIR [RUNS]}" && pwd)
RUNS=${2:-5}
source "$(dirname "$0")/update_bench_common.sh"

bench_setup

# Each run prints its status, its wall time and the processor time (user + system) of all
# the processes it started, from the shell's `times` (ms).
timed() {
    printf '%s\n' 't0=$(date +%s%N)' "$1" 'rc=$?; t1=$(date +%s%N)' \
        'times >/tmp/times.out  # in this shell: a subshell would count only its own children' \
        'cpu=$(awk "NR == 2 { gsub(/[ms]/, \" \"); print (\$1 * 60 + \$2 + \$3 * 60 + \$4) * 1000 }" /tmp/times.out)' \
        'echo "$rc $(( (t1 - t0) / 1000000 )) ${cpu%.*}"'
}
update=$(timed '/volume1/upd@te/updater >/dev/null 2>&1')
signed=$(timed '/usr/bin/vexa-update verify-patch /volume1/upd@te >/dev/null 2>&1 &&
        /volume1/upd@te/updater >/dev/null 2>&1')
narrow_tools=$(timed 'mkdir -p /tmp/bootmnt /volume1/vexab@ckup && mount /dev/vexaboot2 /tmp/bootmnt &&
        find /tmp/bootmnt -maxdepth 1 -type f -exec cp -f {} /volume1/vexab@ckup/ \; &&
        cd /volume1/upd@te &&
        cp -f zImage rd.gz vender grub_cksum.vexa hda1.tgz updater VERSION checksum.vexa /tmp/bootmnt/ &&
        umount /tmp/bootmnt && xz -cd /volume1/upd@te/hda1.tgz > /volume1/VexaUpgrade.tar')
# The system partition is /dev/md0 on a model with RAID support, else /dev/sda1, as the
# updater finds it. The verify's four-byte sample per file is left out: no tool reads it.
shell_tools=$(timed 'ok=1; mkdir -p /tmp/bootmnt /volume1/vexab@ckup && mount /dev/vexaboot2 /tmp/bootmnt &&
        find /tmp/bootmnt -maxdepth 1 -type f -exec cp -f {} /volume1/vexab@ckup/ \; &&
        cd /volume1/upd@te && rm -f /tmp/checksum.vexa.tmp || ok=0
        for f in zImage rd.gz vender grub_cksum.vexa hda1.tgz updater VERSION; do
            [ $ok = 1 ] && grep -i "$f" checksum.vexa >> /tmp/checksum.vexa.tmp && cp -f "$f" /tmp/bootmnt || ok=0
        done
        [ $ok = 1 ] && cp -f /tmp/checksum.vexa.tmp /tmp/bootmnt/checksum.vexa || ok=0
        while [ $ok = 1 ] && read -r crc size name rest; do
            case $crc in "#"*) break ;; esac
            /usr/bin/cksum -o 3 "/tmp/bootmnt/$name" > /tmp/cksum.tmp || ok=0
        done < /tmp/bootmnt/checksum.vexa
        [ $ok = 1 ] && umount /tmp/bootmnt && mount /dev/vexaboot1 /tmp/bootmnt && umount /tmp/bootmnt &&
        xz -cd /volume1/upd@te/hda1.tgz > /volume1/VexaUpgrade.tar || ok=0
        dev=/dev/sda1
        [ "$(/bin/get_key_value /etc.defaults/vexainfo.conf supportraid)" = yes ] && dev=/dev/md0
        [ $ok = 1 ] && mkdir -p /tmpRoot && mount "$dev" /tmpRoot && rm -rf /tmpRoot/.vexa/patch &&
            mkdir -p /tmpRoot/.vexa/patch || ok=0
        for f in zImage rd.gz grub_cksum.vexa updater VERSION bios.ROM; do
            [ $ok = 1 ] && cp -f "$f" /tmpRoot/.vexa/patch 2>/dev/null || break
        done
        [ $ok = 1 ] && umount -f /tmpRoot && rm -rf /volume1/vexab@ckup || ok=0
        [ $ok = 1 ]')

a_times=() b_times=() a_cpu=() b_cpu=() c_times=() c_cpu=() n_times=() n_cpu=() results=()
for i in $(seq "$RUNS"); do
    bench_reset
    read -r rc ms cpu < <(inside "$update")
    a_times+=("$ms") a_cpu+=("$cpu") results+=("$rc")
    bench_reset
    read -r rc_b ms_b cpu_b < <(inside "$shell_tools")
    [ "$rc_b" = 0 ] || { echo "run $i: the shell-tool run failed ($rc_b)" >&2; exit 1; }
    b_times+=("$ms_b") b_cpu+=("$cpu_b")
    bench_reset
    read -r rc_n ms_n cpu_n < <(inside "$narrow_tools")
    [ "$rc_n" = 0 ] || { echo "run $i: the narrow shell-tool run failed ($rc_n)" >&2; exit 1; }
    n_times+=("$ms_n") n_cpu+=("$cpu_n")
    bench_reset signed
    read -r rc_c ms_c cpu_c < <(inside "$signed")
    c_times+=("$ms_c") c_cpu+=("$cpu_c") results+=("$rc_c")
    printf 'run %d: (a) update %6d ms, cpu %6d ms (result %s)   (b) shell tools %6d ms, cpu %6d ms   (b0) narrow %6d ms, cpu %6d ms   (c) signed %6d ms, cpu %6d ms (result %s)\n' \
        "$i" "$ms" "$cpu" "$rc" "$ms_b" "$cpu_b" "$ms_n" "$cpu_n" "$ms_c" "$cpu_c" "$rc_c"
done

read -r a_med a_mean < <(stats "${a_times[@]}")
read -r b_med b_mean < <(stats "${b_times[@]}")
read -r ac_med ac_mean < <(stats "${a_cpu[@]}")
read -r bc_med bc_mean < <(stats "${b_cpu[@]}")
read -r n_med n_mean < <(stats "${n_times[@]}")
read -r nc_med nc_mean < <(stats "${n_cpu[@]}")
read -r c_med c_mean < <(stats "${c_times[@]}")
read -r cc_med cc_mean < <(stats "${c_cpu[@]}")
echo "(a) complete update:  wall median $a_med ms, mean $a_mean ms; cpu median $ac_med ms, mean $ac_mean ms"
echo "(b) shell tools only: wall median $b_med ms, mean $b_mean ms; cpu median $bc_med ms, mean $bc_mean ms"
echo "(b0) narrow baseline: wall median $n_med ms, mean $n_mean ms; cpu median $nc_med ms, mean $nc_mean ms"
awk -v a="$a_med" -v b="$b_med" -v am="$a_mean" -v bm="$b_mean" -v ac="$ac_med" -v bc="$bc_med" \
    -v acm="$ac_mean" -v bcm="$bc_mean" \
    'BEGIN { printf "ratio (a)/(b): wall %.3f (medians), %.3f (means); cpu %.3f (medians), %.3f (means); target at most 1.02 in cpu\n", a / b, am / bm, ac / bc, acm / bcm }'
awk -v a="$a_med" -v b="$n_med" -v am="$a_mean" -v bm="$n_mean" -v ac="$ac_med" -v bc="$nc_med" \
    -v acm="$ac_mean" -v bcm="$nc_mean" \
    'BEGIN { printf "ratio (a)/(b0): wall %.3f (medians), %.3f (means); cpu %.3f (medians), %.3f (means)\n", a / b, am / bm, ac / bc, acm / bcm }'
echo "(c) signed update:    wall median $c_med ms, mean $c_mean ms; cpu median $cc_med ms, mean $cc_mean ms"
awk -v a="$a_med" -v c="$c_med" -v am="$a_mean" -v cm="$c_mean" -v ac="$ac_med" -v cc="$cc_med" \
    'BEGIN { printf "signature and manifest cost (c)/(a): wall %.3f (medians), %.3f (means); cpu %.3f (medians); target at most 1.02\n", c / a, cm / am, cc / ac }'
echo "load after the runs: $(cut -d' ' -f1-3 /proc/loadavg)"
for rc in "${results[@]}"; do
    if [ "$rc" != 0 ]; then
        echo "note: the update ended with result $rc, not 0 (see update_demo.sh for the parts still missing)"
        break
    fi
done
