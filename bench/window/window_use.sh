#!/usr/bin/env bash
# The real window in use, then at rest: the launcher's shell and page over
# the "library" stand-in data (a connected catalog, one release installed)
# under a virtual display. After warm-up rounds, a script clicks through
# rounds of a language switch there and back, the home page to the library
# and back, a search typed and cleared and the changes dialog opened and
# closed (build/bench/window/window_use), and the resident memory of the
# WebKit web process is read every ten rounds, then every ten seconds at
# rest. It prints the growth per action after the warm-up (least squares
# over the readings in use) and what the rest gave back, the launcher's own
# process beside it. Goal: both processes in a flat band under use, the web
# process at most 20 kB an action (a language switch once kept some 700 kB)
# and the launcher at most 5 kB, and at rest neither more than 5 MB over its
# size after the warm-up.
#
#   bench/window/window_use.sh          (build folder: KVN_BENCH_BUILD or build)
#
#   KVN_USE_ACTIONS=install,scroll,underneath bench/window/window_use.sh
#                                       (work going on underneath)
#
# KVN_USE_WARM (20) and KVN_USE_ROUNDS (200) set the warm-up and measured
# rounds, KVN_USE_REST (60) the seconds at rest, KVN_USE_ACTIONS a choice of
# language,pages,search,dialog,install,scroll,underneath (the first four):
# install puts a release on through its card and takes it off through the
# library's, scroll runs the long list to its end and back, underneath has
# catalog-cli install, verify and remove another release and move the
# library between rounds (the page's refresh takes it in). KVN_USE_SCENARIO
# is the stand-in (library; catalog-1000 when scroll is chosen, its first
# releases installable). KVN_USE_CORES the cores the window
# and its display are pinned to (0-3), KVN_USE_GOAL_KB the web process's
# goal per action (20), KVN_USE_OWN_GOAL_KB the launcher's (5) and
# KVN_USE_BAND_MB the band at rest (5); KVN_USE_EVERY (10) the rounds
# between readings in use. KVN_USE_KEEP=1 keeps the work folder with the
# raw readings. Exits 1 over the goal.
#
# KVN_USE_FULL_GC=1 makes every collection of the page's script engine a
# full one (JSC_useGenerationalGC=false in the web process's environment).
# As shipped, the engine collects the old generation seldom: the DOM a long
# scroll or a page switch leaves behind stays resident until then, so the
# readings swing by 150 MB and the level at rest is wherever the last
# collection left it. With full collections what the page keeps is told
# from what it has not yet given back: the goal is then that the level at
# rest (after a collection) is at most KVN_USE_BAND_MB over the lowest
# reading of the first half of the rounds, for both processes; the growth
# per action is shown, not judged.
set -euo pipefail
cd "$(dirname "$0")/../.."

warm=${KVN_USE_WARM:-20}
rounds=${KVN_USE_ROUNDS:-200}
rest=${KVN_USE_REST:-60}
actions=${KVN_USE_ACTIONS:-language,pages,search,dialog}
cores=${KVN_USE_CORES:-0-3}
goal_kb=${KVN_USE_GOAL_KB:-20}
own_goal_kb=${KVN_USE_OWN_GOAL_KB:-5}
band_mb=${KVN_USE_BAND_MB:-5}

build=${KVN_BENCH_BUILD:-build}
if [[ -f $build/CMakeCache.txt ]]; then
  cmake -S . -B "$build" -DKVN_BUILD_BENCH=ON >/dev/null
else
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKVN_BUILD_BENCH=ON >/dev/null
fi
cmake --build "$build" -j4 --target window_use kvn-preview-data korvane-launcher >/dev/null
exe=$build/bench/window/window_use
if [[ ! -x $exe ]]; then
  echo "no $exe (a build with KVN_BUILD_SHELL off?)" >&2
  exit 1
fi

scenario=${KVN_USE_SCENARIO:-$([[ ,$actions, == *,scroll,* ]] && echo catalog-1000 || echo library)}
work=$(mktemp -d)
trap '[[ ${KVN_USE_KEEP:-} == 1 ]] && echo "work folder: $work" >&2 || rm -rf "$work"' EXIT
"$build/tools/preview_data/kvn-preview-data" "$scenario" "$work/stand-in" > "$work/stand-in.json"
data=$(sed -n 's/.*"localAppData":"\([^"]*\)".*/\1/p' "$work/stand-in.json")
mkdir -p "$work/home/config" "$work/home/cache" "$work/home/data" "$work/system-drive"

