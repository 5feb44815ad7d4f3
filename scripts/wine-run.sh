#!/bin/sh
# Runs one Windows program under Wine in the given Wine prefix, creating the prefix on first use.
# CTest uses this as the emulator of the cross build:  wine-run.sh PREFIX PROGRAM.exe [ARGUMENTS...]
# "wine-run.sh PREFIX --prepare" only makes the prefix ready.
# Safe to run many times in parallel: the setup happens under a lock, once.
#
# PREFIX.drives, when present, lists drive letters that stand for volume images, one "letter<TAB>image"
# a line: X: becomes the folder IMAGE.root and the volume device \\.\X: the file IMAGE (which may be
# made later). Wine learns its drive letters only when its server starts, so the links are put in place
# before it starts, and a server that runs without them is restarted.
set -eu

if [ $# -lt 2 ]; then
    echo "usage: $0 WINE_PREFIX PROGRAM.exe [ARGUMENTS...]" >&2
    exit 2
fi
prefix=$(realpath -m "$1")
shift

export WINEPREFIX="$prefix"
export WINEDEBUG=-all
# No Mono or Gecko installers, no menu entries or file associations in the home folder.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
# Window programs need an X display: run the window tests' whole CTest run under one Xvfb
# (xvfb-run -a ctest ...), so that the Wine server kept below and its desktop share that display.

# Named for what the set-up below does, so that a prefix made by an older set-up is made again.
ready="$prefix/.quillmere-prefix-ready-no-crash-dialog"
drives="$prefix.drives"
# How long the Wine server outlives the last program.
persist_seconds=30

mkdir -p "$(dirname "$prefix")"
exec 9>"$prefix.lock"
flock 9
if [ ! -e "$ready" ]; then
    rm -rf "$prefix"
    wineboot -i </dev/null >/dev/null 2>&1 || {
        echo "$0: could not create the Wine prefix $prefix (wineboot -i failed)" >&2
        exit 1
    }
    # A program that crashes gets its backtrace printed and ends with an error code, instead of waiting
    # for someone to close Wine's crash dialog (on the test display nobody does, and CTest would wait).
    wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f \
        </dev/null >/dev/null 2>&1 || {
        echo "$0: could not turn off the crash dialog in the Wine prefix $prefix" >&2
        exit 1
    }
    # Let the first boot finish writing the prefix's registry before anyone relies on it.
    wineserver -w
    touch "$ready"
fi
# Links $prefix/dosdevices/$1 to $2 unless it already is; fails when it already was.
link_once() {
    [ "$(readlink "$prefix/dosdevices/$1" || true)" != "$2" ] || return 1
    ln -sfn "$2" "$prefix/dosdevices/$1"
}

drives_changed=false
if [ -f "$drives" ]; then
    tab=$(printf '\t')
    while IFS=$tab read -r letter image; do
        [ -n "$letter" ] || continue
        mkdir -p "$image.root"
        if link_once "$letter:" "$image.root"; then drives_changed=true; fi
        if link_once "$letter::" "$image"; then drives_changed=true; fi
    done <"$drives"
fi
if $drives_changed; then
    wineserver -k >/dev/null 2>&1 || true
fi

# Keep one Wine server and its system services running between the many short programs of a test run:
# Wine would otherwise end them with each program and start them again for the next, which costs about
# two seconds each time. They start with their standard streams on /dev/null, since a service that
# inherited a test's output pipe would keep CTest waiting until the server ends.
if wineserver -p"$persist_seconds" </dev/null >/dev/null 2>&1; then
    wine cmd /c exit </dev/null >/dev/null 2>&1 || true
fi
flock -u 9
exec 9>&-

if [ "$1" = "--prepare" ]; then
    exit 0
fi
exec wine "$@"
