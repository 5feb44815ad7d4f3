#!/bin/sh
# Runs one Windows program under Wine in the given Wine prefix, creating the prefix on first use.
# CTest uses this as the emulator of the cross build:  wine-run.sh PREFIX PROGRAM.exe [ARGUMENTS...]
# "wine-run.sh PREFIX --prepare" only creates the prefix.
# Safe to run many times in parallel: the first caller creates the prefix under a lock, the others wait.
set -eu

if [ $# -lt 2 ]; then
    echo "usage: $0 WINE_PREFIX PROGRAM.exe [ARGUMENTS...]" >&2
    exit 2
fi
prefix=$1
shift

export WINEPREFIX="$prefix"
export WINEDEBUG=-all
# No Mono or Gecko installers, no menu entries or file associations in the home folder.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset DISPLAY WAYLAND_DISPLAY

ready="$prefix/.quillmere-prefix-ready"
if [ ! -e "$ready" ]; then
    mkdir -p "$(dirname "$prefix")"
    exec 9>"$prefix.lock"
    flock 9
    if [ ! -e "$ready" ]; then
        rm -rf "$prefix"
        wineboot -i >/dev/null 2>&1 || {
            echo "$0: could not create the Wine prefix $prefix (wineboot -i failed)" >&2
            exit 1
        }
        # Let the first boot finish writing the prefix's registry before anyone relies on it.
        wineserver -w
        touch "$ready"
    fi
    flock -u 9
    exec 9>&-
fi

if [ "$1" = "--prepare" ]; then
    exit 0
fi
exec wine "$@"
