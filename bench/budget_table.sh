#!/bin/sh
# The work budget's table: every mode of en4 over each hostile kind at
# 1 MiB, with output bytes per input byte, peak memory and time.
#   bench/budget_table.sh EN4 MAKE_DOCUMENT [JOBS]
# Each run is stopped at 60 s and at a 4 GiB address space, so that a view
# without a bound shows as such instead of taking the machine.
set -eu
en4=$1
make_document=$2
jobs=${3:-4}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
kinds="tabruns spaceruns repeatruns attrs manyrulers fonts longwords onepara"
modes="trace text layout html md json info odt fodt raw"
for k in $kinds; do "$make_document" "$k" 1 "$dir/$k.ewp"; done
for k in $kinds; do for m in $modes; do echo "$k $m"; done; done |
xargs -P "$jobs" -L 1 sh -c '
  k=$0 m=$1 dir='"$dir"' en4='"$en4"'
  in=$(stat -c %s "$dir/$k.ewp")
  case $m in layout) args="text --layout" ;; *) args=$m ;; esac
  start=$(date +%s.%N)
  ( ulimit -v 4194304; /usr/bin/time -f %M -o "$dir/$k.$m.mem" timeout 60 "$en4" $args "$dir/$k.ewp" 2>"$dir/$k.$m.err" | wc -c >"$dir/$k.$m.out" ) || true
  end=$(date +%s.%N)
  out=$(cat "$dir/$k.$m.out")
  mem=$(tail -1 "$dir/$k.$m.mem")
  rc=$(grep -o "exit status [0-9]*" "$dir/$k.$m.mem" | head -1 || true)
  msg=$(grep -v "^Command" "$dir/$k.$m.err" | head -1 | cut -c1-60)
  printf "%s\t%s\t%.1f\t%d\t%.2f\t%s %s\n" "$k" "$m" "$(echo "$out / $in" | bc -l)" "$((mem / 1024))" "$(echo "$end - $start" | bc -l)" "$rc" "$msg"
' | sort
