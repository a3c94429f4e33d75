#!/bin/sh
# Checks that the library's layers only point down: no file of a layer
# includes a header of a layer above it. From the top:
#   tools → interface → token → crypto → encoding → log → platform
# The public headers in include/ belong to the interface; the generated
# build settings (zul_settings.h) belong to no layer. A quoted include that
# names none of these is an error too, so that a new folder is placed here
# before it is used. Prints every offending line; exit status 1 if any.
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
trap 'rm -f "$list"' EXIT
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

if [ "$status" -eq 0 ]; then echo "layers: every include points down"; fi
exit "$status"
