#!/usr/bin/env bash
# Runs a test executable inside a chroot of this machine's own root, the way
# a fresh machine's root runs the suite ("/" a mount point of its own). There,
# once a test executable has moved into a mount namespace of its own,
# /proc/self/exe names the file as seen from outside the chroot: a test that
# starts its own executable must have taken the path before the move.
#
#   in_own_root.sh EXECUTABLE [ARGUMENT...]
#
# Exits 77 (skipped) where the machine cannot make the root: not root, or no
# mount namespace to be had.
set -uo pipefail
if [ "$(id -u)" != 0 ]; then echo "a chroot needs root here"; exit 77; fi
if ! unshare -m --propagation private true 2>/dev/null; then echo "a mount namespace is refused here"; exit 77; fi
exec unshare -m --propagation private bash -c '
  set -eu
  root=$(mktemp -d /tmp/kvn-own-root.XXXXXX)
  mount --rbind / "$root"
  exec chroot "$root" /usr/bin/env -C "$PWD" -- "$@"
' in-own-root "$@"
