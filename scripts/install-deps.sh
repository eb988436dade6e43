#!/usr/bin/env bash
# Installs the missing packages of the named lists in scripts/packages/
# (build, test): scripts/install-deps.sh build test
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
[ $# -gt 0 ] || { echo "usage: $0 LIST..." >&2; exit 2; }

packages=()
for list in "$@"; do
    mapfile -t -O "${#packages[@]}" packages < <(sed -e 's/#.*//' "$here/packages/$list.txt" | tr -s ' \t' '\n' | sed '/^$/d')
done

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then
    sudo="sudo"
fi

echo "Installing: ${missing[*]}"

# Another apt run (an unattended upgrade) can hold the lock for a while: retry.
retry() {
    for attempt in 1 2 3 4 5 6; do
        if "$@"; then
            return 0
        fi
        echo "apt is busy, retrying ($attempt)..." >&2
        sleep 10
    done
    "$@"
}

retry $sudo apt-get update
retry $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
