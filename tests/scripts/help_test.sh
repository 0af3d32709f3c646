#!/usr/bin/env bash
# Every script in scripts/ and every program given answers --help and -h with what it does, and
# does nothing else: it exits 0 with its usage on standard output and nothing on standard error,
# runs none of the programs a script would run (stand-ins first on PATH record every call: the
# package manager, the build tools, X servers, openssl, ...) and writes no file anywhere it could
# (its working folder, home, configuration and state folders, the build folder it would use).
# vesk-host's help also names every setting the README names, every headless command and every
# field of the status line, since the README sends its readers there.
#   usage: help_test.sh SOURCE_ROOT VESK_HOST [PROGRAM...]
set -u
root=$1 host=$2
shift 2
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

mkdir -p "$work/stand-ins"
for name in apt-get apt sudo dpkg cmake ctest ninja make c++ g++ clang clang++ Xvfb Xorg openbox xdpyinfo xprop \
  xsetroot openssl unshare ip nft pulseaudio pactl dbus-daemon dbus-run-session gnome-keyring-daemon python3; do
  printf '#!/bin/sh\necho "%s $*" >>"%s/ran"\n' "$name" "$work" >"$work/stand-ins/$name"
  chmod +x "$work/stand-ins/$name"
done

# Runs `$@` in an empty world; sets `out` to its standard output.
out=""
check() {
  local what=$1
  shift
  rm -rf "$work/world" "$work/ran"
  mkdir -p "$work/world/cwd" "$work/world/home"
  local rc=0
  (cd "$work/world/cwd" &&
    exec env -i HOME="$work/world/home" PATH="$work/stand-ins:/usr/local/bin:/usr/bin:/bin" \
      XDG_CONFIG_HOME="$work/world/home/config" XDG_STATE_HOME="$work/world/home/state" \
      XDG_DATA_HOME="$work/world/home/data" XDG_CACHE_HOME="$work/world/home/cache" \
      XDG_RUNTIME_DIR="$work/world/home/runtime" VESK_BUILD_DIR="$work/world/build" \
      DBUS_SESSION_BUS_ADDRESS=disabled: "$@") >"$work/out" 2>"$work/err" </dev/null || rc=$?
  out=$(cat "$work/out")
  [ "$rc" = 0 ] || fail "$what: exit status $rc"
  grep -qi usage "$work/out" || fail "$what: no usage on standard output"
  [ -s "$work/err" ] && fail "$what: wrote to standard error: $(head -c 300 "$work/err")"
  [ -e "$work/ran" ] && fail "$what: ran $(tr '\n' ';' <"$work/ran" | head -c 300)"
  local left
  left=$(cd "$work/world" && find . -mindepth 1 ! -path ./cwd ! -path ./home)
  [ -z "$left" ] || fail "$what: left $left"
}

scripts=0
for script in "$root"/scripts/*; do
  [ -f "$script" ] && [ -x "$script" ] || continue
  scripts=$((scripts + 1))
  for flag in --help -h; do
    check "scripts/$(basename "$script") $flag" "$script" "$flag"
    case "$out" in
      *"$(basename "$script")"*) ;;
      *) fail "scripts/$(basename "$script") $flag: the help does not name the script" ;;
    esac
  done
done
[ "$scripts" -ge 8 ] || fail "only $scripts scripts found in $root/scripts"
# A script whose help is asked for among its other arguments still only describes.
check "scripts/test -R x --help" "$root/scripts/test" -R x --help

for program in "$host" "$@"; do
  for flag in --help -h; do check "$(basename "$program") $flag" "$program" "$flag"; done
done

check "vesk-host --help" "$host" --help
help=$out
readme=$(tr '\n' ' ' <"$root/README.md")
keys=$(grep -o '`"\(vesk\.\|Vesk\|disable\)[A-Za-z.-]*"' <<<"$readme" | tr -d '`"' | sort -u)
[ "$(wc -l <<<"$keys")" -ge 10 ] || fail "the README names only these settings: $keys"
for key in $keys; do
  grep -qF "$key" <<<"$help" || fail "vesk-host --help does not name the setting $key"
done
status=$(grep -o '`status [^`]*`' <<<"$readme" | head -n 1)
fields=$(grep -o '[a-z]*=' <<<"$status")
[ "$(wc -l <<<"$fields")" -ge 10 ] || fail "the README's status line has only these fields: $fields"
for field in $fields; do
  grep -qF "$field" <<<"$help" || fail "vesk-host --help does not name the status field $field"
done
for command in "pair <code or link>" disconnect unregister quit "finding check="; do
  grep -qF "$command" <<<"$help" || fail "vesk-host --help does not name $command"
done

[ "$failures" = 0 ] || exit 1
echo "every help describes and does nothing else"
