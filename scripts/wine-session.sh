# Sourced by the scripts that run Windows programs under Wine. Keeps one Wine
# server up for the whole of the calling script, so that a program started
# right after another has ended never meets a server that is shutting down
# (such a start has been seen to exit 0 having run nothing). The server ends
# with the calling script.
export WINEDEBUG=-all

start_wine_session() {
  if ! wineserver -p 2>/dev/null; then
    # A server of someone else's is running and may be about to go: wait for
    # it a little, then start ours.
    timeout 15 wineserver -w 2>/dev/null || wineserver -k 2>/dev/null || true
    wineserver -p
  fi
  trap 'wineserver -k 2>/dev/null || true' EXIT
  # The server's first program starts Wine's own services, which stay as long
  # as the server does and keep the standard handles they were started with:
  # start them here with none, so that no caller waiting for a program's
  # output waits for them as well.
  wine cmd /c exit 0 </dev/null >/dev/null 2>&1 || true
}
