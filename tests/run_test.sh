#!/usr/bin/env bash
# Runs one Windows test program under Wine for CTest: run_test.sh PROGRAM [ARG...].
# CTest judges the run by what the program printed (GoogleTest's closing
# "[  PASSED  ]" line, and no "[  FAILED  ]" line), so that a start that
# exits 0 having printed nothing fails. The exit code still counts: a
# program that ends with any other code gets a "[  FAILED  ]" line here.
# With VANTREL_WINE_CPU set (scripts/wine-session.sh), the program runs on
# that vCPU, where the session's Wine server runs.
. "$(dirname "$0")/../scripts/wine-session.sh"
prog="$1"
shift
wine_on_cpu wine "$prog" "$@"
rc=$?
if [ "$rc" -ne 0 ]; then
  echo "[  FAILED  ] $(basename "$prog") ended with exit code $rc"
fi
exit "$rc"
