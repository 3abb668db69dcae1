#!/usr/bin/env bash
# Times `novat-build-sign sign --binary` on a 1 GiB file against coreutils'
# sha256sum of the same file, in one run, and reports the ratio of the medians
# and the peak resident memory of sign.
#
#   bench/sign_binary.sh [path/to/novat-build-sign]
#
# Without an argument the release build is used (built first when missing).
# REPS (default 5) sets the repetitions, SIZE_MIB (default 1024) the file size.
# The file is read once before timing so both tools hash from the page cache.
set -euo pipefail
cd "$(dirname "$0")/.."

reps=${REPS:-5}
size_mib=${SIZE_MIB:-1024}
bin=${1:-}
if [[ -z "$bin" ]]; then
  bin="$PWD/build/release/tool/novat-build-sign"
  if [[ ! -x "$bin" ]]; then
    cmake --preset release >/dev/null
    cmake --build --preset release -j "$(nproc)" --target novat-build-sign >/dev/null
  fi
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$bin" generate-keys --output-dir "$work/keys" >/dev/null 2>&1
head -c "$((size_mib * 1024 * 1024))" /dev/urandom >"$work/artifact"
cat "$work/artifact" >/dev/null

now_ns() { date +%s%N; }
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

sign_once() {
  "$bin" sign --primitive envoy --build-id bench --target x86_64-unknown-linux-gnu \
    --binary "$work/artifact" --binary-version 0.0.0 \
    --ed25519-seed "$work/keys/ed25519.seed" --mldsa-secret "$work/keys/mldsa65.secret" \
    --key-id bench -o "$work/manifest.json" 2>/dev/null
}

sign_ns=()
sum_ns=()
for ((i = 0; i < reps; i++)); do
  t0=$(now_ns); sign_once; t1=$(now_ns)
  sha256sum "$work/artifact" >/dev/null; t2=$(now_ns)
  sign_ns+=($((t1 - t0)))
  sum_ns+=($((t2 - t1)))
done

# The two tools must agree on the hash.
want="sha256:$(sha256sum "$work/artifact" | cut -d' ' -f1)"
grep -q "\"binary_hash\": \"$want\"" "$work/manifest.json" || { echo "hash mismatch" >&2; exit 1; }

sign_med=$(printf '%s\n' "${sign_ns[@]}" | median)
sum_med=$(printf '%s\n' "${sum_ns[@]}" | median)

if [[ -x /usr/bin/time ]]; then
  rss_kib=$( { /usr/bin/time -f '%M' "$bin" sign --primitive envoy --build-id bench \
    --target x86_64-unknown-linux-gnu --binary "$work/artifact" --binary-version 0.0.0 \
    --ed25519-seed "$work/keys/ed25519.seed" --mldsa-secret "$work/keys/mldsa65.secret" \
    --key-id bench -o "$work/manifest.json" 2>&1 >/dev/null | tail -n 1; } )
else
  rss_kib="n/a"
fi

awk -v s="$sign_med" -v h="$sum_med" -v n="$reps" -v mib="$size_mib" -v rss="$rss_kib" 'BEGIN {
  printf "file:            %d MiB, %d repetitions, medians\n", mib, n
  printf "sign --binary:   %.3f s  (%.0f MiB/s)\n", s / 1e9, mib / (s / 1e9)
  printf "sha256sum:       %.3f s  (%.0f MiB/s)\n", h / 1e9, mib / (h / 1e9)
  printf "ratio:           %.3f x sha256sum (goal <= 0.300)\n", s / h
  printf "sign peak RSS:   %s KiB\n", rss
}'
