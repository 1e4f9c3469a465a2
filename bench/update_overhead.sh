#!/usr/bin/env bash
# What the updater costs on top of the file work of an update.
#
#   bench/update_overhead.sh BUILD_DIR [RUNS]      (as root; RUNS defaults to 5)
#
# In one appliance (update_bench_common.sh), alternately RUNS times each, from the same
# reset state every time:
#   (a) a complete update: /volume1/upd@te/updater, with a 256 MiB system archive;
#   (b) the same file work with shell tools alone: mount the boot partition, back up its
#       files to /volume1/vexab@ckup, copy the patch's boot table files (hda1.tgz among
#       them) onto it, unmount, and `xz -cd` the archive to /volume1/VexaUpgrade.tar;
#   (c) the complete update of a signed patch on an appliance that trusts its key, as the
#       front end runs it: the installed verifier (vexa-update verify-patch), then the
#       updater, which checks the manifest again at the start of its analysis.
# Each run is timed inside the appliance, from just before to just after the command: wall
# time, and the processor time of every process it started (less moved by other load on
# the machine). Prints every run, the medians and means, the ratios (a)/(b), and what the
# signature costs: (c)/(a), target at most 1.02.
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
shell_tools=$(timed 'mkdir -p /tmp/bootmnt /volume1/vexab@ckup && mount /dev/vexaboot2 /tmp/bootmnt &&
        find /tmp/bootmnt -maxdepth 1 -type f -exec cp -f {} /volume1/vexab@ckup/ \; &&
        cd /volume1/upd@te &&
        cp -f zImage rd.gz vender grub_cksum.vexa hda1.tgz updater VERSION checksum.vexa /tmp/bootmnt/ &&
        umount /tmp/bootmnt && xz -cd /volume1/upd@te/hda1.tgz > /volume1/VexaUpgrade.tar')

a_times=() b_times=() a_cpu=() b_cpu=() c_times=() c_cpu=() results=()
for i in $(seq "$RUNS"); do
    bench_reset
    read -r rc ms cpu < <(inside "$update")
    a_times+=("$ms") a_cpu+=("$cpu") results+=("$rc")
    bench_reset
    read -r rc_b ms_b cpu_b < <(inside "$shell_tools")
    [ "$rc_b" = 0 ] || { echo "run $i: the shell-tool run failed ($rc_b)" >&2; exit 1; }
    b_times+=("$ms_b") b_cpu+=("$cpu_b")
    bench_reset signed
    read -r rc_c ms_c cpu_c < <(inside "$signed")
    c_times+=("$ms_c") c_cpu+=("$cpu_c") results+=("$rc_c")
    printf 'run %d: (a) update %6d ms, cpu %6d ms (result %s)   (b) shell tools %6d ms, cpu %6d ms   (c) signed %6d ms, cpu %6d ms (result %s)\n' \
        "$i" "$ms" "$cpu" "$rc" "$ms_b" "$cpu_b" "$ms_c" "$cpu_c" "$rc_c"
done

stats() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1; s += $1 } END {
    m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.0f %.0f\n", m, s / NR }'; }
read -r a_med a_mean < <(stats "${a_times[@]}")
read -r b_med b_mean < <(stats "${b_times[@]}")
read -r ac_med ac_mean < <(stats "${a_cpu[@]}")
read -r bc_med bc_mean < <(stats "${b_cpu[@]}")
read -r c_med c_mean < <(stats "${c_times[@]}")
read -r cc_med cc_mean < <(stats "${c_cpu[@]}")
echo "(a) complete update:  wall median $a_med ms, mean $a_mean ms; cpu median $ac_med ms, mean $ac_mean ms"
echo "(b) shell tools only: wall median $b_med ms, mean $b_mean ms; cpu median $bc_med ms, mean $bc_mean ms"
awk -v a="$a_med" -v b="$b_med" -v am="$a_mean" -v bm="$b_mean" -v ac="$ac_med" -v bc="$bc_med" \
    'BEGIN { printf "ratio (a)/(b): wall %.3f (medians), %.3f (means); cpu %.3f (medians); target at most 1.03\n", a / b, am / bm, ac / bc }'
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
