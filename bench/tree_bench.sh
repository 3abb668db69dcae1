#!/usr/bin/env bash
# Times `sign --tree` against `find | xargs sha256sum` on two generated trees:
#   (a) 100,000 files of 1 KiB (opening and reading small files dominates)
#   (b)   2,000 files of 512 KiB (hashing throughput dominates)
# Both commands run in the same session on the same warm page cache; each is
# run once to warm up, then both run alternately REPEAT times, and the fastest
# wall time of each counts. Prints wall and CPU times, the ratio
# sign / sha256sum, and the peak resident memory of sign.
#
# Usage: bench/tree_bench.sh            (release build in build/tree-rel)
# Environment: BUILD_DIR, BENCH_TMP (where the trees go), REPEAT (default 3),
#              SMALL_FILES, LARGE_FILES (to shrink the trees for a quick try).
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${BUILD_DIR:-build/tree-rel}
repeat=${REPEAT:-3}
small_files=${SMALL_FILES:-100000}
large_files=${LARGE_FILES:-2000}

cmake --preset release -B "$build_dir" >/dev/null
cmake --build "$build_dir" --target novat-build-sign -j "$(nproc)" >/dev/null
bin=$(realpath "$build_dir/tool/novat-build-sign")

work=$(mktemp -d "${BENCH_TMP:-/tmp}/tree-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

"$bin" generate-keys --output-dir "$work/keys" >/dev/null 2>&1

# gen DIR COUNT SIZE: COUNT files of SIZE bytes of random content, 1,000 per
# directory, two directory levels deep.
gen() {
  python3 - "$1" "$2" "$3" <<'EOF'
import os, sys
root, count, size = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
block = os.urandom(size + 4096)
for i in range(count):
    d = os.path.join(root, f"g{i // 10000:02d}", f"d{(i // 1000) % 10}")
    if i % 1000 == 0:
        os.makedirs(d, exist_ok=True)
    off = (i * 61) % 4096  # distinct content per file
    with open(os.path.join(d, f"f{i:06d}.bin"), "wb") as f:
        f.write(block[off:off + size])
EOF
}

# measure CMD...: one run; prints "<wall s> <user+sys s> <peak RSS KiB>".
measure() {
  /usr/bin/time -f '%e %U %S %M' "$@" 2>&1 >/dev/null | tail -n 1 |
    awk '{ printf "%s %.2f %s\n", $1, $2 + $3, $4 }'
}

# run_case LABEL DIR GOAL: both commands once to warm the cache, then $repeat
# rounds that run them alternately (so both see the same background load);
# the fastest wall time of each counts.
run_case() {
  local label=$1 dir=$2 goal=$3
  local sign=("$bin" sign --primitive optic --build-id bench --target x86_64-unknown-linux-gnu
    --binary-version 0 --ed25519-seed "$work/keys/ed25519.seed"
    --mldsa-secret "$work/keys/mldsa65.secret" --key-id bench --tree "$dir"
    --output "$work/manifest.json")
  local pipeline=(bash -c 'find "$1" -type f -print0 | xargs -0 sha256sum >/dev/null' _ "$dir")
  "${sign[@]}" >/dev/null 2>&1
  "${pipeline[@]}"
  local best_s="" best_h="" s h
  for _ in $(seq "$repeat"); do
    s=$(measure "${sign[@]}")
    h=$(measure "${pipeline[@]}")
    if [[ -z $best_s ]] || awk -v a="${s%% *}" -v b="${best_s%% *}" 'BEGIN { exit !(a < b) }'; then best_s=$s; fi
    if [[ -z $best_h ]] || awk -v a="${h%% *}" -v b="${best_h%% *}" 'BEGIN { exit !(a < b) }'; then best_h=$h; fi
  done
  awk -v l="$label" -v s="$best_s" -v h="$best_h" -v g="$goal" 'BEGIN {
    split(s, S, " "); split(h, H, " ")
    printf "%-22s sign --tree %5.2fs (cpu %5.2fs)  sha256sum pipeline %5.2fs (cpu %5.2fs)  ratio %.2f (goal <= %.1f)  sign peak RSS %.1f MiB\n",
           l, S[1], S[2], H[1], H[2], (H[1] > 0 ? S[1] / H[1] : 0), g, S[3] / 1024
  }'
}

echo "generating (a) $small_files files of 1 KiB ..." >&2
gen "$work/a" "$small_files" 1024
echo "generating (b) $large_files files of 512 KiB ..." >&2
gen "$work/b" "$large_files" $((512 * 1024))

echo "cores: $(nproc), repeat: $repeat, $(grep -m1 -o 'sha_ni' /proc/cpuinfo || echo 'no sha_ni'), load: $(cut -d' ' -f1-3 /proc/loadavg)"
run_case "(a) ${small_files} x 1 KiB" "$work/a" 0.6
run_case "(b) ${large_files} x 512 KiB" "$work/b" 0.2
