#!/usr/bin/env bash
# Installs the build tree into a temporary prefix and checks the package a game gets:
#   - every installed header declares an exported name or is included by one that does;
#   - every installed header compiles alone against the prefix and pulls in no header of a
#     dependency (OpenSSL, libcurl, JsonCpp, zlib, LZ4, protobuf) and none from the sources;
#   - a small program finds the package with find_package(KTVornaConnetor), links the target
#     KTVornaConnetor::KTVornaConnetor, and runs.
# Usage: check_install.sh <build dir> <C++ compiler> <consumer source dir> [extra compile flags]
set -u
build=$1
cxx=$2
consumer=$3
flags=${4:-}
src_dir=$(cd "$(dirname "$0")/../../src" && pwd)

work=$(mktemp -d "${TMPDIR:-/tmp}/vorna-install.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

cmake --install "$build" --prefix "$prefix" > "$work/install.log" 2>&1 || {
  cat "$work/install.log"
  echo "FAIL: cmake --install"
  exit 1
}
include=$prefix/include/KTVornaConnetor
[ -d "$include" ] || { echo "FAIL: no headers under $include"; exit 1; }
mapfile -t headers < <(cd "$include" && find . -name '*.h' | sed 's|^\./||' | sort)
[ ${#headers[@]} -gt 0 ] || { echo "FAIL: no headers installed"; exit 1; }
echo "${#headers[@]} headers installed"

for header in "${headers[@]}"; do
  if ! grep -Eq 'VORNA_(C_)?API' "$include/$header" &&
     ! grep -rqF "#include \"$header\"" "$include"; then
    fail "$header declares no exported name and no installed header includes it"
  fi
  # A translation unit holding only this header, as a game's first include.
  printf '#include "%s"\n' "$header" > "$work/alone.cpp"
  if ! "$cxx" -std=c++17 -Wall -Wextra -Werror -fsyntax-only -I"$include" "$work/alone.cpp" \
       > "$work/compile.log" 2>&1; then
    cat "$work/compile.log"
    fail "$header does not compile alone"
    continue
  fi
  "$cxx" -std=c++17 -M -I"$include" "$work/alone.cpp" > "$work/deps.txt" 2>&1
  deps=$(tr ' \\' '\n\n' < "$work/deps.txt" | grep '\.h' | sort -u)
  bad=$(echo "$deps" | grep -E '/(openssl|curl|json|jsoncpp|lz4|google/protobuf|gtest|gmock)/|/(zlib|zconf|lz4|lz4hc|lz4frame)\.h$' || true)
  [ -z "$bad" ] || fail "$header pulls in dependency headers: $bad"
  from_src=$(echo "$deps" | grep -F "$src_dir/" || true)
  [ -z "$from_src" ] || fail "$header pulls in source-tree headers: $from_src"
done

# The consumer: configured, built and run in its own folders (the library makes its folders in
# the working directory it loads in).
if ! cmake -S "$consumer" -B "$work/consumer" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
     -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$flags" \
     -DCMAKE_EXE_LINKER_FLAGS="$flags" > "$work/consumer.log" 2>&1 ||
   ! cmake --build "$work/consumer" >> "$work/consumer.log" 2>&1; then
  cat "$work/consumer.log"
  fail "the consumer does not build against the installed package"
else
  mkdir -p "$work/run"
  if ! (cd "$work/run" && "$work/consumer/vorna_consumer"); then
    fail "the consumer does not run"
  fi
fi

[ "$failures" -eq 0 ] || { echo "$failures failures"; exit 1; }
echo "install OK"