# A removal is refused while a "Play.exe" or the game runs anywhere the
# launcher can see; in a process namespace of its own it sees only its own,
# not those of a test suite running beside it. A shell is the namespace's
# first process, so xvfb-run below it gets its display's ready signal.
own_pids=(sh "$(dirname "$0")/../../tests/support/own_pids.sh")

full_gc=${KVN_USE_FULL_GC:-0}
engine=()
[[ $full_gc == 1 ]] && engine=(JSC_useGenerationalGC=false)
echo "window in use over the $scenario stand-in: $warm warm-up rounds, $rounds rounds of $actions, then $rest s at rest; cores $cores$([[ $full_gc == 1 ]] && echo ', every collection a full one')"
env "${engine[@]}" KVN_USE_EVERY="${KVN_USE_EVERY:-10}" KVN_USE_STAND_IN="$work/stand-in.json" KVN_USE_LAUNCHER="$(cd "$build" && pwd)/src/exe/korvane-launcher" \
LOCALAPPDATA="$data" SystemDrive="$work/system-drive" XDG_CONFIG_HOME="$work/home/config" XDG_CACHE_HOME="$work/home/cache" XDG_DATA_HOME="$work/home/data" \
  taskset -c "$cores" "${own_pids[@]}" xvfb-run -a -s '-screen 0 1400x900x24' "$exe" "$warm" "$rounds" "$rest" "$actions" > "$work/readings.txt"

# Lines "<phase> <actions> <web kB> <web anon kB> <launcher kB>".
awk -v goal="$goal_kb" -v own_goal="$own_goal_kb" -v band="$band_mb" -v full="$full_gc" -v per="$(tr ',' '\n' <<< "$actions" | wc -l)" '
  function slope_of(sx, sy, sxx, sxy, n) { return (n * sxy - sx * sy) / (n * sxx - sx * sx) }
  $1 == "start" { printf "%-34s web process %6.1f MB (anonymous %6.1f), launcher %6.1f MB\n", "page loaded", $3 / 1024, $4 / 1024, $5 / 1024 }
  $1 == "warm"  { w = $3; wl = $5; wa = $2; printf "%-34s web process %6.1f MB (anonymous %6.1f), launcher %6.1f MB\n", "after " $2 " warm-up actions", $3 / 1024, $4 / 1024, $5 / 1024
                  n = 0; sx = sy = sxx = sxy = ly = lxy = 0 }
  $1 == "use"   { x = $2 - wa; n++; sx += x; sy += $3; sxx += x * x; sxy += x * $3; ly += $5; lxy += x * $5; used = $3; ua = $2; ul = $5
                  if (n == 1 || $3 < lo) lo = $3; if (n == 1 || $3 > hi) hi = $3
                  if (n == 1 || $5 < llo) llo = $5; if (n == 1 || $5 > lhi) lhi = $5
                  webs[n] = $3; owns[n] = $5 }
  $1 == "rest"  { r = $3; rl = $5 }
  END {
    if (n < 2) { print "too few readings"; exit 1 }
    slope = slope_of(sx, sy, sxx, sxy, n)
    own = slope_of(sx, ly, sxx, lxy, n)
    printf "%-34s web process %6.1f MB, launcher %6.1f MB\n", "after " ua " actions", used / 1024, ul / 1024
    printf "%-34s web process %6.1f to %6.1f MB, launcher %6.1f to %6.1f MB\n", "band in use", lo / 1024, hi / 1024, llo / 1024, lhi / 1024
    printf "%-34s web process %6.1f MB, launcher %6.1f MB\n", "at rest", r / 1024, rl / 1024
    printf "growth in use: web process %.1f kB an action (%.1f kB a round), %+.1f MB over the warm-up level at rest\n", slope, slope * per, (r - w) / 1024
    printf "               launcher %.1f kB an action (%.1f kB a round), %+.1f MB over the warm-up level at rest\n", own, own * per, (rl - wl) / 1024
    if (full == 1) {
      # The first half of the rounds low point: the level a collection left then.
      for (i = 1; i <= int((n + 1) / 2); i++) {
        if (i == 1 || webs[i] < early) early = webs[i]
        if (i == 1 || owns[i] < own_early) own_early = owns[i]
      }
      printf "kept after collections: web process %+.1f MB, launcher %+.1f MB (at rest over the lowest reading of the first half)\n", (r - early) / 1024, (rl - own_early) / 1024
      exit !((r - early) / 1024 <= band && (rl - own_early) / 1024 <= band)
    }
    exit !(slope <= goal && own <= own_goal && (r - w) / 1024 <= band && (rl - wl) / 1024 <= band) }' "$work/readings.txt" && echo "within the goal" ||
  { echo "over the goal"; exit 1; }
