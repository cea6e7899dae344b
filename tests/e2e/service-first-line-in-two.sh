#!/bin/bash
# Test support for scripts/scenario (MIVU_SCENARIO_SERVICE): runs the fake
# service named by MIVU_TEST_SERVICE with the arguments given and passes its
# output on, the first line in two pieces: its first five bytes at once, the
# rest a second and a half later, after a one-second read of the script has
# timed out in the middle of the line (what a loaded machine's timing does).
# Standard input goes to the service.
set -uo pipefail
"$MIVU_TEST_SERVICE" "$@" | {
  IFS= read -r first || exit 0
  printf '%s' "${first:0:5}"
  sleep 1.5
  printf '%s\n' "${first:5}"
  exec cat
}
