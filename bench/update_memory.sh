#!/usr/bin/env bash
# The updater's own peak resident memory during a complete update with a 256 MiB archive.
#
#   bench/update_memory.sh BUILD_DIR [RUNS]      (as root; RUNS defaults to 3)
#
# In one appliance (update_bench_common.sh), RUNS complete updates, each from the reset
# state, each run under update_peak_rss, which reads the kernel's high-water mark of the
# updater process (VmHWM) as it exits; its children (shell commands, the decompression
# worker, xz) are other processes and are not counted. Prints every run and the largest
# figure against the target of 6 MiB.
set -euo pipefail
B=$(cd "${1:?usage: update_memory.sh BUILD_DIR [RUNS]}" && pwd)
RUNS=${2:-3}
source "$(dirname "$0")/update_bench_common.sh"

bench_setup
cp "$PEAK_RSS" "$R/tmp/update_peak_rss"

peak=0
for i in $(seq "$RUNS"); do
    bench_reset
    line=$(inside '/tmp/update_peak_rss /volume1/upd@te/updater 2>&1 >/dev/null | grep "^peak_rss"; :')
    kb=$(echo "$line" | sed -n 's/.*VmHWM=\([0-9]*\) kB.*/\1/p')
    result=$(cut -d: -f2 "$R/tmp/update.progress" 2>/dev/null || echo "?")
    echo "run $i: $line (progress record ends with ${result})"
    [ -n "$kb" ] && [ "$kb" -gt "$peak" ] && peak=$kb
done
awk -v kb="$peak" 'BEGIN { printf "updater peak resident memory: %d kB = %.2f MiB; target at most 6 MiB\n", kb, kb / 1024 }'
