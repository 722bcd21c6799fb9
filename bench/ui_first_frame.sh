#!/usr/bin/env bash
# ui_first_frame: from process start to the first presented frame of the main
# window under Xvfb with the real backend, and the process's peak memory.
# Goals: <= 150 ms and <= 60 MB. Runs the program 15 times and takes medians.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build/release}
cmake --build --preset release --target search-collector >/dev/null

display_fd=$(mktemp)
Xvfb -displayfd 1 -screen 0 1280x800x24 -nolisten tcp >"$display_fd" 2>/dev/null &
xvfb=$!
trap 'kill $xvfb 2>/dev/null; rm -f "$display_fd"' EXIT
for _ in $(seq 100); do [ -s "$display_fd" ] && break; sleep 0.05; done
export DISPLAY=":$(head -1 "$display_fd")"

times=()
rss=()
for _ in $(seq 15); do
  # Let the display finish tearing down the previous start: back to back,
  # the X server is still busy with it and the next connection waits.
  sleep 0.5
  start=$(date +%s%N)
  line=$(COLLECTOR_FIRST_FRAME_PROBE=1 "$BUILD_DIR/app/search-collector")
  end=$(date +%s%N)
  times+=($(( (end - start) / 1000 )))
  rss+=("${line##*=}")
done
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
t=$(median "${times[@]}")
m=$(median "${rss[@]}")
ms=$(awk -v t="$t" 'BEGIN {printf "%.1f", t / 1000}')
mb=$(awk -v m="$m" 'BEGIN {printf "%.1f", m / 1024}')
echo "first frame: median ${ms} ms over 15 starts; peak RSS median ${mb} MB"
echo "ui_first_frame_rss: ratio=$(awk -v m="$mb" 'BEGIN {printf "%.2f", m / 60}') (ours ${mb} MB, peer 60 MB)"
echo "ui_first_frame: ratio=$(awk -v t="$ms" 'BEGIN {printf "%.2f", t / 150}') (ours ${ms} ms, peer 150 ms)"
