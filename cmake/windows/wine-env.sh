# Sourced by scripts/build-windows and scripts/test-windows: the wine
# environment of the Windows build (the same one the toolchain's emulator
# line sets for gtest discovery and CTest).

VARN_WINDOWS_BUILD=${VARN_WINDOWS_BUILD:-$PWD/build/windows}
WINE64=$(command -v wine64 || echo /usr/lib/wine/wine64)
WINESERVER=$(command -v wineserver64 || command -v wineserver ||
	echo /usr/lib/wine/wineserver)
export WINEPREFIX="$VARN_WINDOWS_BUILD/wineprefix"
export WINEDEBUG=-all
export WINELOADER="$WINE64"
# No prompts to install Mono or Gecko into the prefix.
export WINEDLLOVERRIDES="mscoree,mshtml="

# Creates the prefix on first use, without a window or a question.
wine_init()
{
	[ -f "$WINEPREFIX/system.reg" ] && return 0
	mkdir -p "$VARN_WINDOWS_BUILD"
	echo "initialising $WINEPREFIX (first run only)..."
	start=$(date +%s)
	if ! "$WINE64" wineboot -i >"$VARN_WINDOWS_BUILD/wineboot.log" 2>&1 \
		</dev/null; then
		echo "wineboot -i failed; see $VARN_WINDOWS_BUILD/wineboot.log" >&2
		return 1
	fi
	"$WINESERVER" -w
	echo "prefix ready in $(($(date +%s) - start)) s"
}

# One wineserver and its services for the whole run. Started with their
# output on /dev/null: otherwise the services wine spawns for each test keep
# the test's output pipe open and CTest waits about 2 s after every test.
wine_server_up()
{
	"$WINESERVER" -p </dev/null >/dev/null 2>&1
	"$WINE64" wineboot </dev/null >/dev/null 2>&1
}

wine_server_down()
{
	"$WINESERVER" -k >/dev/null 2>&1 || true
}
