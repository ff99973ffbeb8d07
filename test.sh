#!/bin/bash
# Builds and runs the whole test suite, as CI does, in stages; each says how long it took when it
# ends, and the run ends (also when a stage fails) with a table of them: stage, tests, seconds.
#   default       the plain build and every test, helgrind included; from there on, beside the
#                 stages, the lint (scripts/lint.sh: formatting, manual pages, clang-tidy), whose
#                 findings come at the end
#   clang         Clang builds everything warning-free and runs the tests of code a compiler can
#                 change: the pi kernel, the runner, the sampler, the tour's judging and drawing
#   asan, tsan    everything under AddressSanitizer with UBSan, and under ThreadSanitizer: every
#                 test but those that preload (the sanitizer runtimes refuse LD_PRELOAD)
#   portability   the pi programs and their tests in every build type of GCC and Clang, and the
#                 estimates on aarch64 (scripts/portability.sh)
#   from nothing  the README's two commands on bare Debian roots (scripts/from-nothing.sh)
# PRESETS="default" runs only the plain build's stage (any of the first four, in any mix);
# LINT=no leaves out the lint; LABELS=REGEX runs only the tests whose label matches.
set -euo pipefail
cd "$(dirname "$0")"
# shellcheck disable=SC2086
scripts/prerequisites.sh test ${PRESETS:-}
# The last stage makes Debian roots and enters them: found out now, not half an hour in.
if [ -z "${PRESETS:-}" ] && [ "$(id -u)" -ne 0 ]; then
    echo "test.sh: the from-nothing stage needs root (or run PRESETS=\"default clang\" ./test.sh)" >&2
    exit 1
fi

werror=()
[ -n "${CI:-}" ] && werror=(-DCD_WERROR=ON) # warnings are errors in CI
labels=()
[ -n "${LABELS:-}" ] && labels=(-L "$LABELS")

# One row of the table at the end: stage, tests, seconds.
row() { printf '%-14s %-26s %7s' "$@"; }
summary=$(row stage tests seconds)
stage_name="" stage_started=0
stage() {
    stage_name=$1 stage_started=$SECONDS
    echo "== $1 ($(date +%T))"
}
# Ends the stage, saying what it ran.
stage_ran() {
    local seconds=$((SECONDS - stage_started))
    echo "== $stage_name: $seconds s"
    summary+=$'\n'$(row "$stage_name" "$1" "$seconds")
    stage_name=""
}
report() {
    [ -z "$stage_name" ] || summary+=$'\n'$(row "$stage_name" FAILED $((SECONDS - stage_started)))
    printf '\n%s\n%s\n' "$summary" "$(row total "" "$SECONDS")"
    [ -z "$lint" ] || kill -- -"$lint" 2>/dev/null || true
}
lint=""
trap report EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# The lint reads the sources and the default build's compile commands, and nothing it finds depends
# on a test: it runs beside the stages that follow, at the lowest priority, so that it takes only
# the CPU time they leave (the tests mostly sleep), in a process group of its own to end it with.
# Its session is a scheduling group of its own too, where the kernel groups by session, and the
# group's priority is the one that counts against the stages': it is lowered first.
start_lint() {
    setsid bash -c 'started=$SECONDS
        echo 19 2>/dev/null >/proc/self/autogroup || true
        nice -n 19 scripts/lint.sh build >build/lint.log 2>&1 && status=0 || status=$?
        echo "$status $((SECONDS - started))" >build/lint.result' &
    lint=$!
}
# Waits for the lint, and shows what it found; its seconds are its own.
finish_lint() {
    echo "== lint, beside the stages above ($(date +%T))"
    wait "$lint" || true
    lint=""
    cat build/lint.log
    local status seconds
    read -r status seconds <build/lint.result
    summary+=$'\n'$(row "lint (beside)" "format, pages, clang-tidy" "$seconds")
    [ "$status" -eq 0 ] || {
        summary+=" FAILED"
        exit 1
    }
}

# The count of tests ctest ran, from its closing line ("… tests failed out of N").
tests_run() { sed -n 's/.*tests failed out of \([0-9]*\)$/\1 tests/p' "$1" | tail -n 1; }

for preset in ${PRESETS:-default clang asan tsan}; do
    stage "$preset"
    # Tests ON: a missing test dependency is an error here, never a quietly smaller suite.
    cmake --preset "$preset" -DCD_BUILD_TESTS=ON "${werror[@]}" >/dev/null
    cmake --build --preset "$preset" -j "$(nproc)"
    dir=build
    [ "$preset" = default ] || dir=build-$preset
    if [ "$preset" = default ] && [ "${LINT:-}" != no ]; then start_lint; fi
    ctest --preset "$preset" "${labels[@]}" | tee "$dir/ctest.log"
    stage_ran "$(tests_run "$dir/ctest.log")"
done
if [ -z "${PRESETS:-}" ]; then
    stage portability
    scripts/portability.sh build | tee build/portability.log
    stage_ran "$(sed -n 's/^pi tests run: //p' build/portability.log)"
    stage "from nothing"
    scripts/from-nothing.sh | tee build/from-nothing.log
    stage_ran "$(grep -c ' held (' build/from-nothing.log) roots"
fi
[ -z "$lint" ] || finish_lint
