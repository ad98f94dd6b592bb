#!/usr/bin/env bash
# End to end through a real console: vantrel-try.exe runs under Wine in a tmux
# pane (a pseudo-terminal, so Wine gives it a console), on a file whose block
# goes to a command that does not end for minutes. The notice must appear on
# the terminal while the command runs, each one drawn over the last; the
# Escape key sent to the pane must end the run; the file must be unchanged.
# Then notices of other sizes in a row and a box after them, from the
# stand-in module tests/tryplugin: the screen must hold the last notice
# alone, nothing left of a wider one, and the box below it.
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
  tmuxc capture-pane -p -t "$pane" 2>/dev/null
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

echo "[==========] Running 2 tests."
echo "[ RUN      ] ConsoleEscTest.EscapeEndsARunningCommand"
pane=esc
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
noticed=$(date +%s.%N)

# Notices come every second: once the second or a later one is up, the
# screen must hold one notice, drawn over the earlier ones. A capture taken
# while a row is being redrawn may miss the line: it is looked at again.
wait_for 60 "tmuxc capture-pane -p -t esc | grep -Eq 'Seconds running: ([2-9]|[1-9][0-9]+)'" ||
  fail "no second notice within 60 s"
for ((look = 0; look < 5; look++)); do
  shown=$(tmuxc capture-pane -p -t esc | grep -c 'Seconds running:')
  [ "$shown" = 0 ] || break
  sleep 0.2
done
[ "$shown" = 1 ] || fail "\"Seconds running:\" is on the screen $shown times, not once: notices were not drawn in place"
[ ! -e "$work/exit" ] || fail "the run had ended before the notices were read"

sent=$(date +%s.%N)
tmuxc send-keys -t esc Escape
wait_for 20 "[ -s '$work/exit' ]" || fail "the run did not end within 20 s of the Escape key"
ended=$(date +%s.%N)

code=$(cat "$work/exit")
[ "$code" = 0 ] || fail "vantrel-try ended with exit code $code (2: a box was shown)"
cmp -s "$work/text.txt" "$work/original.txt" || fail "the file changed"
awk -v a="$start" -v n="$noticed" -v c="$ended" -v b="$sent" \
  'BEGIN { printf "notice read %.1f s after the start; run ended %.2f s after the Escape key\n", n - a, c - b }'
echo "[       OK ] ConsoleEscTest.EscapeEndsARunningCommand"

echo "[ RUN      ] ConsoleEscTest.NoticeOverAWiderOneThenABoxBelow"
pane=boxes
printf 'text\r\n' >"$work/boxes.txt"
tmuxc new-session -d -s boxes -x 100 -y 40 \
  "cd '$bin' && WINEDEBUG=-all wine vantrel-try.exe --plugin tryplugin/tryplugin.dll \
     --command 'notice a much wider first notice; notice x; box failed' \
     '$(WINEDEBUG=-all winepath -w "$work/boxes.txt")'; echo \$? >'$work/exit2'; sleep 600" ||
  fail "tmux could not start"
wait_for 60 "[ -s '$work/exit2' ]" || fail "the run did not end within 60 s"
code=$(cat "$work/exit2")
[ "$code" = 2 ] || fail "vantrel-try ended with exit code $code, not 2 (a box was shown)"
expected='+= Try =+
|   x   |
+=======+
+= Try ==+
| failed |
+--------+
| [ OK ] |
+========+
text'
# The pane's rows, their trailing blanks and the empty ones left out; the
# terminal may take a moment to show the last of the output.
screen() { tmuxc capture-pane -p -t boxes | sed 's/ *$//' | grep -v '^$'; }
wait_for 10 '[ "$(screen)" = "$expected" ]' ||
  fail "the screen is not the last notice alone, then the box, then the text"
echo "[       OK ] ConsoleEscTest.NoticeOverAWiderOneThenABoxBelow"
echo "[==========] 2 tests ran."
echo "[  PASSED  ] 2 tests."
