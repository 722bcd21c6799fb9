#!/usr/bin/env bash
# tests/packaging/package_test.sh PACKAGE.deb
#
# Checks the Debian package ./scripts/package built, as a user gets it:
#   - lintian finds no errors (its warnings are printed);
#   - desktop-file-validate and appstreamcli accept the menu entry and the
#     metadata, every icon size is there, and the manual page lists the
#     options --help prints;
#   - unpacked (dpkg-deb -x) into a temporary folder that is then made
#     read-only, the program runs from there with XDG_DATA_HOME,
#     XDG_CONFIG_HOME, XDG_CACHE_HOME, HOME and TMPDIR in temporary folders:
#     --version prints the package's version; collect against the fake search
#     engine, with headless Chromium, ends with status 0 and writes rows;
#     the window shows its first frame on a private Xvfb display;
#   - afterwards nothing in the unpacked tree has changed (a listing of names,
#     sizes, modes and times, since root ignores permission bits), and the
#     run store is in the given XDG_DATA_HOME.
# As root the program runs as the unprivileged user nobody, so the read-only
# tree holds for it too. Prints one "ok"/"FAILED" line per check and ends
# with "packaging: N passed, N failed".
set -uo pipefail
cd "$(dirname "$0")/../.."

deb="$(realpath "${1:?usage: package_test.sh PACKAGE.deb}")"
chromium=/usr/lib/chromium/chromium
passed=0
failed=0
check() {  # check NAME COMMAND...: runs the command, counts and reports it
  local name="$1"
  shift
  if "$@"; then
    echo "package test: ok      $name"
    passed=$((passed + 1))
  else
    echo "package test: FAILED  $name"
    failed=$((failed + 1))
  fi
}

work="$(mktemp -d /tmp/collector-package-XXXXXX)"
chmod 755 "$work"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  wait 2>/dev/null
  chmod -R u+w "$work" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# The user's folders. As root, the checks run as nobody.
for folder in data config cache home tmp out; do mkdir -p "$work/$folder"; done
as_user=()
if [ "$(id -u)" -eq 0 ] && id nobody >/dev/null 2>&1; then
  chown nobody:nogroup "$work"/{data,config,cache,home,tmp,out}
  as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
fi

# ---- The package's own checks -----------------------------------------------

lint() {
  # lintian reads the package only, and would rather not run as root. It
  # runs from its home: the checkout may lie in a folder only root can enter
  # (a mktemp -d), and lintian cannot start in a folder it cannot enter.
  cp "$deb" "$work/package.deb" && chmod 644 "$work/package.deb"
  (cd "$work/home" && "${as_user[@]}" env HOME="$work/home" TMPDIR="$work/tmp" \
    lintian --fail-on error --pedantic "$work/package.deb") >"$work/lintian.log" 2>&1
  local status=$?
  sed 's/^/  lintian: /' "$work/lintian.log"
  return $status
}
check "lintian reports no errors" lint

root="$work/root"
dpkg-deb -x "$deb" "$root"
version="$(dpkg-deb -f "$deb" Version)"
program="$root/usr/bin/search-collector"

check "desktop-file-validate accepts the menu entry" \
  desktop-file-validate "$root/usr/share/applications/search-collector.desktop"
