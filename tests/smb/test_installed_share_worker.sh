#!/usr/bin/env bash
# Runs inside tests/rigs/smb_rig.sh:
#   test_installed_share_worker.sh BUILD_DIR DEMO_LIBRARY_GENERATOR SCRATCH
# Installs the build into SCRATCH/prefix, loads the installed shared library
# into Python (ctypes), counts the books of a library on the share, and kills
# Python: its share worker, started from the install tree, must end with it.
set -euo pipefail
build=$1 generator=$2 scratch=$3
prefix=$scratch/prefix

check() { if ! eval "$1"; then echo "FAILED: $2" >&2; exit 1; fi; }

rm -rf "$prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
library=$(find "$prefix" -name liblorvane_ffi.so -print -quit)
worker=$prefix/libexec/lorvane/lorvane-smb-worker
check '[ -n "$library" ] && [ -x "$worker" ] && [ -x "$prefix/bin/lorvane" ]' "install tree: $(cd "$prefix" && find . -type f)"

# The share client lives only in the worker.
for binary in "$prefix/bin/lorvane" "$library"; do
  check '! readelf -d "$binary" | grep -q smbclient' "$binary links libsmbclient"
done
check 'readelf -d "$worker" | grep -q smbclient' "the worker does not link libsmbclient"

rm -rf "$LORVANE_SMB_DIR/Installed"
"$generator" "$LORVANE_SMB_DIR/Installed" 3 >/dev/null

config=$(printf '{"source":"smb","host":"%s","share":"%s","remote_dir":"Installed","user":"%s","pass":"%s","domain":""}' \
  "$LORVANE_SMB_HOST" "$LORVANE_SMB_SHARE" "$LORVANE_SMB_USER" "$LORVANE_SMB_PASS")
coproc PY {
  exec python3 -u -c '
import ctypes, sys, time
core = ctypes.CDLL(sys.argv[1])
core.lorvane_count_books.restype = ctypes.c_void_p
core.lorvane_count_books.argtypes = [ctypes.c_char_p]
core.lorvane_free_string.argtypes = [ctypes.c_void_p]
answer = core.lorvane_count_books(sys.argv[2].encode())
print(ctypes.string_at(answer).decode())
core.lorvane_free_string(answer)
time.sleep(60)
' "$library" "$config"
}
python_pid=$PY_PID
read -r -t 60 answer <&"${PY[0]}"
check '[ "$answer" = "{\"ok\":{\"books\":3}}" ]' "answer from the share: $answer"

# The pooled connection's worker: Python's child, from the install tree.
workers=()
for task in /proc/"$python_pid"/task/*; do
  for child in $(cat "$task/children"); do
    [ "$(readlink "/proc/$child/exe")" = "$(realpath "$worker")" ] && workers+=("$child")
  done
done
check '[ ${#workers[@]} -eq 1 ]' "one worker from the install tree, found ${#workers[@]}"

kill -KILL "$python_pid"
wait "$python_pid" 2>/dev/null || true
ended() {
  local state
  state=$(sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | cut -c1) || true
  [ -z "$state" ] || [ "$state" = Z ]
}
for _ in $(seq 50); do
  ended "${workers[0]}" && break
  sleep 0.1
done
check 'ended "${workers[0]}"' "worker ${workers[0]} outlived the program that started it"
echo "installed share worker: ok"
