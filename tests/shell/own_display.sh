#!/usr/bin/env bash
# Runs a command on a virtual X display of its own (Xvfb 1400x900, 24 bits).
# Xvfb takes the first free display number itself and tells it through
# -displayfd, so window tests can start side by side without two of them
# picking the same number (xvfb-run -a can, when they start at once).
#
#   own_display.sh [--retry] COMMAND [ARG...]
#   --retry  run the command once more, on a new display, when it fails
set -u

retry=0
if [[ ${1:-} == --retry ]]; then retry=1; shift; fi

run_once() {
  local dir xvfb display="" status
  dir=$(mktemp -d) || return 1
  Xvfb -displayfd 3 -screen 0 1400x900x24 -nolisten tcp 3>"$dir/display" 2>"$dir/xvfb.log" &
  xvfb=$!
  # Until Xvfb has written its display number, for at most two minutes (a
  # loaded machine is slow to start it).
  for ((i = 0; i < 1200; ++i)); do
    display=$(head -n 1 "$dir/display" 2>/dev/null)
    [[ $display =~ ^[0-9]+$ ]] && [[ $(wc -l <"$dir/display") -ge 1 ]] && break
    display=""
    kill -0 "$xvfb" 2>/dev/null || break
    sleep 0.1
  done
  if [[ -z $display ]]; then
    echo "own_display: Xvfb did not start" >&2
    cat "$dir/xvfb.log" >&2
    kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null
    rm -rf "$dir"
    return 1
  fi
  DISPLAY=":$display" "$@"
  status=$?
  kill "$xvfb" 2>/dev/null
  wait "$xvfb" 2>/dev/null
  rm -rf "$dir"
  return $status
}

run_once "$@" && exit 0
status=$?
((retry)) || exit $status
echo "own_display: the command ended with status $status; once more on a new display" >&2
run_once "$@"
