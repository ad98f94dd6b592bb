# Sourced by the scripts that run Windows programs under Wine. Keeps one Wine
# server up for the whole of the calling script, so that a program started
# right after another has ended never meets a server that is shutting down
# (such a start has been seen to exit 0 having run nothing). A server this
# script started ends with it; one that was already running is left alone.
#
#   start_wine_session [CPU]
#
# With a CPU, the server is started on that vCPU alone, and VANTREL_WINE_CPU
# names it to the programs run after (wine_on_cpu below, tests/run_test.sh):
# a request to the server from a program on the same vCPU costs a tenth of
# one from the other, and a process start makes hundreds of them.
export WINEDEBUG=-all

# The first vCPU this shell may run on.
first_cpu() {
  sed -n 's/^Cpus_allowed_list:[[:space:]]*\([0-9]*\).*/\1/p' /proc/self/status
}

# Runs a command on the session's vCPU, when it has one.
wine_on_cpu() {
  if [ -n "${VANTREL_WINE_CPU:-}" ]; then
    taskset -c "$VANTREL_WINE_CPU" "$@"
  else
    "$@"
  fi
}

start_wine_session() {
  # A vCPU that cannot be had leaves everything free to run anywhere.
  if [ -n "${1:-}" ] && taskset -c "$1" true 2>/dev/null; then
    export VANTREL_WINE_CPU="$1"
  else
    unset VANTREL_WINE_CPU
  fi
  local started=0
  # A server that is already running may be about to end: wait for it (up to
  # 15 s) and start ours. One that stays that long is taken as it is.
  for _ in $(seq 30); do
    if wine_on_cpu wineserver -p 2>/dev/null; then
      started=1
      break
    fi
    sleep 0.5
  done
  if [ "$started" = 1 ]; then
    trap 'wineserver -k 2>/dev/null || true' EXIT
  fi
  # The server's first program starts Wine's own services, which stay as long
  # as the server does and keep the standard handles they were started with:
  # start them here with none, so that no caller waiting for a program's
  # output waits for them as well.
  wine_on_cpu wine cmd /c exit 0 </dev/null >/dev/null 2>&1 || true
}
