#!/usr/bin/env bash
# Runs two builds of bench_viewer on the same machine, alternately (the
# stock one first in every round), and prints for every figure the median of
# the runs of each build and the ratio new/stock. The machine is shared: the
# lines of the runs, with their cores and load averages, stay in the log
# folder it names.
#
#   side_by_side.sh STOCK_BENCH_VIEWER NEW_BENCH_VIEWER [runs] [case ...]
#
# A case is the arguments of one bench_viewer run; the default cases are the
# one-viewer rates at 1080p30, 1080p60 and 4K30, glass to glass and eight
# viewers at 1080p30. Needs what bench_viewer needs (DISPLAY, root, chromium).
set -euo pipefail

[ $# -ge 2 ] || { sed -n '2,12p' "$0" >&2; exit 2; }
stock=$1
new=$2
runs=${3:-3}
shift $(($# < 3 ? $# : 3))
cases=("$@")
[ ${#cases[@]} -gt 0 ] || cases=("rate 1920x1080 30 10" "rate 1920x1080 60 10"
  "rate 3840x2160 30 10" "glass 10" "scale 10")

logs=$(mktemp -d /tmp/side_by_side.XXXXXX)
echo "logs in $logs"
for c in "${cases[@]}"; do
  tag=${c// /_}
  for ((i = 1; i <= runs; i++)); do
    for build in stock new; do
      bin=$stock
      [ $build = new ] && bin=$new
      # shellcheck disable=SC2086
      if ! timeout 300 "$bin" $c >"$logs/$build.$tag.$i" 2>&1; then
        echo "$build $c (run $i) failed: see $logs/$build.$tag.$i" >&2
      fi
      grep '^figure' "$logs/$build.$tag.$i" | sed "s/^/$build run $i: /" || true
    done
  done
done

python3 - "$logs" <<'PY'
import glob, os, re, statistics, sys
figures = {}
for path in sorted(glob.glob(os.path.join(sys.argv[1], "*.*.*"))):
    build = os.path.basename(path).split(".")[0]
    for line in open(path, errors="replace"):
        m = re.match(r"figure (\S+)\s+(\S+)\s+(\S+)", line)
        if m:
            figures.setdefault(m.group(1), {}).setdefault(build, []).append(float(m.group(2)))
            figures[m.group(1)]["unit"] = m.group(3)
print("\n%-36s %10s %10s %8s" % ("figure (median)", "stock", "new", "new/stock"))
for name, f in figures.items():
    s = statistics.median(f["stock"]) if f.get("stock") else float("nan")
    n = statistics.median(f["new"]) if f.get("new") else float("nan")
    ratio = n / s if s else float("nan")
    print("%-36s %10.2f %10.2f %8.2f  %s" % (name, s, n, ratio, f["unit"]))
PY
echo "cores $(nproc), load $(cut -d' ' -f1-3 /proc/loadavg) at the end"
