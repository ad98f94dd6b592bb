#!/usr/bin/env bash
# The main job: sets up what is missing, builds, and shows Vantrel at work
# in the stand-in host on the bundled sample text: a marked block replaced by
# a command's output, then a failing command's box.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh >/dev/null
. scripts/wine-session.sh
start_wine_session
cd build/bin
sample=../../samples/sample.txt

echo "=== 1. Mark the shopping list (lines 7 to 12) and filter it through 'vfilter.exe sort'"
wine vantrel-try.exe --show --stream 7:1-13:1 --command "vfilter.exe sort" "$sample"

echo
echo "=== 2. The same block through a command that fails: the text stays, a box tells why"
status=0
wine vantrel-try.exe --show --stream 7:1-13:1 \
  --command 'vfilter.exe eprint "sort: cannot read the list\r\nsort: 2 errors\r\n" exit 3' \
  "$sample" || status=$?
# vantrel-try exits 2 when the module showed a box, as it should here.
if [ "$status" -ne 2 ]; then
  echo "unexpected exit code $status from vantrel-try" >&2
  exit 1
fi
echo
echo "Demo finished: see README.md to run Vantrel on your own files."
