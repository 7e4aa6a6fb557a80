#!/usr/bin/env bash
# The recorder's test programs share recordings between their tests; each
# lives in a temporary folder that must go when the program ends, or every
# run of the suite leaves some 70 MB behind. Runs one test of each fixture,
# under a folder of its own as TMPDIR, and looks what is left there.
# usage: fixtures_leave_nothing.sh PROGRAM FILTER [PROGRAM FILTER]...
set -u
status=0
while [ $# -ge 2 ]; do
    program=$1 filter=$2
    shift 2
    scratch=$(mktemp -d)
    if ! TMPDIR=$scratch "$program" --gtest_filter="$filter" >"$scratch.log" 2>&1; then
        echo "$(basename "$program") $filter failed:"; tail -20 "$scratch.log"
        status=1
    fi
    left=$(ls -A "$scratch" | tr "\n" " ")
    if [ -n "$left" ]; then
        echo "$(basename "$program") $filter left behind: $left"
        status=1
    fi
    rm -rf "$scratch" "$scratch.log"
done
exit $status
