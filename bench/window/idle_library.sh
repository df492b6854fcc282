#!/usr/bin/env bash
# The real window at rest over a big library: a connected catalog of 500
# releases (kvn-preview-data big-library), once with one of them installed
# and once with all 500, each row holding the whole signed catalog. Nobody
# touches the window; after a settling time the processor time of the
# launcher and every process it started is read from /proc/<pid>/stat over
# the measured seconds (the page asks for "state" every 15 s meanwhile), and
# at the end their resident memory (VmRSS of /proc/<pid>/status), the
# launcher's own beside the total. Goal: the window with 500 installs within
# 1.3 times the memory and the processor time of the one with one install.
#
#   bench/window/idle_library.sh        both runs (build folder: KVN_BENCH_BUILD or build)
#
# KVN_IDLE_SECONDS (60: four polls) and KVN_IDLE_SETTLE (20) set the
# measured and the settling time, KVN_IDLE_CORES the cores the window and
# its display are pinned to (0-3), KVN_IDLE_RATIO the goal (1.3).
# KVN_IDLE_KEEP=1 keeps the work folder with a screenshot of each run;
# KVN_IDLE_APP measures another build's korvane-launcher and its window
# module, as in idle_cpu.sh. Exits 1 when either ratio is over the goal.
set -euo pipefail
SELF="$(cd "$(dirname "$0")" && pwd)/$(basename "$0")"

seconds=${KVN_IDLE_SECONDS:-60}
settle=${KVN_IDLE_SETTLE:-20}
cores=${KVN_IDLE_CORES:-0-3}
ratio_goal=${KVN_IDLE_RATIO:-1.3}

# --- One run inside the virtual display: prints "ticks launcher_kb total_kb".
if [[ "${1:-}" == "--inside-virtual-display" ]]; then
  exe=$2 shot=$3
  # Every process the launcher started, and theirs, from its own children
  # lists: no other process of the machine is looked at.
  descendants() {
    local p=$1 c
    echo "$p"
    for c in $(cat /proc/"$p"/task/*/children 2>/dev/null); do descendants "$c"; done
  }
  ticks_of() {
    local stat
    stat=$(cat /proc/"$1"/stat 2>/dev/null) || { echo 0; return; }
    stat=${stat##*) }
    set -- $stat
    echo $(( ${12} + ${13} ))
  }
  rss_of() { awk '/^VmRSS:/ { print $2; found = 1 } END { if (!found) print 0 }' /proc/"$1"/status 2>/dev/null || echo 0; }
  "$exe" >/dev/null 2>&1 &
  pid=$!
  sleep "$settle"
  kill -0 "$pid" 2>/dev/null || { echo "the launcher ended early" >&2; exit 1; }
  declare -A before=()
  for p in $(descendants "$pid"); do before[$p]=$(ticks_of "$p"); done
  sleep "$seconds"
  total=0 total_kb=0
  for p in $(descendants "$pid"); do
    now=$(ticks_of "$p")
    total=$(( total + now - ${before[$p]:-0} ))
    total_kb=$(( total_kb + $(rss_of "$p") ))
  done
  launcher_kb=$(rss_of "$pid")
  import -window root "$shot" 2>/dev/null || true
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  echo "$total $launcher_kb $total_kb"
  exit 0
fi

cd "$(dirname "$SELF")/../.."
build=${KVN_BENCH_BUILD:-build}
if [[ ! -f $build/CMakeCache.txt ]]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" -j4 --target korvane-launcher korvane-launcher-shell kvn-preview-data >/dev/null
app=${KVN_IDLE_APP:-$build/src/exe}
if [[ ! -f $app/korvane-launcher-shell.so ]]; then
  echo "no window module in $app (a build with KVN_BUILD_SHELL off?)" >&2
  exit 1
fi

work=$(mktemp -d)
trap '[[ ${KVN_IDLE_KEEP:-} == 1 ]] && echo "work folder: $work" >&2 || rm -rf "$work"' EXIT
mkdir -p "$work/app"
cp "$app/korvane-launcher" "$app/korvane-launcher-shell.so" "$work/app/"
hz=$(getconf CLK_TCK)

# measure INSTALLS -> prints the line, leaves $percent, $launcher_mb and $total_mb
measure() {
  local installs=$1 home="$work/home-$1" data="$work/data-$1"
  "$build/tools/preview_data/kvn-preview-data" big-library "$data" "$installs" >/dev/null
  mkdir -p "$home/config" "$home/cache" "$home/data"
  local result
  result=$(LOCALAPPDATA="$data/data" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" \
    XDG_DATA_HOME="$home/data" KVN_IDLE_SECONDS=$seconds KVN_IDLE_SETTLE=$settle \
    taskset -c "$cores" xvfb-run -a -s '-screen 0 1400x900x24' \
    bash "$SELF" --inside-virtual-display "$work/app/korvane-launcher" "$work/installs-$installs.png")
  local ticks launcher_kb total_kb
  read -r ticks launcher_kb total_kb <<< "$result"
  percent=$(awk -v t="$ticks" -v hz="$hz" -v s="$seconds" 'BEGIN { printf "%.1f", t / hz / s * 100 }')
  launcher_mb=$(( launcher_kb / 1024 )) total_mb=$(( total_kb / 1024 ))
  printf '%-30s %5s %% of one core, launcher %4d MB, with its web processes %4d MB\n' \
    "$installs installed of 500" "$percent" "$launcher_mb" "$total_mb"
}

echo "window at rest over a 500-release catalog, ${seconds} s after ${settle} s, cores $cores; goal: 500 installs within ${ratio_goal}x one"
measure 1
one_percent=$percent one_launcher=$launcher_mb one_total=$total_mb
measure 500
verdict=$(awk -v a="$percent" -v b="$one_percent" -v m="$total_mb" -v n="$one_total" -v l="$launcher_mb" \
  -v k="$one_launcher" -v g="$ratio_goal" 'BEGIN {
  cpu = a / b; mem = m / n;
  printf "500 vs 1: processor %.2fx, memory %.2fx (the launcher alone %.2fx)\n", cpu, mem, l / k;
  exit !(cpu <= g && mem <= g) }') && ok=1 || ok=0
echo "$verdict"
[[ $ok == 1 ]] && echo "within the goal" || { echo "over the goal"; exit 1; }
