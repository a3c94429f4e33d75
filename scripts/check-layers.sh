#!/bin/sh
# Checks that the library's layers only point down: no file of a layer
# includes a header of a layer above it. From the top:
#   tools → interface → token → crypto → encoding → log → platform
# The public headers in include/ belong to the interface; the generated
# build settings (zul_settings.h) belong to no layer. A quoted include that
# names none of these is an error too, so that a new folder is placed here
# before it is used.
#
# tools/ holds two kinds of file. The host side (zul itself) sees the public
# headers and the tool's own headers only, as any host would; a tool header
# it includes must itself name nothing of the library's inside. The tool
# core (built against the static core) may also include the platform layer
# and the library headers listed in TOOL_CORE_HEADERS, the ones
# docs/design.md names. Every file of tools/ is in one of the two lists.
#
# Prints every offending line; exit status 1 if any.
#   scripts/check-layers.sh [source root]
set -eu
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root"

rank() {
  case $1 in
    tools) echo 0 ;;
    interface) echo 1 ;;
    token) echo 2 ;;
    crypto) echo 3 ;;
    encoding) echo 4 ;;
    log) echo 5 ;;
    platform) echo 6 ;;
    *) echo "" ;;
  esac
}

# The layer of a quoted include seen from a file of layer $1; "-" for a
# header of no layer, "?" for one that cannot be placed.
layer_of() {
  from=$1
  name=$2
  case $name in
    ../*) name=${name#../} ;;                        # a sibling folder of src/
    */*) ;;
    *)
      if [ -f "include/$name" ]; then echo interface; return; fi
      if [ "$name" = zul_settings.h ]; then echo -; return; fi
      if [ -f "src/$from/$name" ]; then echo "$from"; return; fi
      echo "?"
      return
      ;;
  esac
  top=${name%%/*}
  if [ -n "$(rank "$top")" ]; then echo "$top"; else echo "?"; fi
}

list=$(mktemp)
trap 'rm -f "$list" "$list.bad"' EXIT
status=0
for layer in interface token crypto encoding log platform; do
  [ -d "src/$layer" ] || continue
  mine=$(rank "$layer")
  for file in $(find "src/$layer" -type f \( -name '*.h' -o -name '*.cpp' \) | sort); do
    grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" |
      sed 's/^\([0-9]*\):.*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1 \2/' >"$list" || true
    while read -r line name; do
      target=$(layer_of "$layer" "$name")
      if [ "$target" = "?" ]; then
        echo "$file:$line: includes \"$name\", which belongs to no known layer"
        status=1
      elif [ "$target" != - ] && [ "$(rank "$target")" -lt "$mine" ]; then
        echo "$file:$line: includes \"$name\": $layer must not point up to $target"
        status=1
      fi
    done <"$list"
  done
done

# --- tools/ ---------------------------------------------------------------------
TOOL_HOST_FILES="zul.cpp commands.h plain_commands.cpp token_commands.cpp items.cpp items.h"
TOOL_CORE_FILES="issuing.cpp issuing.h codec.cpp codec.h diagnose.cpp diagnose.h config_entries.cpp
  config_entries.h report.cpp report.h return_values.cpp return_values.h issue_steps.cpp
  issue_steps.h text.cpp text.h pin.cpp pin.h diagnosis.h diagnose_providers.cpp
  diagnose_tokens.cpp diagnose_objects.cpp diagnose_certificates.cpp diagnose_equipid.cpp
  diagnose_setup.cpp wipe.cpp"
TOOL_CORE_HEADERS="crypto/secure.h interface/config.h interface/pack.h token/cryptoki.h token/objects.h
  token/pass_over.h token/equipid.h encoding/base64.h encoding/certinfo.h encoding/der.h log/errors.h"
listed() { # listed WORD LIST...
  w=$1
  shift
  for x in "$@"; do [ "$x" = "$w" ] && return 0; done
  return 1
}
# The quoted includes of a file, one "line name" per line.
includes() {
  grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$1" |
    sed 's/^\([0-9]*\):.*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1 \2/' || true
}
if [ -d tools ]; then
  for file in $(find tools -type f \( -name '*.h' -o -name '*.cpp' \) | sort); do
    base=${file#tools/}
    # shellcheck disable=SC2086
    if listed "$base" $TOOL_HOST_FILES; then
      side=host
    elif listed "$base" $TOOL_CORE_FILES; then
      side=core
    else
      echo "$file: neither a host-side nor a tool-core file of tools/ (place it in check-layers.sh)"
      status=1
      continue
    fi
    includes "$file" >"$list"
    while read -r line name; do
      if [ -f "include/$name" ] || [ -f "tools/$name" ]; then
        # shellcheck disable=SC2086
        if [ "$side" = host ] && [ -f "tools/$name" ] && ! listed "$name" $TOOL_HOST_FILES; then
          # A tool-core header seen by the host side: it must show no inside.
          includes "tools/$name" | while read -r _ inner; do
            if [ ! -f "include/$inner" ] && [ ! -f "tools/$inner" ]; then
              echo "$file:$line: includes \"$name\", which shows the library's \"$inner\" to the host side"
              echo x >>"$list.bad"
            fi
          done
        fi
        continue
      fi
      # shellcheck disable=SC2086
      if [ "$side" = core ] && { [ "${name%%/*}" = platform ] || listed "$name" $TOOL_CORE_HEADERS; }; then
        continue
      fi
      echo "$file:$line: includes \"$name\", which the $side side of tools/ may not use"
      status=1
    done <"$list"
    if [ -s "$list.bad" ]; then status=1; fi
    rm -f "$list.bad"
  done
fi

if [ "$status" -eq 0 ]; then echo "layers: every include points down"; fi
exit "$status"
