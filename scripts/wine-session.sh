# Sourced by the scripts that run Windows programs under Wine. Keeps one Wine
# server up for the whole of the calling script, so that a program started
# right after another has ended never meets a server that is shutting down
# (such a start has been seen to exit 0 having run nothing). A server this
# script started ends with it; one that was already running is left alone.
export WINEDEBUG=-all

start_wine_session() {
  local started=0
  # A server that is already running may be about to end: wait for it (up to
  # 15 s) and start ours. One that stays that long is taken as it is.
  for _ in $(seq 30); do
    if wineserver -p 2>/dev/null; then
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
  wine cmd /c exit 0 </dev/null >/dev/null 2>&1 || true
}
