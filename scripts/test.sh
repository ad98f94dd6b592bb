#!/usr/bin/env bash
# Sets up what is missing, builds, and runs the whole test suite under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh
. scripts/wine-session.sh
# Everything on one vCPU with the server: the tests start programs by the
# thousand, and each start costs less than half as much there.
start_wine_session "$(first_cpu)"
cd build
ctest --output-on-failure "$@"
