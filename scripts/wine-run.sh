#!/bin/sh
# Runs a Windows program under Wine with the ANSI code page 936 and a prefix
# inside the build tree (one per build directory, made on first use).
: "${WINEPREFIX:=${ZUL_WINEPREFIX:-$PWD/wineprefix}}"
export WINEPREFIX
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export LANG=zh_CN.UTF-8 LC_ALL=zh_CN.UTF-8
export WINEARCH=win32
exec wine "$@"
