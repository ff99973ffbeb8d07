#!/bin/bash
# The README's two commands as a new user meets them: on minimal Debian 12 roots that have
# nothing but what `mmdebstrap --variant=minbase` puts there, each case in a fresh clone of the
# commit under test (HEAD; uncommitted changes are not part of it). The two cases run side by
# side, one's downloads beside the other's build. One line per case says what ran and whether it
# held; the log of a case that failed follows it.
#   scripts/from-nothing.sh        (as root, with mmdebstrap; keeps nothing behind)
set -euo pipefail
cd "$(dirname "$0")/.."
[ "$(id -u)" -eq 0 ] || { echo "from-nothing.sh: needs root, to make and enter Debian roots" >&2; exit 1; }
command -v mmdebstrap >/dev/null || { echo "from-nothing.sh: needs mmdebstrap: apt-get install mmdebstrap" >&2; exit 1; }
repo=$PWD
commit=$(git rev-parse HEAD)
work=$(mktemp -d "${TMPDIR:-/tmp}/from-nothing.XXXXXX")
# The cases run in the background, where a shell ignores Ctrl-C for them: a run that ends early
# ends them first. unshare ignores SIGTERM while its child runs; killed, it kills that child (its
# --kill-child), the namespace's first process, and with it everything the case started.
cases=()
end_cases() {
    local pid
    for pid in "${cases[@]}"; do
        pkill -KILL -P "$pid" 2>/dev/null || true
        kill "$pid" 2>/dev/null || true
    done
    wait
    rm -rf --one-file-system "$work"
}
trap end_cases EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
programs="dartpi-serial dartpi-threads junction boxoffice-sem boxoffice-mutex boxoffice-race"
programs="$programs spawn-pause spawn-words spawn-count spawn-nowait"

# One base root, unpacked afresh for each case.
mmdebstrap --quiet --variant=minbase bookworm "$work/base.tar" >"$work/base.log" 2>&1 || {
    cat "$work/base.log" >&2
    exit 1
}

# Runs the shell commands `script` as root in /src, a clone, inside a new root `case` with
# `packages` added: in mount and PID namespaces of its own, so nothing mounted for it, and nothing
# it left running, outlives it. Each root has a package cache of its own (two apt-gets cannot
# share one), started with the packages this machine has downloaded already: apt takes a file
# from it only where its checksum is the one the index gives. It is called under `if`, where
# `set -e` does not act: every step checks.
in_root() {
    local root=$work/$1/root cache=$work/$1/apt-cache packages=$2 script=$3
    mkdir -p "$root" "$cache" || return 1
    find /var/cache/apt/archives -maxdepth 1 -name '*.deb' -exec cp -l -t "$cache" {} + 2>/dev/null ||
        true # a cache on another file system, or none: the packages are downloaded
    tar -C "$root" -xf "$work/base.tar" || return 1
    cp /etc/resolv.conf "$root/etc/resolv.conf" || return 1
    git clone --quiet --no-local "$repo" "$root/src" || return 1
    git -C "$root/src" checkout --quiet "$commit" || return 1
    {
        echo "set -e"
        [ -z "$packages" ] ||
            echo "apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $packages >/dev/null"
        echo "cd /src"
        echo "$script"
    } >"$root/case.sh" || return 1
    unshare --mount --propagation private --pid --fork --kill-child --mount-proc sh -ec '
        mount -t proc proc "$1/proc"
        mount --rbind /dev "$1/dev" # the pseudo-terminals
        mount --rbind /sys "$1/sys"
        mount --bind "$2" "$1/var/cache/apt/archives"
        exec chroot "$1" sh /case.sh' sh "$root" "$cache"
}

# The tour on a terminal, as a person sees it: each of the ten programs shown and ended.
tour_on_a_terminal() {
    cat <<SCRIPT
script -qefc '$1' /tmp/tour.log >/dev/null </dev/null
sed 's/\x1b\[[0-9;]*m//g; s/\r\$//' /tmp/tour.log >/tmp/tour.txt
for program in $programs; do
    grep -qx "== \$program ==" /tmp/tour.txt || { echo "\$program is not in the tour"; exit 1; }
done
ended=\$(grep -cE '^ +[+][0-9.]+s  (exit status 0|ended by signal INT)\$' /tmp/tour.txt || true)
[ "\$ended" -eq 10 ] || { echo "\$ended of 10 programs ended as they should"; exit 1; }
SCRIPT
}

installed() {
    cat <<SCRIPT
cmake --install build --prefix /tmp/installed >/dev/null
for program in $programs concurrency-tour; do
    test -x /tmp/installed/bin/\$program || { echo "\$program was not installed"; exit 1; }
    test -f /tmp/installed/share/man/man1/\$program.1 || { echo "no page for \$program"; exit 1; }
done
SCRIPT
}

# Starts a case in the background; its line, and its log where it failed, come from finish_case.
start_case() {
    local name=$1
    mkdir -p "$work/$name"
    printf '%s' "$2" >"$work/$name/what"
    (
        started=$SECONDS
        if in_root "$name" "$3" "$4" >"$work/$name/log" 2>&1; then verdict=held; else verdict=FAILED; fi
        echo "$verdict ($((SECONDS - started))s)" >"$work/$name/verdict"
    ) &
    cases+=($!)
}
status=0
finish_case() {
    local verdict
    verdict=$(cat "$work/$1/verdict" 2>/dev/null || echo "FAILED (did not finish)")
    printf '%-72s %s\n' "$(cat "$work/$1/what")" "$verdict"
    case $verdict in
    held*) ;;
    *)
        tail -n 60 "$work/$1/log"
        status=1
        ;;
    esac
}

# The README's Quick start in order, on one bare root: the demo, installed, then the test
# command, which installs the rest. The suite is built whole there but only one test program
# for each tool it installs is run (faketime and an interposer, fiu-run, Chromium with poppler
# and tidy, valgrind): the whole suite has run in the default stage, on this machine.
start_case bare "bare root: ./demo.sh on a terminal, cmake --install, ./test.sh" "" \
    "$(tour_on_a_terminal ./demo.sh)
$(installed)
PRESETS=default LINT=no LABELS='^(dartpi-preload|preload|tour-page|valgrind)\$' ./test.sh"
start_case libraries "root with GoogleTest, GoogleMock, Benchmark: ./demo.sh, make build" \
    "libgtest-dev libgmock-dev libbenchmark-dev" \
    "$(tour_on_a_terminal ./demo.sh)
make build"
wait
finish_case bare
finish_case libraries
exit $status
