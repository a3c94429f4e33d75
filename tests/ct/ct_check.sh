#!/bin/sh
# The constant-time check on one build of the library.
#   ct_check.sh run VALGRIND CT_CHECK FIXTURES
#       runs the program of this tree
#   ct_check.sh build VALGRIND SOURCE BUILD_DIR TYPE BITS FIXTURES
#       first configures and builds the program (and the library it links)
#       in BUILD_DIR with CMAKE_BUILD_TYPE=TYPE, for 64-bit or 32-bit
#       (BITS 64 or 32, the latter with g++ -m32), then runs it
# Prints each primitive and processor path with the memcheck reports it
# caused, and the paths that could not be checked (not on this processor, or
# not run by valgrind). Nothing is suppressed. Exit 0
# when no primitive caused a report, 1 otherwise, 77 when the 32-bit build
# cannot be made here. CC, CXX and CT_WERROR (ON or OFF) set the compilers
# and whether warnings are errors in the build it makes.
set -eu
mode=$1
valgrind=$2
if [ "$mode" = build ]; then
  source=$3 dir=$4 type=$5 bits=$6 fixtures=$7
  flags=""
  if [ "$bits" = 32 ]; then
    probe=$(mktemp -d)
    echo 'int main() { return 0; }' >"$probe/p.cpp"
    if ! ${CXX:-c++} -m32 "$probe/p.cpp" -o "$probe/p" 2>/dev/null; then
      rm -rf "$probe"
      echo "ct_check: no 32-bit toolchain (g++-multilib): the 32-bit check is skipped"
      exit 77
    fi
    rm -rf "$probe"
    flags=-m32
  fi
  # -g adds the inlined frames to the reports without changing the code
  # generated for the build type.
  cmake -S "$source" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" -DZUL_BUILD_TESTS=OFF \
    -DZUL_BUILD_CT_CHECK=ON -DZUL_WERROR="${CT_WERROR:-ON}" -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_CXX_FLAGS_RELEASE="-O3 -DNDEBUG -g" >"$dir.configure.log" 2>&1 ||
    { cat "$dir.configure.log"; exit 1; }
  cmake --build "$dir" --target ct_check -j "${CT_JOBS:-2}" >"$dir.build.log" 2>&1 ||
    { cat "$dir.build.log"; exit 1; }
  program=$dir/bin/ct_check
else
  program=$3 fixtures=$4
fi

echo "ct_check: $program"
host_paths=$("$program" list)
log=$(mktemp)
rc=0
"$valgrind" -v --tool=memcheck --error-limit=no --error-exitcode=1 \
  "$program" run "$fixtures" >"$log" 2>&1 || rc=$?
grep -v -e '^==' -e '^--' "$log" || true
echo "$host_paths" | while read -r primitive path present; do
  if [ "$present" != 1 ]; then
    echo "not checked: $primitive $path (not on this processor)"
  elif ! grep -q "^$primitive $path: " "$log"; then
    echo "not checked: $primitive $path (valgrind does not offer its instructions)"
  fi
done
if [ "$rc" -ne 0 ]; then
  # The first reports in full.
  grep '^==' "$log" | head -n 200
  rm -f "$log"
  exit 1
fi
rm -f "$log"
