#!/usr/bin/env bash
# The real window at rest: the launcher opens on the demo data (a stand-in
# catalog with featured releases, so the home page shows its twinkling hero),
# nobody touches it, and after a settling time the processor time of the
# launcher and every process it started (the WebKit web and network
# processes) is read from /proc/<pid>/stat over the measured seconds. The
# same window is then measured under reduced motion, where the hero does not
# twinkle. Goal: at most 5 % of one core at rest.
#
#   bench/window/idle_cpu.sh            both runs (build folder: KVN_BENCH_BUILD or build)
#
# KVN_IDLE_SECONDS (20) and KVN_IDLE_SETTLE (20) set the measured and the
# settling time, KVN_IDLE_CORES the cores the window and its display are
# pinned to (0-3), KVN_IDLE_GOAL the goal in percent of one core (5).
# KVN_IDLE_KEEP=1 keeps the work folder with a screenshot of each run.
# KVN_IDLE_APP names a folder holding another korvane-launcher and its
# korvane-launcher-shell.so to measure instead of the build's (an older
# build, say); the demo data still comes from the build.
# Exits 1 when the window without reduced motion is over the goal.
set -euo pipefail
SELF="$(cd "$(dirname "$0")" && pwd)/$(basename "$0")"

seconds=${KVN_IDLE_SECONDS:-20}
settle=${KVN_IDLE_SETTLE:-20}
cores=${KVN_IDLE_CORES:-0-3}
goal=${KVN_IDLE_GOAL:-5}

# --- One run inside the virtual display: prints "total pid:name:ticks ...".
if [[ "${1:-}" == "--inside-virtual-display" ]]; then
  exe=$2 shot=$3
  # Every process the launcher started, and theirs, from its own children
  # lists: no other process of the machine is looked at.
  descendants() {
    local p=$1 c
    echo "$p"
    for c in $(cat /proc/"$p"/task/*/children 2>/dev/null); do descendants "$c"; done
  }
  # utime + stime (fields 14 and 15) in clock ticks; the name may hold blanks.
  ticks_of() {
    local stat
    stat=$(cat /proc/"$1"/stat 2>/dev/null) || { echo 0; return; }
    stat=${stat##*) }
    set -- $stat
    echo $(( ${12} + ${13} ))
  }
  "$exe" >/dev/null 2>&1 &
  pid=$!
  sleep "$settle"
  kill -0 "$pid" 2>/dev/null || { echo "the launcher ended early" >&2; exit 1; }
  declare -A before=()
  for p in $(descendants "$pid"); do before[$p]=$(ticks_of "$p"); done
  sleep "$seconds"
  out=()
  total=0
  for p in $(descendants "$pid"); do
    now=$(ticks_of "$p")
    used=$(( now - ${before[$p]:-0} ))
    total=$(( total + used ))
    out+=("$p:$(tr -d ' ' < /proc/"$p"/comm 2>/dev/null || echo gone):$used")
  done
  import -window root "$shot" 2>/dev/null || true
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  echo "$total ${out[*]}"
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
# A copy of the launcher, so the default library beside it stays in the work folder.
mkdir -p "$work/app"
cp "$app/korvane-launcher" "$app/korvane-launcher-shell.so" "$work/app/"
"$build/tools/preview_data/kvn-preview-data" catalog "$work/demo" >/dev/null
hz=$(getconf CLK_TCK)

# measure LABEL REDUCED -> prints the line, leaves the percentage in $percent
measure() {
  local label=$1 reduced=$2 home="$work/home-$2"
  rm -rf "$home" "$work/demo-$2"
  cp -r "$work/demo" "$work/demo-$2"
  mkdir -p "$home/config/gtk-3.0" "$home/cache" "$home/data"
  # GTK's animation switch is what the page's prefers-reduced-motion follows.
  printf '[Settings]\ngtk-enable-animations=%s\n' "$([[ $reduced == reduced ]] && echo false || echo true)" \
    > "$home/config/gtk-3.0/settings.ini"
  local result
  result=$(LOCALAPPDATA="$work/demo-$2/data" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" \
    XDG_DATA_HOME="$home/data" KVN_IDLE_SECONDS=$seconds KVN_IDLE_SETTLE=$settle \
    taskset -c "$cores" xvfb-run -a -s '-screen 0 1400x900x24' \
    bash "$SELF" --inside-virtual-display "$work/app/korvane-launcher" "$work/$2.png")
  local total=${result%% *} parts=${result#* }
  percent=$(awk -v t="$total" -v hz="$hz" -v s="$seconds" 'BEGIN { printf "%.1f", t / hz / s * 100 }')
  local detail
  detail=$(for part in $parts; do
    IFS=: read -r _ name used <<< "$part"
    if [[ $used -gt 0 ]]; then
      awk -v n="$name" -v u="$used" -v hz="$hz" -v s="$seconds" 'BEGIN { printf "%s %.1f, ", n, u / hz / s * 100 }'
    fi
  done)
  printf '%-44s %5s %% of one core  (%s)\n' "$label" "$percent" "${detail%, }"
}

echo "window at rest on the home page, ${seconds} s after ${settle} s, cores $cores; goal: at most ${goal} %"
measure "idle window, animations on" animated
animated=$percent
measure "  same window under reduced motion" reduced
awk -v a="$animated" -v g="$goal" 'BEGIN { exit !(a <= g) }' && echo "within the goal" || { echo "over the goal"; exit 1; }
