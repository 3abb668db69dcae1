#!/usr/bin/env bash
# Whole-process time and peak resident memory of `sign` on large JSON inputs,
# each row as a ratio to its yardstick measured in the same run:
#
#   extras: object     sign --extras, {"path": "sha256:...", ...}    peak RSS / input size
#   extras: string     sign --extras, one huge string                peak RSS / input size
#   extras: numbers    sign --extras, [0,1,2,...] small integers     peak RSS / input size
#   manifest-from      sign --manifest-from on a function manifest   wall time / sha256sum of
#                      (200,000 entries, ~57 MB)                     the same file; peak RSS / input
#
# Every command runs once to warm the page cache, then REPEAT rounds (default
# 5) run sign and sha256sum alternately so both see the same background load.
# Each row prints min / median / max over the rounds. Peak RSS comes from
# wait4() for the child alone.
#
# Usage: bench/json_rss.sh [path/to/novat-build-sign]
# Without an argument the release build in BUILD_DIR (default build/release)
# is built and used. Environment: REPEAT, EXTRAS_MIB (size of each extras
# input, default 128), FUNCTIONS (entries of the function manifest, default
# 200000), BENCH_TMP (where the inputs go).
set -euo pipefail
cd "$(dirname "$0")/.."

repeat=${REPEAT:-5}
extras_mib=${EXTRAS_MIB:-128}
functions=${FUNCTIONS:-200000}
bin=${1:-}
if [[ -z "$bin" ]]; then
  build_dir=${BUILD_DIR:-build/release}
  cmake --preset release -B "$build_dir" >/dev/null
  cmake --build "$build_dir" --target novat-build-sign -j "$(nproc)" >/dev/null
  bin="$build_dir/tool/novat-build-sign"
fi
bin=$(realpath "$bin")

work=$(mktemp -d "${BENCH_TMP:-/tmp}/json-rss-XXXXXX")
trap 'rm -rf "$work"' EXIT
"$bin" generate-keys --output-dir "$work/keys" >/dev/null 2>&1

python3 - "$work" "$extras_mib" "$functions" <<'EOF'
import hashlib, sys
work, mib, functions = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
size = mib << 20

def hexrun(i, n):
    return hashlib.sha256(str(i).encode()).hexdigest()[:n] if n <= 64 else ""

# (a) an object of relative path -> hash text, in the layout of a pretty
# printer, members in ascending order.
with open(f"{work}/object.json", "w") as f:
    f.write("{\n")
    written, i = 2, 0
    digest = hashlib.sha256(b"seed").hexdigest()
    while written < size:
        line = f'  "src/module_{i % 311:03d}/file_{i:08d}.c": "sha256:{digest}",\n'
        f.write(line)
        written += len(line)
        i += 1
    f.write(f'  "zz_last": "sha256:{digest}"\n}}')

# (b) one string of plain text.
with open(f"{work}/string.json", "w") as f:
    chunk = "The quick brown fox jumps over the lazy dog. " * 1024
    f.write('"')
    left = size
    while left > 0:
        piece = chunk[:left]
        f.write(piece)
        left -= len(piece)
    f.write('"')

# (c) an array of small integers, compact.
with open(f"{work}/numbers.json", "w") as f:
    count = size // 2
    f.write("[" + ",".join(["7"] * count) + "]")

