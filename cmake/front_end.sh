#!/usr/bin/env bash
# The front end's packages and build, for every build tree at once.
#
#   cmake/front_end.sh install WEB_DIR          npm ci when node_modules is missing or older than
#                                               the lock file
#   cmake/front_end.sh build WEB_DIR OUT_DIR    install as above, type-check, vite build into OUT_DIR
#
# Several build trees (test, bench, release) share one WEB_DIR. Each writes its pages into its own
# tree; the one shared thing is node_modules, so npm ci runs under an exclusive lock and a build
# holds the same lock shared, so that no npm ci replaces the packages under a running build.
set -euo pipefail
mode=${1:-}
web=${2:-}
case "$mode" in
    install) [ $# -eq 2 ] ;;
    build) [ $# -eq 3 ] ;;
    *) false ;;
esac || { echo "usage: $0 install WEB_DIR | build WEB_DIR OUT_DIR" >&2; exit 2; }

if ! command -v node > /dev/null || ! command -v npm > /dev/null; then
    echo "error: Node.js and npm are needed to build the front end in $web; scripts/deps installs them" >&2
    exit 1
fi

# npm writes node_modules/.package-lock.json last, so an interrupted install counts as missing.
needs_install() {
    [ ! -f "$web/node_modules/.package-lock.json" ] || [ "$web/package-lock.json" -nt "$web/node_modules/.package-lock.json" ]
}

exec 9> "$web/.install.lock"
if needs_install; then
    flock -x 9
    # Another tree may have installed while this one waited.
    if needs_install; then
        (cd "$web" && npm ci --no-audit --no-fund)
    fi
fi
[ "$mode" = install ] && exit 0

out=$3
flock -s 9
cd "$web"
node_modules/.bin/tsc --noEmit -p .
node_modules/.bin/vite build --logLevel warn --outDir "$out" --emptyOutDir
