#!/usr/bin/env bash
# Builds the native half with AddressSanitizer, LeakSanitizer and UndefinedBehaviorSanitizer (in
# build-asan/, or ASAN_BUILD) and runs the native tests there. Any report fails the run, also one of
# a process a test started (the harness, the SMB worker), whose end its test may take for an
# ordinary failure of the child: ASan and LeakSanitizer write theirs to a file per process; UBSan
# beside ASan writes only to standard error, which ctest keeps for every test in its JUnit log.
set -uo pipefail
cd "$(dirname "$0")/.."
BUILD=${ASAN_BUILD:-build-asan}
JOBS=${JOBS:-4}
read -r -a flags <<< "${CMAKE_FLAGS:--DCMAKE_BUILD_TYPE=RelWithDebInfo}"
cmake -S . -B "$BUILD" -G Ninja "${flags[@]}" -DVELMAR_ASAN=ON > /dev/null || exit 1
ninja -C "$BUILD" -j "$JOBS" || exit 1

reports=$(mktemp -d)
trap 'rm -rf "$reports"' EXIT
# fast_unwind_on_malloc=0: whole stacks through the system libraries, which the suppressions name.
export ASAN_OPTIONS="log_path=$reports/asan:log_exe_name=1:detect_stack_use_after_return=1:fast_unwind_on_malloc=0"
export LSAN_OPTIONS="suppressions=$PWD/tests/native/sanitizer-suppressions.txt:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
(cd "$BUILD" && ctest --output-on-failure --output-junit "$reports/ctest.xml" -j "$JOBS" ${CTEST_ARGS:-})
status=$?
if grep -q -E 'runtime error:' "$reports/ctest.xml"; then
  echo "=== UBSan reports in the tests' output"
  grep -E -B2 -A12 'runtime error:' "$reports/ctest.xml"
  status=1
fi
rm -f "$reports/ctest.xml"
# A fault is an "ERROR:" of ASan or LeakSanitizer or a "runtime error:" of UBSan; other lines, such
# as LeakSanitizer's notice that it could not stop a thread of a process being killed, are shown only.
faults=0
for report in "$reports"/*; do
  [ -e "$report" ] || continue
  if grep -q -E 'ERROR: (AddressSanitizer|LeakSanitizer)|runtime error:' "$report"; then
    echo "=== sanitizer report ${report##*/}"; cat "$report"; faults=$((faults + 1))
  else
    echo "=== sanitizer notice ${report##*/}: $(head -c 300 "$report")"
  fi
done
if [ $faults -gt 0 ]; then
  echo "test-asan: $faults processes reported faults (above)"
  status=1
fi
exit $status
