#!/usr/bin/env bash
# Sweeps a small workbook through the real dialog under Xvfb, in a test
# network, and saves the dialog with its end message (details opened) to
# docs/screenshot.png; then a sweep after an earlier day's copy, whose end
# message names the cells that changed (docs/changes.png); then a workbook
# that is none, whose failure box goes to docs/failure.png.
# Needs root (the test network lives in network namespaces).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --test
cmake --preset dev
cmake --build --preset dev --target velmora_app_test
VELMORA_SCREENSHOT="$PWD/docs/screenshot.png" QT_QPA_PLATFORM=xcb \
    xvfb-run -a -s "-screen 0 1024x768x24" \
    ./build/dev/tests/app/velmora_app_test --gtest_filter=SweepEndToEndTest.WholeSweepPaintsTheDatedCopy
VELMORA_CHANGES_SCREENSHOT="$PWD/docs/changes.png" QT_QPA_PLATFORM=xcb \
    xvfb-run -a -s "-screen 0 1024x768x24" \
    ./build/dev/tests/app/velmora_app_test --gtest_filter=SweepEndToEndTest.TheEndMessageNamesTheCellsThatChanged
VELMORA_FAILURE_SCREENSHOT="$PWD/docs/failure.png" QT_QPA_PLATFORM=xcb \
    xvfb-run -a -s "-screen 0 1024x768x24" \
    ./build/dev/tests/app/velmora_app_test --gtest_filter=DialogTest.EachFailureEndsInAUsableDialog
echo "screenshots: docs/screenshot.png docs/changes.png docs/failure.png"
