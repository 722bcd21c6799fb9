#!/usr/bin/env bash
# ui_first_frame: from process start to the first presented frame of the main
# window under Xvfb with the real backend, against a minimal program that
# presents one frame of the same size with SDL2, cairo and pango set up the
# same way (bench/first_frame_peer.cpp). Both are started alternately on the
# same Xvfb, 15 times each; medians. Goals: ours / minimal <= 1.5, and our
# peak memory <= 60 MB.
# BUILD_DIR (default build/release) is the configured build folder to build
# and run from.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build/release}
cmake --build "$BUILD_DIR" --target search-collector bench_first_frame_peer >/dev/null

display_fd=$(mktemp)
Xvfb -displayfd 1 -screen 0 1280x800x24 -nolisten tcp >"$display_fd" 2>/dev/null &
xvfb=$!
trap 'kill $xvfb 2>/dev/null; rm -f "$display_fd"' EXIT
for _ in $(seq 100); do [ -s "$display_fd" ] && break; sleep 0.05; done
export DISPLAY=":$(head -1 "$display_fd")"

ours_times=()
ours_rss=()
peer_times=()
peer_rss=()
# One start of PROGRAM: its wall time in microseconds and its peak RSS in KiB.
start_once() {
  # Let the display finish tearing down the previous start: back to back,
  # the X server is still busy with it and the next connection waits.
  sleep 0.5
  local start end line
  start=$(date +%s%N)
  line=$(COLLECTOR_FIRST_FRAME_PROBE=1 "$1") || { echo "ui_first_frame: $1 failed" >&2; return 1; }
  end=$(date +%s%N)
  case "$line" in
    *peak-rss-kib=[0-9]*) ;;
    *) echo "ui_first_frame: $1 printed no first frame" >&2; return 1 ;;
  esac
  echo "$(( (end - start) / 1000 )) ${line##*=}"
}
# One start of a program that ends before it opens the display: what loading
# the program and its libraries costs, in microseconds.
bare_start() {
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null || { echo "ui_first_frame: $1 failed" >&2; return 1; }
  end=$(date +%s%N)
  echo "$(( (end - start) / 1000 ))"
}
ours_bare=()
peer_bare=()
for _ in $(seq 15); do
  r=$(bare_start "$BUILD_DIR/app/search-collector" collect --help)
  ours_bare+=("$r")
  r=$(bare_start "$BUILD_DIR/bench/bench_first_frame_peer")
  peer_bare+=("$r")
  r=$(start_once "$BUILD_DIR/app/search-collector")
  ours_times+=("${r% *}")
  ours_rss+=("${r#* }")
  r=$(start_once "$BUILD_DIR/bench/bench_first_frame_peer")
  peer_times+=("${r% *}")
  peer_rss+=("${r#* }")
done
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
ms() { awk -v t="$1" 'BEGIN {printf "%.1f", t / 1000}'; }
mb() { awk -v m="$1" 'BEGIN {printf "%.1f", m / 1024}'; }
ours_ms=$(ms "$(median "${ours_times[@]}")")
peer_ms=$(ms "$(median "${peer_times[@]}")")
ours_mb=$(mb "$(median "${ours_rss[@]}")")
peer_mb=$(mb "$(median "${peer_rss[@]}")")
echo "start without a window (ours: collect --help, minimal: without the probe): median $(ms "$(median "${ours_bare[@]}")") ms ours ($(ldd "$BUILD_DIR/app/search-collector" | wc -l) libraries), $(ms "$(median "${peer_bare[@]}")") ms minimal ($(ldd "$BUILD_DIR/bench/bench_first_frame_peer" | wc -l) libraries)"
echo "first frame, ours: median ${ours_ms} ms over 15 starts; peak RSS median ${ours_mb} MB"
echo "first frame, minimal SDL2 + cairo + pango program: median ${peer_ms} ms over 15 starts; peak RSS median ${peer_mb} MB"
echo "ui_first_frame_rss: ratio=$(awk -v m="$ours_mb" 'BEGIN {printf "%.2f", m / 60}') (ours ${ours_mb} MB, peer 60 MB)"
echo "ui_first_frame: ratio=$(awk -v a="$ours_ms" -v b="$peer_ms" 'BEGIN {printf "%.2f", a / b}') (ours ${ours_ms} ms, peer ${peer_ms} ms)"