# (d) a function manifest in the manifest tool's pretty layout.
with open(f"{work}/functions.json", "w") as f:
    f.write('{\n  "version": "1.0",\n  "target": "x86_64-unknown-linux-gnu",\n')
    f.write(f'  "binary_hash": "sha256:{hashlib.sha256(b"bin").hexdigest()}",\n')
    f.write('  "binary_version": "13.1.0",\n')
    f.write('  "generated_at": "2026-12-12T09:26:53.589793238+00:00",\n')
    f.write('  "functions": {\n')
    offset = 0x401000
    for i in range(functions):
        h = hashlib.sha256(i.to_bytes(8, "little")).hexdigest()
        size_i = 16 + (int(h[:8], 16) % 4000)
        sep = "," if i + 1 < functions else ""
        f.write(f'    "{offset:016x}": {{\n'
                f'      "name": "engine::module_{i % 97}::function_{i}",\n'
                f'      "offset": {offset},\n'
                f'      "size": {size_i},\n'
                f'      "hash": "sha256:{h}",\n'
                f'      "first_bytes": "{h[:40]}"\n'
                f'    }}{sep}\n')
        offset += size_i
    f.write('  },\n')
    f.write(f'  "manifest_hash": "sha256:{hashlib.sha256(b"m").hexdigest()}",\n')
    f.write('  "signature": {\n    "classical": "AA==",\n    "classical_algorithm": "Ed25519",\n'
            '    "pqc": "AA==",\n    "pqc_algorithm": "ML-DSA-65",\n    "key_id": "tool"\n  },\n')
    f.write('  "metadata": {\n    "exec_segment_vaddr": 4194304,\n    "text_section_vaddr": 4198400,\n'
            '    "text_section_offset": 4096\n  }\n}')
EOF

python3 - "$bin" "$work" "$repeat" <<'EOF'
import os, statistics, subprocess, sys, time
bin, work, repeat = sys.argv[1], sys.argv[2], int(sys.argv[3])
common = [bin, "sign", "--primitive", "optic", "--build-id", "bench", "--target",
          "x86_64-unknown-linux-gnu", "--binary-version", "0",
          "--ed25519-seed", f"{work}/keys/ed25519.seed",
          "--mldsa-secret", f"{work}/keys/mldsa65.secret", "--key-id", "bench",
          "--output", f"{work}/manifest.json"]

def run(args):
    """Wall seconds and peak RSS in bytes of one run of args."""
    start = time.perf_counter()
    proc = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.perf_counter() - start
    err = proc.stderr.read().decode(errors="replace")
    proc.stderr.close()
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        sys.exit(f"{' '.join(args[:2])} failed ({proc.returncode}): {err}")
    return wall, usage.ru_maxrss * 1024

def spread(xs):
    return f"{min(xs):6.2f} {statistics.median(xs):6.2f} {max(xs):6.2f}"

cases = [
    ("extras: object", ["--binary-hash", "sha256:0", "--extras", f"{work}/object.json"], "object.json", None),
    ("extras: string", ["--binary-hash", "sha256:0", "--extras", f"{work}/string.json"], "string.json", None),
    ("extras: numbers", ["--binary-hash", "sha256:0", "--extras", f"{work}/numbers.json"], "numbers.json", None),
    ("manifest-from", ["--manifest-from", f"{work}/functions.json"], "functions.json", "sha256sum"),
]
load = open("/proc/loadavg").read().split()[:3]
print(f"cores: {os.cpu_count()}, rounds: {repeat}, load: {' '.join(load)}")
print(f"{'row':18} {'input MB':>9}  {'peak RSS / input':>22}  {'time / sha256sum':>22}  sign s (median)")
print(f"{'':18} {'':>9}  {'min    med    max':>22}  {'min    med    max':>22}")
for label, extra, name, yardstick in cases:
    path = f"{work}/{name}"
    size = os.path.getsize(path)
    sign = common + extra
    run(sign)
    if yardstick:
        run(["sha256sum", path])
    rss, ratio, walls = [], [], []
    for _ in range(repeat):
        wall, peak = run(sign)
        walls.append(wall)
        rss.append(peak / size)
        if yardstick:
            base, _ = run(["sha256sum", path])
            ratio.append(wall / base)
    timing = spread(ratio) if ratio else f"{'-':>22}"
    print(f"{label:18} {size / 1e6:9.1f}  {spread(rss):>22}  {timing:>22}  {statistics.median(walls):.3f}")
EOF
