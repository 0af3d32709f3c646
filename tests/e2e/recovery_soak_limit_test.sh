#!/usr/bin/env bash
# A recovery-soak run that cannot finish ends within its deadline, with status 4, and says where it
# stood: the step it waited on, the recoveries forced and restored, and the last lines of the
# host's, the tablet's and the service's logs; every process it started is gone afterwards and
# each run's files are kept in a folder of their own.
#
# Each case stands one program in for the real one, in a build folder of links to the real
# programs:
#   tablet  a tablet that shows a code no pairing has and never connects (the real host and service)
#   host    a host that never serves sessions and ignores TERM (the real tablet and service)
#   pairing a host that serves sessions 3 s after its start and never pairs: the tablet's code
#           comes only after that (a session asked for before fails to start, and the run
#           would wait for a campaign that never begins)
#
# usage: recovery_soak_limit_test.sh SOURCE_ROOT BUILD_DIR   (with an X display, as with-test-env gives)
set -uo pipefail
[ $# -eq 2 ] || { echo "usage: $0 SOURCE_ROOT BUILD_DIR" >&2; exit 2; }
root=$(cd "$1" && pwd) build=$(cd "$2" && pwd) || exit 2
deadline=40
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

declare -A where=([vesk-fake-cloud]=tools/fake-cloud [vesk-recovery-soak]=Vesk_Desktop_Host/qualification
  [sim-pad]=tools/sim-pad [vesk-stamp-painter]=tools/stamp-painter)

# A build folder of links to the real programs, with `program` replaced by `stub`.
make_build() {
  local folder=$1 program=$2 stub=$3 target
  for target in "${!where[@]}"; do
    mkdir -p "$folder/${where[$target]}"
    if [ "$target" = "$program" ]; then
      printf '%s\n' "$stub" >"$folder/${where[$target]}/$target"
      chmod +x "$folder/${where[$target]}/$target"
    else
      [ -x "$build/${where[$target]}/$target" ] || { echo "$target is not built in $build" >&2; exit 2; }
      ln -s "$build/${where[$target]}/$target" "$folder/${where[$target]}/$target"
    fi
  done
}

declare -A stub
stub[tablet]='#!/usr/bin/env bash
echo $$ >'"$work"'/stub.pid
while [ $# -gt 0 ]; do [ "$1" = --code-file ] && code=$2; shift; done
echo "stub tablet: a code no pairing has; it never connects"
printf "ZZZZZZ\n" >"$code"
exec sleep 3600'
stub[host]='#!/usr/bin/env bash
echo $$ >'"$work"'/stub.pid
trap "" TERM
echo "stub host: never serves sessions" >&2
while :; do sleep 1; done'
stub[pairing]='#!/usr/bin/env bash
echo $$ >'"$work"'/stub.pid
if read -r -t 3 line; then echo "stub pairing: \"${line%% *}\" came before sessions were available" >&2; fi
echo "default [Startup] sessions are available" >&2
read -r line && echo "stub pairing: \"${line%% *}\" came after sessions were available" >&2
while :; do sleep 1; done'

# case | the program stood in for | the step the account names | a further line the account has
cases=(
  "tablet|sim-pad|waiting on: the host to pair with the tablet|"
  "host|vesk-recovery-soak|waiting on: the host to serve sessions|"
  "pairing|vesk-recovery-soak|waiting on: the host to pair with the tablet|stub pairing: \"pair\" came after sessions were available"
)

failures=0
out=$work/out
for entry in "${cases[@]}"; do
  IFS='|' read -r name program step further <<<"$entry"
  make_build "$work/build-$name" "$program" "${stub[$name]}"
  rm -f "$work/stub.pid"
  started=$EPOCHSECONDS
  env VESK_BUILD_DIR="$work/build-$name" PATH=/usr/local/bin:/usr/bin:/bin DISPLAY="${DISPLAY:-}" \
    "$root/scripts/recovery-soak" --no-build --minutes 0 --recoveries 2 --interval-seconds 2 \
    --deadline "$deadline" --out "$out" >"$work/output-$name" 2>&1
  status=$?
  took=$((EPOCHSECONDS - started))
  problems=()
  [ "$status" = 4 ] || problems+=("status $status, not 4")
  [ "$took" -le "$deadline" ] || problems+=("took $took s, past the deadline of $deadline s")
  # A log with nothing in it yet is named as empty.
  for text in "did not end within its deadline of $deadline s" "$step" "recoveries: 0 forced, 0 restored (of 2)" \
              "--- the host's log: " "--- the tablet's log: " "--- the service's log: last 20 lines of " \
              ${further:+"$further"}; do
    grep -qF -- "$text" "$work/output-$name" || problems+=("the account lacks \"$text\"")
  done
  grep -qF -- "stub $name: " "$work/output-$name" || problems+=("the account lacks the stand-in's log")
  stub_pid=$(cat "$work/stub.pid" 2>/dev/null)
  [ -n "$stub_pid" ] || problems+=("the stand-in never started")
  [ -n "$stub_pid" ] && kill -0 "$stub_pid" 2>/dev/null && problems+=("the stand-in (pid $stub_pid) still runs")
  # No process is left that runs from the run's folders (the host's settings are there).
  for cmdline in /proc/[0-9]*/cmdline; do
    if { tr '\0' ' ' <"$cmdline"; } 2>/dev/null | grep -qF -- "$out/runs/"; then
      problems+=("process ${cmdline//[^0-9]/} is left: $(tr '\0' ' ' <"$cmdline")")
    fi
  done
  if [ ${#problems[@]} -eq 0 ]; then
    echo "$name: passed (status $status after $took s)"
  else
    failures=$((failures + 1))
    echo "$name: FAILED: ${problems[*]}"
    sed 's/^/    /' "$work/output-$name"
  fi
done

# Each run kept its own files.
kept=$(find "$out/runs" -mindepth 1 -maxdepth 1 -type d | wc -l)
if [ "$kept" -ne ${#cases[@]} ]; then
  failures=$((failures + 1))
  echo "runs' folders: $kept, not ${#cases[@]}"
fi
# One account in full, for a reader of the test's output.
echo "--- the account of the first case ---"
cat "$work/output-${cases[0]%%|*}"
[ "$failures" -eq 0 ] && echo "recovery-soak deadline: every case as expected"
[ "$failures" -eq 0 ]
