#!/usr/bin/env bash
# The display-number picker in a folder of its own standing in for /tmp: a number whose lock names
# a live process, or whose socket is there without a lock, is taken; a lock left by a process that
# has ended, with or without its socket, frees the number where this user may remove both, and
# keeps it taken where it may not (another user's in a sticky folder, a folder it cannot write);
# a malformed lock keeps it taken.
#   usage: free_display_test.sh PICKER
set -u
picker=$1
dir=$(mktemp -d) || exit 1
trap 'rm -rf "$dir"' EXIT
mkdir "$dir/.X11-unix"
failures=0
as_user=()
expect() {  # expected [--random] first last
  local expected=$1 got
  shift
  got=$(VESK_X_RUNTIME_DIR=$dir "${as_user[@]}" "$picker" "$@" 2>/dev/null) || got=none
  if [ "$got" != "$expected" ]; then
    echo "free-display $*: expected $expected, got $got" >&2
    failures=$((failures + 1))
  fi
}
lock() { printf '%10d\n' "$2" >"$dir/.X$1-lock"; }

# A process that has ended, reaped: its id names no process now.
sh -c 'exit 0' &
dead=$!
wait "$dead"
[ ! -d "/proc/$dead" ] || { echo "process $dead still there" >&2; exit 1; }

lock 5 $$                              # held by a live server
lock 6 "$dead"                         # left by a server that was killed
: >"$dir/.X11-unix/X7"                 # a socket without a lock
lock 8 "$dead"; : >"$dir/.X11-unix/X8" # a killed server's lock and socket
printf 'garbage\n' >"$dir/.X9-lock"    # not a process id

expect 6 5 9
expect 8 7 9
expect none 9 9
expect none 5 5
expect 10 9 10
lock 6 $$; lock 8 $$
expect none 5 9
rm "$dir/.X6-lock"
expect 6 --random 5 9

# A dead server's lock and socket that this user may not remove: a server started on the number
# could not clear them. Root of the machine may remove anything, so root asks as nobody.
if [ "$(id -u)" = 0 ] && read -r inside outside count </proc/self/uid_map &&
   [ "$inside $outside $count" = "0 0 4294967295" ]; then
  as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
fi
rm -rf "$dir"
mkdir -p "$dir/.X11-unix"
lock 20 "$dead"; : >"$dir/.X11-unix/X20"
chmod 555 "$dir/.X11-unix"
expect 21 20 21                        # the socket's folder is not writable
chmod 755 "$dir/.X11-unix"
chmod 555 "$dir"
expect 21 20 21                        # the lock's folder is not writable
chmod 755 "$dir"
if [ ${#as_user[@]} -gt 0 ]; then
  # The case as it happens: root's files in the sticky /tmp, for a user other than root.
  chmod 1777 "$dir" "$dir/.X11-unix"
  expect 21 20 21
  chown 65534 "$dir/.X20-lock" "$dir/.X11-unix/X20"
  expect 20 20 21                      # its own stale files it may remove
fi

[ "$failures" -eq 0 ] && echo "free-display: every case as expected"
exit $((failures > 0))
