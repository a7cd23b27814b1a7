#!/usr/bin/env bash
# compress_file against gzip -6 and pigz on the same dump of bench/make_dump.py, in one run; peak
# memory for two dump sizes; the restore's decoder on our output against a one-stream file. See
# bench/README.md.
#   bench/compress.sh [DUMP_MIB] [BIG_DUMP_MIB]      (defaults 1024 and 4096; BIG 0 skips it)
# BENCH_RUNS runs per side (default 3). Builds a Release test host in build/bench; everything it
# writes (about 3 times the dump, plus the big dump) goes under /tmp and is removed at the end.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dump_mib=${1:-1024}
big_mib=${2:-4096}
runs=${BENCH_RUNS:-3}
cores=$(nproc)

# BENCH_BIN names a folder with both programs already built (an older build, to compare).
bin=${BENCH_BIN:-}
if [ -z "$bin" ]; then
    build="$root/build/bench"
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARNWICK_SANITIZE=OFF \
        -DTARNWICK_BUILD_TESTS=ON > /dev/null
    cmake --build "$build" -j4 --target tarnwick-testhost tarnwick-gzip-bench > /dev/null
    bin="$build/bin"
fi
testhost="$bin/tarnwick-testhost"
gzbench="$bin/tarnwick-gzip-bench"

work=$(mktemp -d /tmp/tarnwick-compress-XXXXXX)
trap 'rm -rf "$work"' EXIT
dump="$work/dump.sql"
python3 "$root/bench/make_dump.py" "$dump_mib" > "$dump"

# One script per side, so that /usr/bin/time measures exactly that side's processes. pigz and gzip
# do not sync their output, compress_file does: "+ sync" sides sync it afterwards.
side() {  # name, shell text
    printf '#!/bin/sh\nset -e\n%s\n' "$2" > "$work/$1"
    chmod +x "$work/$1"
}
args=$(jq -cn --arg src "$dump" --arg dest "$work/ours.gz" '{sourcePath: $src, destPath: $dest}')
printf '%s' "$args" > "$work/args.json"
side compress_file "out=\$(\"$testhost\" invoke compress_file \"\$(cat '$work/args.json')\")
case \"\$out\" in *'\"ok\"'*) ;; *) echo \"\$out\" >&2; exit 1 ;; esac"
side compress_file_no_sync "\"$gzbench\" compress --no-sync '$dump' '$work/ours_unsynced.gz'"
side gzip6 "gzip -6 -c '$dump' > '$work/gzip.gz'"
side gzip6_sync "gzip -6 -c '$dump' > '$work/gzip_synced.gz'; sync --data '$work/gzip_synced.gz'"
side pigz "pigz -6 -p $cores -c '$dump' > '$work/pigz.gz'; sync --data '$work/pigz.gz'"
side pigz_no_sync "pigz -6 -p $cores -c '$dump' > '$work/pigz_unsynced.gz'"
sides=(compress_file pigz compress_file_no_sync pigz_no_sync gzip6 gzip6_sync)

measure() {  # label, script: appends "label wall cpu peak_kB load"
    /usr/bin/time -f '%e %U %S %M' -o "$work/time.out" "$work/$2" > /dev/null
    awk -v label="$1" -v avg="$(cut -d' ' -f1 /proc/loadavg)" \
        '{ printf "%s %s %.2f %s %s\n", label, $1, $2 + $3, $4, avg }' "$work/time.out" >> "$work/times"
}
median() {  # label, column (2 wall, 3 cpu, 4 peak)
    awk -v label="$1" -v col="$2" '$1 == label { print $col }' "$work/times" | sort -g |
        awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }

# Correctness first.
"$work/compress_file"
gzip -t "$work/ours.gz"
gzip -dc "$work/ours.gz" | cmp - "$dump"

# In turns, forwards and backwards, so that a busy spell of the shared machine falls on every side.
echo "=== $runs rounds of: ${sides[*]}"
for ((i = 0; i < runs; i++)); do
    if ((i % 2 == 0)); then order=("${sides[@]}"); else order=(); for s in "${sides[@]}"; do order=("$s" "${order[@]}"); done; fi
    for s in "${order[@]}"; do measure "$s" "$s"; done
done

echo "=== the restore's decoder: our file against gzip -6's one stream"
side decode_ours "\"$gzbench\" gunzip '$work/ours.gz' '$work/back.sql'"
side decode_gzip "\"$gzbench\" gunzip '$work/gzip.gz' '$work/back.sql'"
for ((i = 0; i < runs; i++)); do measure decode_ours decode_ours; measure decode_gzip decode_gzip; done
cmp "$work/back.sql" "$dump"
rm -f "$work/back.sql" "$work/"*_unsynced.gz "$work/gzip_synced.gz"

big_line=""
if ((big_mib > 0)); then
    echo "=== peak memory on a $big_mib MiB dump"
    python3 "$root/bench/make_dump.py" "$big_mib" > "$work/big.sql"
    printf '%s' "$(jq -cn --arg src "$work/big.sql" --arg dest "$work/big.sql.gz" '{sourcePath: $src, destPath: $dest}')" > "$work/args.json"
    measure compress_file_big compress_file
    big_line="compress_file, $big_mib MiB: wall $(median compress_file_big 2) s, peak RSS $(median compress_file_big 4) kB"
fi

size_of() { stat -c %s "$1"; }
cat <<REPORT

=== summary ($runs runs per side, medians; wall and CPU in s, peak RSS in kB)
machine: $cores cores; load average at each run in the last column below
dump: $(size_of "$dump") B
REPORT
for s in "${sides[@]}" decode_ours decode_gzip; do
    printf '%-22s wall %7s  cpu %7s  peak %7s\n' "$s" "$(median "$s" 2)" "$(median "$s" 3)" "$(median "$s" 4)"
done
cat <<REPORT
ratios (wall): compress_file / pigz+sync $(ratio "$(median compress_file 2)" "$(median pigz 2)"), compress_file / gzip -6 $(ratio "$(median compress_file 2)" "$(median gzip6 2)"), compress_file / gzip -6+sync $(ratio "$(median compress_file 2)" "$(median gzip6_sync 2)")
               no-sync / gzip -6 $(ratio "$(median compress_file_no_sync 2)" "$(median gzip6 2)"), no-sync / pigz no-sync $(ratio "$(median compress_file_no_sync 2)" "$(median pigz_no_sync 2)"), decoder ours / one stream $(ratio "$(median decode_ours 2)" "$(median decode_gzip 2)")
sizes: compress_file $(size_of "$work/ours.gz") B, gzip -6 $(size_of "$work/gzip.gz") B, pigz $(size_of "$work/pigz.gz") B; ours / gzip -6 $(ratio "$(size_of "$work/ours.gz")" "$(size_of "$work/gzip.gz")")
$big_line
all runs (label wall cpu peak load):
$(cat "$work/times")
REPORT
