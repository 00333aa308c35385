#!/usr/bin/env bash
# Runs a command with TMPDIR set to a fresh folder whose path is 200
# characters long (longer only where FOLDER's own path leaves no room), made
# under FOLDER and removed afterwards: the rigs must work from a checkout at
# any depth.
#
#   long_tmpdir.sh FOLDER COMMAND [ARGS...]
set -euo pipefail

if [ $# -lt 2 ]; then
  echo "usage: $0 FOLDER COMMAND [ARGS...]" >&2
  exit 2
fi
mkdir -p "$1"
base=$(realpath "$1")
shift
room=$((200 - ${#base} - 1))
[ "$room" -ge 1 ] || room=1
long="$base/$(printf 't%.0s' $(seq "$room"))"
rm -rf "$long"
mkdir "$long"
trap 'rm -rf "$long"' EXIT
status=0
TMPDIR=$long "$@" || status=$?
exit "$status"
