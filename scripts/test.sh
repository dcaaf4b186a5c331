#!/usr/bin/env bash
# Installs what is missing, builds Velmora with the sanitizers and runs every
# test. Tests that need root (test networks, capabilities) skip when not root.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --test
cmake --preset asan
cmake --build --preset asan
ctest --preset asan "$@"
