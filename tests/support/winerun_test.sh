#!/usr/bin/env bash
# The test programs' runner: a test program that fails before printing anything runs once
# more (the first start is named on stderr and, with what it wrote to stderr, in the restart
# log); one that printed, or any program run without --test, runs once.
set -uo pipefail
winerun=$1 prefix=$2 helper=$3
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
export KEST_RESTART_LOG="$dir/restarts"
winpath() { echo "Z:${1//\//\\}"; }
failures=0
check() {  # name, expected exit code, expected stdout, expected count of "once more" notes
  local name=$1 want_rc=$2 want_out=$3 want_notes=$4 rc out notes
  rc=$(cat "$dir/rc") out=$(tr -d '\r' <"$dir/out") notes=$(grep -c "running it once more" "$dir/err")
  if [ "$rc" != "$want_rc" ] || [ "$out" != "$want_out" ] || [ "$notes" != "$want_notes" ]; then
    echo "FAILED $name: exit $rc (want $want_rc), stdout '$out' (want '$want_out'), $notes notes (want $want_notes)"
    sed 's/^/  stderr: /' "$dir/err"
    failures=$((failures + 1))
  else
    echo "ok $name"
  fi
}
run() { "$winerun" --prefix "$prefix" "$@" >"$dir/out" 2>"$dir/err"; echo $? >"$dir/rc"; }

run --test "$helper" silent-failure-once "$(winpath "$dir/first")"
check "a silent failure at the start runs once more" 0 ran 1
grep -q "status 3 after [0-9]* ms" "$dir/err" || { echo "FAILED: the note names no status and time"; failures=$((failures + 1)); }

run --test "$helper" print-and-fail
check "a failure that printed is final" 4 failing 0

run --test "$helper" no-such-mode
check "a program that fails silently every time fails after the second start" 2 "" 1

run "$helper" silent-failure-once "$(winpath "$dir/plain")"
check "without --test a program runs once" 3 "" 0

restarts=$(grep -c "running it once more" "$KEST_RESTART_LOG")
[ "$restarts" = 2 ] || { echo "FAILED: $restarts lines in the restart log (want 2)"; failures=$((failures + 1)); }
grep -q "^    stderr: no marker yet" "$KEST_RESTART_LOG" ||
  { echo "FAILED: the restart log lacks the failed start's stderr"; failures=$((failures + 1)); }

exit $((failures > 0))
