# Sourced by the scripts that run Windows programs: a headless Wine in a prefix of its own.
#   wine_env_start   creates the prefix under a new temporary directory and starts the server
#   wine_env_stop    stops that prefix's server and removes the directory
# Exports WINEPREFIX and VELTIS_WINE (the wine64 loader).

wine_env_start() {
  VELTIS_WINE_TMP="$(mktemp -d "${TMPDIR:-/tmp}/veltis-wine.XXXXXX")"
  export WINEPREFIX="$VELTIS_WINE_TMP/prefix"
  export WINEARCH=win64
  export WINEDEBUG=-all
  # Without the debugger a crashing program is a non-zero exit every time, never a hang or 0.
  export WINEDLLOVERRIDES="winedbg.exe=d"
  # Under the C locale Wine mangles non-ASCII arguments and file names.
  export LC_ALL=C.UTF-8
  unset DISPLAY WAYLAND_DISPLAY
  VELTIS_WINE="$(command -v wine64 || true)"
  [ -n "$VELTIS_WINE" ] || VELTIS_WINE=/usr/lib/wine/wine64
  export VELTIS_WINE
  local server
  server="$(command -v wineserver || echo /usr/lib/wine/wineserver)"
  VELTIS_WINESERVER="$server"
  "$VELTIS_WINE" wineboot --init >/dev/null 2>&1
  # No graphics driver at all, so nothing ever looks for an X server.
  "$VELTIS_WINE" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
  "$VELTIS_WINESERVER" -w
  # A persistent server and one warm-up call: otherwise Wine's background processes, started by
  # the first program, inherit and hold the test runner's output pipes open.
  "$VELTIS_WINESERVER" -p
  "$VELTIS_WINE" cmd /c exit >/dev/null 2>&1 </dev/null || true
}

wine_env_stop() {
  if [ -n "${VELTIS_WINE_TMP:-}" ]; then
    "$VELTIS_WINESERVER" -k >/dev/null 2>&1 || true
    "$VELTIS_WINESERVER" -w >/dev/null 2>&1 || true
    rm -rf "$VELTIS_WINE_TMP"
    VELTIS_WINE_TMP=""
  fi
}
