#!/bin/sh
# Runs a test command in a pid namespace of its own, with /proc mounted for
# it. The launcher it starts asks whether a game or a Play.exe runs before it
# removes a release or moves the library; in the machine's namespace it would
# also see the stand-ins of every suite running beside it (their namespaces'
# processes are visible from outside them) and refuse. Inside, it sees only
# what this command started, and every process left over ends with it.
#
#   own_pids.sh COMMAND [ARG...]
#
# Where the system refuses the namespace (not root), or with
# KVN_TEST_SHARED_PROCESS_TABLE=1, the command runs in the machine's, holding
# the build's process table lock (the one the C++ tests take, in KVN_BUILD_DIR)
# for its whole run, so that no test's stand-in shows to it meanwhile.
if [ "${KVN_TEST_SHARED_PROCESS_TABLE:-}" != 1 ] && [ "$(id -u)" = 0 ] &&
  unshare --pid --kill-child --mount-proc true 2>/dev/null; then
  # sh stays the namespace's first process, which the kernel spares signals
  # it has no handler for and which inherits every orphan; the command runs
  # as its child and its status is passed on.
  exec unshare --pid --kill-child --mount-proc sh -c '"$@"; exit $?' own-pids "$@"
fi
echo "own_pids: no pid namespace of its own here; the command sees the machine's processes" >&2
if [ -n "${KVN_BUILD_DIR:-}" ]; then lock="$KVN_BUILD_DIR/process-table.lock"
else lock="${TMPDIR:-/tmp}/kvn-tests-process-table.lock"; fi
exec flock "$lock" "$@"
