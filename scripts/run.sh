#!/usr/bin/env bash
# Installs what is missing, builds Velmora and starts the dialog.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset release
cmake --build --preset release
exec ./build/release/app/velmora "$@"
