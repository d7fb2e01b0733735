# Shared by the scripts that run the Windows build under Wine. Source it, then
# call wine_start BUILD_DIR, and wine_stop when done (from the caller's own
# EXIT trap: wine_start leaves the caller's traps alone).
#
# Each build directory gets its own prefix (BUILD_DIR/wineprefix), so nothing
# here touches ~/.wine or another user's Wine; only that prefix's wineserver
# is started and stopped.

# Debian packages for the Windows build (python3 draws the icon) and its tests
# (squid: the real proxy of the proxy tests).
KAVRI_WINDOWS_PACKAGES=(g++-mingw-w64-x86-64-posix googletest wine wine64 libgnutls30 openssl squid
  python3)

# Every Wine program here starts with address randomization off (see
# wine-norandom), as the tests' launcher does (CMakePresets.json,
# cmake/mingw-w64-x86_64.cmake).
KAVRI_WINE_NORANDOM="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/wine-norandom"
wine() { "$KAVRI_WINE_NORANDOM" wine "$@"; }
wineboot() { "$KAVRI_WINE_NORANDOM" wineboot "$@"; }
winepath() { "$KAVRI_WINE_NORANDOM" winepath "$@"; }

wine_env() {
  mkdir -p "$1"
  # Wine wants an absolute prefix path.
  export WINEPREFIX="$(cd "$1" && pwd)/wineprefix"
  export WINEDEBUG=-all
  export WINEDLLOVERRIDES="winemenubuilder.exe=d"
  export LANG=C.UTF-8
  # Wine refuses a prefix owned by someone else; a fresh one is ours.
  mkdir -p "$WINEPREFIX"
}

# wine_start BUILD_DIR: makes the prefix ready (created on first use) and
# keeps its server running until wine_stop.
wine_start() {
  wine_env "$1"
  # A persistent server keeps every later wine start fast. Its output must
  # not hold the caller's pipes open.
  wineserver -p >/dev/null 2>&1 </dev/null
  if [ ! -f "$WINEPREFIX/.kavri-ready" ]; then
    echo "Creating the Wine prefix $WINEPREFIX" >&2
    wineboot -i >/dev/null 2>&1 </dev/null
    touch "$WINEPREFIX/.kavri-ready"
  fi
  # Start the prefix's services now, detached from the caller's streams:
  # started by a test they would keep its output pipes open.
  wine cmd /c exit 0 >/dev/null 2>&1 </dev/null
}

# ensure_sandbox: exports KAVRI_SANDBOX, the Linux kavri-sandbox that the
# Windows end-to-end cases talk to, building build/kavri-sandbox unless given.
ensure_sandbox() {
  if [ -z "${KAVRI_SANDBOX:-}" ]; then
    ensure_packages "${KAVRI_SANDBOX_PACKAGES[@]}"
    # A build/ configured by scripts/release has it off.
    cmake --preset default -DKAVRI_BUILD_SANDBOX=ON >/dev/null
    cmake --build --preset default --target kavri-sandbox
    export KAVRI_SANDBOX="$PWD/build/kavri-sandbox"
  fi
}

# wine_stop: stops the server of this prefix only (with its programs).
wine_stop() {
  [ -n "${WINEPREFIX:-}" ] && [ -d "$WINEPREFIX" ] && wineserver -k >/dev/null 2>&1 || true
}
