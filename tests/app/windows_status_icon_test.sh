#!/usr/bin/env bash
# The notification-area icon's tests of the Windows suite under Wine with a display (Wine makes
# no window without one): none of them may be skipped here.
#   windows_status_icon_test.sh APP_TESTS WINE_RUN WINEPREFIX
set -euo pipefail
tests=$1
wine_run=$2
source "$(cd "$(dirname "$0")/../support" && pwd)/x_session.sh"
clone_wine_prefix "$3"
start_display
"$wine_run" "$tests" --gtest_filter='WindowsStatusIconTest.*' >"$scratch/out" 2>&1 ||
    { cat "$scratch/out"; fail "the status icon's tests failed"; }
cat "$scratch/out"
grep -q "SKIPPED" "$scratch/out" && fail "the status icon's tests were skipped with a display"
grep -q "PASSED  \] 5 tests" "$scratch/out" || fail "not every status icon test ran"
echo ok