metainfo=("$root"/usr/share/metainfo/*.metainfo.xml)
check "appstreamcli accepts the metadata" appstreamcli validate --no-net "${metainfo[@]}"

icons() {
  for size in 16 32 48 128 256; do
    local icon="$root/usr/share/icons/hicolor/${size}x${size}/apps/search-collector.png"
    [ "$(identify -format '%wx%h' "$icon" 2>/dev/null)" = "${size}x${size}" ] || { echo "  no ${size}px icon"; return 1; }
  done
  grep -q '<path' "$root/usr/share/icons/hicolor/scalable/apps/search-collector.svg"
}
check "the icons are there at 16, 32, 48, 128, 256 px and as SVG" icons
check "the manual page lists the options --help prints" \
  python3 tests/packaging/man_page_check.py "$program" "$root/usr/share/man/man1/search-collector.1.gz"

# ---- The unpacked program, on a read-only tree -------------------------------

chmod -R a-w "$root"
listing() { (cd "$root" && find . -printf '%p %y %s %m %T@\n' | sort); }
listing >"$work/before"

# The unpacked program runs as the user, in the temporary home; each part
# execs the next, so a program started in the background has the pid $!.
as_user_at_home=("${as_user[@]}" env -u DISPLAY -u WAYLAND_DISPLAY
  HOME="$work/home" TMPDIR="$work/tmp"
  XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache")
run_program() { "${as_user_at_home[@]}" "$@"; }

check "--version prints the package's version" \
  test "$(run_program "$program" --version)" = "search-collector $version"

engine_port=""
python3 tests/servers/fake_search_engine.py >"$work/engine.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  grep -q READY "$work/engine.log" && break
  sleep 0.1
done
engine_port="$(sed -n 's/^PORT \([0-9]*\)$/\1/p' "$work/engine.log")"

collect() {
  [ -n "$engine_port" ] || { echo "  the fake search engine did not start"; return 1; }
  printf 'alpha\nbeta\n' >"$work/home/keywords.txt"
  chmod 644 "$work/home/keywords.txt"
  run_program env SEARCH_SITE_ROOT="http://127.0.0.1:$engine_port/" timeout 120 \
    "$program" collect --keywords "$work/home/keywords.txt" --pages 1 --wait 0 \
    --browser "$chromium" --headless --out "$work/out/rows.csv" >"$work/collect.log" 2>&1
  local status=$?
  if [ $status -ne 0 ]; then
    echo "  collect ended with status $status:"
    sed 's/^/    /' "$work/collect.log"
    return 1
  fi
  # The header and at least one row of each keyword.
  grep -q ',alpha' "$work/out/rows.csv" && grep -q ',beta' "$work/out/rows.csv"
}
check "collect against the fake engine ends with 0 and writes rows" collect
check "the run store is in XDG_DATA_HOME" test -s "$work/data/search-collector/runs.sqlite3"

# The window: its first frame on a private display, then SIGTERM ends it.
window() {
  Xvfb -displayfd 1 -screen 0 1280x800x24 -nolisten tcp -noreset >"$work/display" 2>/dev/null &
  pids+=($!)
  local display=""
  for _ in $(seq 100); do
    display="$(head -n 1 "$work/display" 2>/dev/null)"
    [ -n "$display" ] && break
    sleep 0.1
  done
  [ -n "$display" ] || { echo "  Xvfb did not start"; return 1; }
  "${as_user_at_home[@]}" DISPLAY=":$display" SEARCH_SITE_ROOT="http://127.0.0.1:${engine_port:-9}/" \
    "$program" >"$work/window.log" 2>&1 &
  local pid=$!
  pids+=($pid)
  local id=""
  for _ in $(seq 200); do
    id="$(DISPLAY=":$display" xdotool search --onlyvisible --pid "$pid" 2>/dev/null | head -n 1)"
    [ -n "$id" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if [ -z "$id" ]; then
    echo "  no window appeared:"
    sed 's/^/    /' "$work/window.log"
    return 1
  fi
  sleep 1  # the window fades in
  local title colours
  title="$(DISPLAY=":$display" xprop -id "$id" _NET_WM_NAME WM_CLASS)"
  DISPLAY=":$display" import -window "$id" "$work/window.png" 2>/dev/null
  # A painted window has its background, text and controls: many colours.
  colours="$(identify -format '%k' "$work/window.png" 2>/dev/null || echo 0)"
  kill -TERM "$pid"
  local ended=1
  for _ in $(seq 50); do
    kill -0 "$pid" 2>/dev/null || { ended=0; break; }
    sleep 0.1
  done
  wait "$pid"
  local status=$?
  # The title, and the class the menu entry's StartupWMClass names.
  [[ "$title" == *'"采星软件"'* && "$title" == *'"search-collector"'* ]] || { echo "  the window is $title"; return 1; }
  [ "$colours" -gt 100 ] || { echo "  the window shows $colours colours: nothing painted"; return 1; }
  [ $ended -eq 0 ] && [ $status -eq 0 ] || { echo "  SIGTERM did not end the program with 0 ($status)"; return 1; }
}
check "the window shows its first frame under Xvfb" window

listing >"$work/after"
unchanged() {
  diff "$work/before" "$work/after" >/dev/null && return 0
  echo "  the unpacked tree changed:"
  diff "$work/before" "$work/after" | sed 's/^/    /'
  return 1
}
check "nothing was written inside the unpacked tree" unchanged

echo "packaging: $passed passed, $failed failed"
[ $failed -eq 0 ]
