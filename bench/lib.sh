# Shared by the benchmark scripts: installs hyperfine, builds the optimised
# kivo, and turns hyperfine's JSON export into the "ratio: R" line.
# shellcheck shell=bash
set -euo pipefail
bench_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

bench_setup() {
  "$bench_root/scripts/deps" hyperfine python3
  KIVO_BUILD_DIR=$("$bench_root/scripts/build" release "$@" | tail -n 1)
  KIVO="$KIVO_BUILD_DIR/src/kivo"
  export KIVO KIVO_BUILD_DIR
}

# bench_ratio EXPORT.json: median of the first command over the median of the second.
bench_ratio() {
  python3 - "$1" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
kivo, reference = results[0]["median"], results[1]["median"]
print(f"kivo median: {kivo * 1000:.3f} ms, reference median: {reference * 1000:.3f} ms")
print(f"ratio: {kivo / reference:.3f}")
PY
}
