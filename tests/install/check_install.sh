#!/usr/bin/env bash
# Installs the build tree into a temporary prefix and checks the package a game gets:
#   - every installed header declares an exported name or is included by one that does;
#   - every installed header compiles alone against the prefix and pulls in no header of a
#     dependency (OpenSSL, libcurl, JsonCpp, zlib, LZ4, protobuf) and none from the sources;
#   - a small program finds the package with find_package(KTVornaConnetor), links the target
#     KTVornaConnetor::KTVornaConnetor, and runs;
#   - with a README, its API example (the first ```cpp block after the heading "## Using the SDK
#     from a game") builds against the package the same way, and, with the demo peer, connects
#     to it, has a message echoed and disconnects.
# Usage: check_install.sh <build dir> <C++ compiler> <consumer source dir> [extra compile flags]
#                         [README] [demo peer program]
set -u
build=$1
cxx=$2
consumer=$3
flags=${4:-}
readme=${5:-}
demo_peer=${6:-}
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

# A 512-bit prime (generator 2) that the example and the demo peer are both given.
prime=D39BF683E1C70AF1DEF063C4BBE0A12D0B4755680C4D02431D6A30A9A1E12EB239D218A87A0E1919C7CD907F94306BF9E39C97EA13833509CCB5F98851E8F2CF
if [ -n "$readme" ]; then
  awk '/^## Using the SDK from a game/ { section = 1; next }
       section && /^## / { exit }
       section && !inside && /^```cpp$/ { inside = 1; next }
       inside && /^```$/ { exit }
       inside { print }' "$readme" > "$work/example.cpp"
  if [ ! -s "$work/example.cpp" ]; then
    fail "no API example in $readme"
  elif ! cmake -S "$(dirname "$0")/readme" -B "$work/example" -G Ninja \
         -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$flags" \
         -DCMAKE_EXE_LINKER_FLAGS="$flags" -DVORNA_EXAMPLE_SOURCE="$work/example.cpp" \
         > "$work/example.log" 2>&1 ||
       ! cmake --build "$work/example" >> "$work/example.log" 2>&1; then
    cat "$work/example.log"
    fail "the README's API example does not build against the installed package"
  elif [ -n "$demo_peer" ]; then
    mkdir -p "$work/example-run"
    # The peer prints "PORT <n>" first and stops at "quit" or at the end of its input.
    coproc PEER { exec "$demo_peer" "$prime"; }
    port=
    if read -r -t 30 -u "${PEER[0]}" line && [[ "$line" =~ ^PORT\ ([0-9]+)$ ]]; then
      port=${BASH_REMATCH[1]}
    fi
    if [ -z "$port" ]; then
      fail "the demo peer gave no port"
    elif ! (cd "$work/example-run" &&
            timeout 60 "$work/example/vorna_readme_example" "tcp://127.0.0.1:$port" "$prime" \
              > "$work/example-run.log" 2>&1); then
      cat "$work/example-run.log"
      fail "the README's API example did not get its echo from the demo peer"
    else
      grep -v '^\[' "$work/example-run.log"
    fi
    peer_pid=$PEER_PID
    echo quit >&"${PEER[1]}" 2>/dev/null
    wait "$peer_pid" 2>/dev/null
  fi
fi

[ "$failures" -eq 0 ] || { echo "$failures failures"; exit 1; }
echo "install OK"
