#!/usr/bin/env bash
# What a full task store costs a complete update.
#
#   bench/update_task_store.sh BUILD_DIR [RUNS] [TASKS]   (as root; RUNS 5, TASKS 4000)
#
# In one appliance (update_bench_common.sh), alternately RUNS times each, from the same
# reset state every time, a complete update (/volume1/upd@te/updater, 256 MiB system
# archive unless BENCH_ARCHIVE_MIB says otherwise):
#   (a) with no scheduled tasks: an empty task store and no scheduler lines in the crontab;
#   (b) with TASKS daily tasks in the task store (the working copy /tmp/scheduled_tasks and
#       the persistent /usr/vexa/etc/scheduled_tasks) and their lines in /etc/crontab.
# Each run is timed inside the appliance as a whole process: wall time and the processor
# time of every process it started. Prints every run, the medians and means and the ratios
# (b)/(a); target at most 1.10.
set -euo pipefail
B=$(cd "${1:?usage: update_task_store.sh BUILD_DIR [RUNS] [TASKS]}" && pwd)
RUNS=${2:-5}
TASKS=${3:-4000}
source "$(dirname "$0")/update_bench_common.sh"

bench_setup

# The store and crontab of both states, made once on the host side of the appliance.
mkdir -p "$W/tasks-none" "$W/tasks-full"
cp "$R/etc/crontab" "$W/crontab.orig"
awk -v n="$TASKS" 'BEGIN { for (i = 1; i <= n; ++i)
    printf "[%d]\nid=%d\nname=Task %d\nrun hour=%d\nrun min=%d\napp=\napp name=\naction=\ncmd=dHJ1ZQ==\nstate=enabled\ntype=daily\n",
        i, i, i, i % 24, i % 60 }' > "$W/tasks-full/store"
: > "$W/tasks-none/store"
awk -v n="$TASKS" 'BEGIN { for (i = 1; i <= n; ++i)
    printf "%d\t%d\t*\t*\t*\troot\t/tmp/vexaschedtask --run id=%d\n", i % 60, i % 24, i }' > "$W/tasks-full/cron"
: > "$W/tasks-none/cron"

# Puts the state in place after the reset of the patch and the boot partition.
tasks_reset() {
    local state=$W/tasks-$1
    mkdir -p "$R/usr/vexa/etc"
    cp "$state/store" "$R/tmp/scheduled_tasks"
    cp "$state/store" "$R/usr/vexa/etc/scheduled_tasks"
    cat "$W/crontab.orig" "$state/cron" > "$R/etc/crontab"
    sync
}

timed() {
    printf '%s\n' 't0=$(date +%s%N)' "$1" 'rc=$?; t1=$(date +%s%N)' \
        'times >/tmp/times.out  # in this shell: a subshell would count only its own children' \
        'cpu=$(awk "NR == 2 { gsub(/[ms]/, \" \"); print (\$1 * 60 + \$2 + \$3 * 60 + \$4) * 1000 }" /tmp/times.out)' \
        'echo "$rc $(( (t1 - t0) / 1000000 )) ${cpu%.*}"'
}
update=$(timed '/volume1/upd@te/updater >/dev/null 2>&1')

a_times=() a_cpu=() b_times=() b_cpu=() results=()
for i in $(seq "$RUNS"); do
    bench_reset
    tasks_reset none
    read -r rc ms cpu < <(inside "$update")
    a_times+=("$ms") a_cpu+=("$cpu") results+=("$rc")
    bench_reset
    tasks_reset full
    read -r rc_b ms_b cpu_b < <(inside "$update")
    b_times+=("$ms_b") b_cpu+=("$cpu_b") results+=("$rc_b")
    printf 'run %d: (a) no tasks %6d ms, cpu %6d ms (result %s)   (b) %d tasks %6d ms, cpu %6d ms (result %s)\n' \
        "$i" "$ms" "$cpu" "$rc" "$TASKS" "$ms_b" "$cpu_b" "$rc_b"
done

read -r a_med a_mean < <(stats "${a_times[@]}")
read -r b_med b_mean < <(stats "${b_times[@]}")
read -r ac_med ac_mean < <(stats "${a_cpu[@]}")
read -r bc_med bc_mean < <(stats "${b_cpu[@]}")
echo "(a) no tasks:       wall median $a_med ms, mean $a_mean ms; cpu median $ac_med ms, mean $ac_mean ms"
echo "(b) $TASKS tasks:   wall median $b_med ms, mean $b_mean ms; cpu median $bc_med ms, mean $bc_mean ms"
awk -v a="$a_med" -v b="$b_med" -v am="$a_mean" -v bm="$b_mean" -v ac="$ac_med" -v bc="$bc_med" \
    -v acm="$ac_mean" -v bcm="$bc_mean" \
    'BEGIN { printf "ratio (b)/(a): wall %.3f (medians), %.3f (means); cpu %.3f (medians), %.3f (means); target at most 1.10\n", b / a, bm / am, bc / ac, bcm / acm }'
echo "load after the runs: $(cut -d' ' -f1-3 /proc/loadavg)"
for rc in "${results[@]}"; do
    if [ "$rc" != 0 ]; then
        echo "note: an update ended with result $rc, not 0"
        break
    fi
done
