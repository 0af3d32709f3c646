#!/usr/bin/env bash
# A recovery-soak run that cannot finish ends within its deadline, with status 4, and says where it
# stood: the step it waited on, the recoveries forced and restored, and the last lines of the
# host's, the tablet's and the service's logs; one stopped by TERM or INT ends a few seconds after
# the signal, with status 130. Whichever way it ends, every process of the run is gone afterwards
# (also one that ignores TERM and execs another program) and each run's files are kept in a folder
# of their own. The runs share one output folder, beside a run still going (a folder whose lock
# the test holds) and six that have ended: the live one is never pruned, and of those that have
# ended the newest five are kept.
#
# Each case stands one program in for the real one, in a build folder of links to the real
# programs:
#   tablet  a tablet that shows a code no pairing has and never connects (the real host and service)
#   host    a host that never serves sessions and ignores TERM (the real tablet and service)
#   pairing a host that serves sessions 3 s after its start and never pairs: the tablet's code
#           comes only after that (a session asked for before would wait for the host's media
#           session, and the run's first session would start late)
# and some do something to the run once their stand-in runs:
#   term, int  the script gets TERM, or INT (Ctrl-C), beside the host's stand-in
#   stopped    the script's side in the namespace (the host stand-in's parent) is stopped with
#              SIGSTOP: the side outside ends the run at its deadline all the same
#   killed     that side is killed: the side outside ends the run at once, as failed
#
# Each case and step is printed as it begins, with the seconds since the test's start, so that
# the output of a test stopped from outside says where it stood.
#
# usage: recovery_soak_limit_test.sh SOURCE_ROOT BUILD_DIR   (with an X display, as with-test-env gives)
set -uo pipefail
[ $# -eq 2 ] || { echo "usage: $0 SOURCE_ROOT BUILD_DIR" >&2; exit 2; }
root=$(cd "$1" && pwd) build=$(cd "$2" && pwd) || exit 2
# A run that outlives its deadline by this much is stopped from here (its own stop takes less).
overrun=15
# A run stopped by a signal ends within this many seconds of it (its processes get 2 s together).
after_signal=10
work=$(mktemp -d)
began=$EPOCHSECONDS
at="the test's start"
soak=""
note() { at=$*; echo "[+$((EPOCHSECONDS - began)) s] $*"; }

out=$work/out
# The runs' processes, and only they, have the case's build folder in their environment (the
# service, the display server and the window manager do not name the run's folder on their
# command line); a process of the run that cleared its environment still names the run's folder
# on its command line. One read of every process's environment and command line, by one grep
# whose own command line names neither (the marks are read from a file).
printf '%s\n' "VESK_BUILD_DIR=$work/build-" "$out/runs/" >"$work/marks"
leftovers() {
  grep -lzF -f "$work/marks" /proc/[0-9]*/environ /proc/[0-9]*/cmdline 2>/dev/null | cut -d/ -f3 | sort -un
}

# Stopped from outside (ctest's limit, Ctrl-C): say where, stop the run (it stops what it started)
# and then whatever of it is still left, by id.
interrupted() {
  echo "[+$((EPOCHSECONDS - began)) s] stopped from outside during: $at"
  # `timeout` passes TERM on and sends KILL 5 s later.
  [ -n "$soak" ] && kill -TERM "$soak" 2>/dev/null && wait "$soak"
  for pid in $(leftovers); do kill -KILL "$pid" 2>/dev/null; done
  exit 143
}
trap interrupted TERM INT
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

# Each stand-in ends as one process (exec), which the run stops by its id: a child of its own
# would outlive it for a moment and be taken for a process left by the run.
declare -A stub
stub[tablet]='#!/usr/bin/env bash
echo $$ >'"$work"'/stub.pid
while [ $# -gt 0 ]; do [ "$1" = --code-file ] && code=$2; shift; done
echo "stub tablet: a code no pairing has; it never connects"
printf "ZZZZZZ\n" >"$code"
exec sleep 3600'
stub[host]='#!/usr/bin/env bash
echo $$ >'"$work"'/stub.pid
echo "stub host: never serves sessions" >&2
trap "" TERM
exec sleep 3600'
stub[pairing]='#!/usr/bin/env bash
echo $$ >'"$work"'/stub.pid
if read -r -t 3 line; then echo "stub pairing: \"${line%% *}\" came before sessions were available" >&2; fi
echo "default [Startup] sessions are available" >&2
read -r line && echo "stub pairing: \"${line%% *}\" came after sessions were available" >&2
exec sleep 3600'

declare -A stands_for=([tablet]=sim-pad [host]=vesk-recovery-soak [pairing]=vesk-recovery-soak)

# case | the run's deadline in seconds | the stand-in | the signal sent once it runs (STOP, KILL: to
# the side in the namespace; TERM, INT: to the script) | the script's status | the step the account
# names (none: no account) | a further line the account has
# A run waits until 25 s before its deadline. A case whose account names a step past the host's
# start (the real host's making of its media session, or the stand-in's 3 s) gives it 35 s, which a
# loaded machine needs to start the display, the service, the tablet and the host.
cases=(
  "tablet|60|tablet||4|waiting on: the host to pair with the tablet|"
  "host|40|host||4|waiting on: the host to serve sessions|"
  "pairing|60|pairing||4|waiting on: the host to pair with the tablet|stub pairing: \"pair\" came after sessions were available"
  "term|40|host|TERM|130||"
  "int|40|host|INT|130||"
  "stopped|40|host|STOP|4|waiting on: the host to serve sessions|"
  "killed|40|host|KILL|1|waiting on: the host to serve sessions|"
)
# What the output says for each status (the deadline's is the case's own).
declare -A headline=([1]="the run failed (status 137 inside the namespace)" [130]="scripts/recovery-soak: interrupted")

# True while process `pid` runs. One that has ended but was not reaped (a zombie, which an orphan
# stays where the system's first process reaps none, as in some containers) does not.
still_runs() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  stat=${stat##*) }
  [ "${stat%% *}" != Z ]
}

# The given field of /proc/PID/stat (4: the parent), counted past the command's name.
stat_field() {
  local stat fields
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  read -ra fields <<<"${stat##*) }"
  printf '%s\n' "${fields[$2 - 3]}"
}

# The stand-in's process id once it runs, waiting while the run goes on (not past its deadline).
stand_in() {
  local pid=""
  while [ -z "$pid" ] && [ $((EPOCHSECONDS - started)) -lt "$deadline" ] && kill -0 "$soak" 2>/dev/null; do
    read -r pid 2>/dev/null <"$work/stub.pid" || sleep 0.1
  done
  [ -n "$pid" ] && printf '%s\n' "$pid"
}

# Folders of other runs in the shared output folder, older than the test's: one still going (its
# lock held here until the test ends) and six that have ended.
mkdir -p "$out/runs"
live=$out/runs/20000101-000000-1
mkdir "$live"
exec 8>"$live/.lock"
flock -n 8 || { echo "cannot lock $live/.lock"; exit 2; }
touch "$live/.vesk-soak-run"
ended=()
for i in 1 2 3 4 5 6; do
  ended+=("$out/runs/20000101-00000$i-1")
  mkdir "${ended[-1]}" && touch "${ended[-1]}/.vesk-soak-run"
done

failures=0
runs=()
for entry in "${cases[@]}"; do
  IFS='|' read -r name deadline stand signal wanted step further <<<"$entry"
  headline[4]="did not end within its deadline of $deadline s"
  note "$name: making its build folder"
  make_build "$work/build-$name" "${stands_for[$stand]}" "${stub[$stand]}"
  rm -f "$work/stub.pid"
  note "$name: the run (deadline $deadline s)"
  started=$EPOCHSECONDS
  # INT as the default, since a command started in the background by a shell has it ignored, and
  # a signal ignored at a script's start cannot be trapped.
  env VESK_BUILD_DIR="$work/build-$name" PATH=/usr/local/bin:/usr/bin:/bin DISPLAY="${DISPLAY:-}" \
    timeout -k 5 $((deadline + overrun)) env --default-signal=INT \
    "$root/scripts/recovery-soak" --no-build --minutes 0 --recoveries 2 --interval-seconds 2 \
    --deadline "$deadline" --out "$out" >"$work/output-$name" 2>&1 8>&- &
  soak=$!
  problems=()
  signalled=""
  if [ -n "$signal" ]; then
    note "$name: waiting for the stand-in to run"
    stub_pid=$(stand_in)
    if [ -z "$stub_pid" ]; then
      problems+=("the stand-in never ran, so no $signal was sent")
    else
      # The script (timeout's child) or the side in the namespace (the stand-in's parent).
      case "$signal" in
        STOP|KILL) target=$(stat_field "$stub_pid" 4) ;;
        *) read -r target <"/proc/$soak/task/$soak/children" ;;
      esac
      if [ -n "$target" ] && tr '\0' ' ' <"/proc/$target/cmdline" 2>/dev/null | grep -qF "scripts/recovery-soak"; then
        note "$name: $signal to $target ($(tr '\0' ' ' <"/proc/$target/cmdline" | cut -c 1-80))"
        kill -"$signal" "$target"
        signalled=$EPOCHSECONDS
      else
        problems+=("found no soak script to send $signal to (pid ${target:-none})")
      fi
    fi
  fi
  wait "$soak"
  status=$?
  soak=""
  took=$((EPOCHSECONDS - started))
  note "$name: checking the run's end (status $status after $took s)"
  [ "$status" = "$wanted" ] || problems+=("status $status, not $wanted")
  [ "$took" -le "$deadline" ] || problems+=("took $took s, past the deadline of $deadline s")
  if [ -n "$signalled" ] && [ "$signal" != STOP ] && [ $((EPOCHSECONDS - signalled)) -gt "$after_signal" ]; then
    problems+=("ended $((EPOCHSECONDS - signalled)) s after $signal, more than $after_signal s")
  fi
  grep -qF -- "${headline[$wanted]}" "$work/output-$name" || problems+=("the output lacks \"${headline[$wanted]}\"")
  if [ -n "$step" ]; then
    # A log with nothing in it yet is named as empty.
    for text in "$step" "recoveries: 0 forced, 0 restored (of 2)" \
                "--- the host's log: " "--- the tablet's log: " "--- the service's log: last 20 lines of " \
                ${further:+"$further"}; do
      grep -qF -- "$text" "$work/output-$name" || problems+=("the account lacks \"$text\"")
    done
    grep -qF -- "stub $stand: " "$work/output-$name" || problems+=("the account lacks the stand-in's log")
    run=$(sed -n 's/^--- the run'"'"'s files: \(.*\) ---$/\1/p' "$work/output-$name" | tail -n 1)
    if [ -n "$run" ]; then runs+=("$run"); else problems+=("the account names no run's folder"); fi
  else
    # No account names the folder; the link to the newest run does.
    run=$(readlink "$out/run")
    if [ -n "$run" ]; then runs+=("$out/$run"); else problems+=("$out/run names no run's folder"); fi
  fi
  stub_pid=$(cat "$work/stub.pid" 2>/dev/null)
  [ -n "$stub_pid" ] || problems+=("the stand-in never started")
  [ -n "$stub_pid" ] && still_runs "$stub_pid" && problems+=("the stand-in (pid $stub_pid) still runs")
  note "$name: looking for processes left by the run"
  for pid in $(leftovers); do
    problems+=("process $pid is left: $(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null)")
    # Ours (it has the run's marks): stopped so that it does not outlive the test.
    kill -KILL "$pid" 2>/dev/null
  done
  if [ ${#problems[@]} -eq 0 ]; then
    note "$name: passed (status $status after $took s)"
  else
    failures=$((failures + 1))
    note "$name: FAILED: ${problems[*]}"
    sed 's/^/    /' "$work/output-$name"
  fi
done

# Each run kept its own files, the run still going kept its folder, and of the runs that had
# ended before each start the newest five were kept: since each run is newer than all before it,
# what is left is the newest five of those that had ended before the last run's start.
note "the runs' folders"
last=$((${#runs[@]} > 0 ? ${#runs[@]} - 1 : 0))
before=("${ended[@]}" "${runs[@]:0:last}")
expected=$(printf '%s\n' "$live" "${before[@]:${#before[@]}-5}" "${runs[@]: -1}" | sort)
kept=$(find "$out/runs" -mindepth 1 -maxdepth 1 -type d | sort)
if [ "$kept" != "$expected" ]; then
  failures=$((failures + 1))
  echo "runs' folders: FAILED: kept"
  sed 's/^/    /' <<<"$kept"
  echo "  expected"
  sed 's/^/    /' <<<"$expected"
fi
# One account in full, for a reader of the test's output.
echo "--- the account of the first case ---"
cat "$work/output-${cases[0]%%|*}"
[ "$failures" -eq 0 ] && echo "recovery-soak deadline: every case as expected"
[ "$failures" -eq 0 ]
