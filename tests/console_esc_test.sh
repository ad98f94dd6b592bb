#!/usr/bin/env bash
# End to end through a real console: vantrel-try.exe runs under Wine in a tmux
# pane (a pseudo-terminal, so Wine gives it a console), on a file whose block
# goes to a command that does not end for minutes. The notice must appear on
# the terminal while the command runs; the Escape key sent to the pane must
# end the run; the file must be unchanged.
#
#   console_esc_test.sh BIN_FOLDER
#
# Prints GoogleTest's closing lines, by which CTest judges it.
set -u
bin=$(cd "$1" && pwd)
work=$(mktemp -d)
socket="vantrel-esc-$$"
tmuxc() { tmux -L "$socket" "$@"; }
cleanup() {
  tmuxc kill-server 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "--- the pane as it was:"
  tmuxc capture-pane -p -t esc 2>/dev/null
  echo "[  FAILED  ] ConsoleEscTest: $*"
  exit 1
}

# Waits up to $1 seconds for command $2 to succeed.
wait_for() {
  local limit=$(($1 * 10))
  for ((i = 0; i < limit; i++)); do
    if eval "$2"; then return 0; fi
    sleep 0.1
  done
  return 1
}

printf 'one\r\ntwo\r\nthree\r\nfour' >"$work/text.txt"
cp "$work/text.txt" "$work/original.txt"
file=$(WINEDEBUG=-all winepath -w "$work/text.txt")

echo "[==========] Running 1 test."
echo "[ RUN      ] ConsoleEscTest.EscapeEndsARunningCommand"
# The command sleeps for two minutes: long past every bound here, yet it ends
# by itself should the test fail.
tmuxc new-session -d -s esc -x 100 -y 40 \
  "cd '$bin' && WINEDEBUG=-all wine vantrel-try.exe --stream 2:1-4:1 --write \
     --command 'vfilter.exe sleep 120000' '$file'; echo \$? >'$work/exit'; sleep 600" ||
  fail "tmux could not start"

start=$(date +%s.%N)
wait_for 60 "tmuxc capture-pane -p -t esc | grep -q 'Press Esc to stop the command'" ||
  fail "no notice on the terminal within 60 s"
tmuxc capture-pane -p -t esc | grep -q 'Running: vfilter.exe sleep 120000' ||
  fail "the notice does not show the command line"
[ ! -e "$work/exit" ] || fail "the run had ended before the notice was read"

sent=$(date +%s.%N)
tmuxc send-keys -t esc Escape
wait_for 20 "[ -s '$work/exit' ]" || fail "the run did not end within 20 s of the Escape key"
ended=$(date +%s.%N)

code=$(cat "$work/exit")
[ "$code" = 0 ] || fail "vantrel-try ended with exit code $code (2: a box was shown)"
cmp -s "$work/text.txt" "$work/original.txt" || fail "the file changed"
awk -v a="$start" -v b="$sent" -v c="$ended" \
  'BEGIN { printf "notice read %.1f s after the start; run ended %.2f s after the Escape key\n", b - a, c - b }'
echo "[       OK ] ConsoleEscTest.EscapeEndsARunningCommand"
echo "[==========] 1 test ran."
echo "[  PASSED  ] 1 test."
