#!/bin/sh
# Puts the stand-in of the Windows command-line tools where the real ones live in the tests' Wine prefix:
#   install-tool-standins.sh WINE_RUN PREFIX STANDIN.exe
set -eu
run=$1
prefix=$2
standin=$3
sh "$run" "$prefix" --prepare
system32="$prefix/drive_c/windows/system32"
mkdir -p "$system32/WindowsPowerShell/v1.0"
for tool in fsutil.exe manage-bde.exe WindowsPowerShell/v1.0/powershell.exe; do
    rm -f "$system32/$tool"
    cp "$standin" "$system32/$tool"
done
# Wine has a builtin fsutil of its own, which it prefers to a program file in the system folder.
for tool in fsutil.exe manage-bde.exe powershell.exe; do
    sh "$run" "$prefix" reg add 'HKCU\Software\Wine\DllOverrides' /v "$tool" /d native /f >/dev/null
done
