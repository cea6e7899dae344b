#!/usr/bin/env bash
# Installs the built engine into a temporary prefix, builds the front end of
# front-end/ against that package alone and plays it against the fake service:
# it signs in, sends the contact a text with a picture and leaves once the
# text is delivered.
# Usage: installed-front-end.sh <build folder> <source folder>
set -euo pipefail
build=$1
source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" > "$work/install.log"
cmake -S "$source/tests/install/front-end" -B "$work/front-end" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_PREFIX_PATH="$prefix" -DMIVU_QR_SIGN_IN="$source/tests/e2e/QrSignIn.cpp" > "$work/configure.log" ||
  { cat "$work/configure.log"; exit 1; }
cmake --build "$work/front-end" || exit 1
# The libraries come from the prefix, not from the build folder.
if ldd "$work/front-end/mivu_installed_front_end" | grep -F "$build/" ; then
  echo "the front end loads a library of the build folder"
  exit 1
fi
MIVU_SCENARIO_FRONTEND="$work/front-end/mivu_installed_front_end" LD_LIBRARY_PATH="$prefix/lib" \
  bash "$source/scripts/scenario" "$build" picture=1002
