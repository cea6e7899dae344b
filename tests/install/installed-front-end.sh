#!/usr/bin/env bash
# Installs the built engine into a temporary (so not the default) prefix,
# builds the example front end it installs (share/mivu/examples/front-end)
# against that package alone, once with find_package(Mivu) and once through
# pkg-config, and plays the first against the fake service: it signs in,
# shows the contact's message, sends a text, a photo, a GIF, a file and a
# sticker of a downloaded package, has the contact send a burst of texts, and
# signs out once each is delivered; then, started again in the same home, it
# lists the stored conversations at the user's set-up, replies to the greeting,
# opens the contact's conversation (the model then holds the greeting and the
# reply) and pages its history to its end, every page listed newest first,
# deletes the reply, and keeps its list right through both.
# Usage: installed-front-end.sh <build folder> <source folder>
set -euo pipefail
build=$1
source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" > "$work/install.log"
example=$prefix/share/mivu/examples/front-end
[ -f "$example/main.cpp" ] || { echo "the example front end is not installed in $example"; exit 1; }
cmake -S "$example" -B "$work/front-end" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_PREFIX_PATH="$prefix" > "$work/configure.log" ||
  { cat "$work/configure.log"; exit 1; }
cmake --build "$work/front-end" || exit 1
# The pkg-config route, against the same prefix: the file must name it.
pc_dir=$(dirname "$(find "$prefix" -name mivu.pc | head -n 1)")
flags=$(PKG_CONFIG_PATH="$pc_dir" pkg-config --cflags --libs mivu) ||
  { echo "pkg-config does not read $pc_dir/mivu.pc"; exit 1; }
case "$flags" in
  *"-I$prefix/"*) ;;
  *) echo "pkg-config names another prefix than $prefix: $flags"; exit 1 ;;
esac
# shellcheck disable=SC2086
c++ -std=c++17 -fPIC -o "$work/front-end-pkg-config" "$example/main.cpp" $flags ||
  { echo "the example front end does not build through pkg-config"; exit 1; }
# The libraries come from the prefix, not from the build folder.
for program in "$work/front-end/mivu_installed_front_end" "$work/front-end-pkg-config"; do
  if LD_LIBRARY_PATH="$prefix/lib" ldd "$program" | grep -F "$build/" ; then
    echo "$program loads a library of the build folder"
    exit 1
  fi
done
set +e
MIVU_SCENARIO_FRONTEND="$work/front-end/mivu_installed_front_end" LD_LIBRARY_PATH="$prefix/lib" \
  bash "$source/scripts/scenario" "$build" sends=1002 history=1002 | tee "$work/run.log"
status=${PIPESTATUS[0]}
set -e
[ "$status" -eq 0 ] || exit "$status"
# Each kind was sent and reported delivered by the engine.
for kind in "a text" "a photo" "a GIF" "a file" "a sticker"; do
  grep -q "^installed front end: $kind was delivered" "$work/run.log" ||
    { echo "the example front end did not report $kind delivered"; exit 1; }
done
# and reached the service as its kind.
for kind in chat.photo chat.gif share.file chat.sticker; do
  grep -q "service: received $kind " "$work/run.log" ||
    { echo "the service received no $kind"; exit 1; }
done
# The second run: the stored list, the pages to the end, the reply in the list,
# its deletion moving the preview.
for line in "listed conversation 1002: " "the history ends (1005) after " "the reply is the contact's preview: " \
            "the list agrees with the stored previews after the reply" "deleting the reply, local id " \
            "after the deletion the contact's preview is message " \
            "the list agrees with the stored previews after the deletion"; do
  grep -qF "installed front end: $line" "$work/run.log" ||
    { echo "the example front end did not report: $line"; exit 1; }
done
