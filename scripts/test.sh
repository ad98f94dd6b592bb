#!/usr/bin/env bash
# Sets up what is missing, builds, and runs the whole test suite under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh
export WINEDEBUG=-all
cd build
ctest --output-on-failure "$@"
