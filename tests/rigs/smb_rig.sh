#!/usr/bin/env bash
# Runs a command beside a private smbd that shares one folder.
#
#   smb_rig.sh FOLDER COMMAND [ARGS...]
#
# smbd and the command run together in a network namespace of their own
# (only lo, 127.0.0.1:445), so no other smbd on the machine can take the
# connections and nothing listens outside. Every file smbd writes lives in a
# scratch folder under /tmp that is removed afterwards; /etc and /var are not
# touched.
#
# In (environment, all optional):
#   LORVANE_SMB_SHARE        share name for FOLDER            (default: books)
#   LORVANE_SMB_USER         user name of the login           (default: reader)
#   LORVANE_SMB_PASS         its password                     (default: secret)
#   LORVANE_SMB_EXTRA_SHARES more shares, "name=folder" words separated by blanks
#   LORVANE_SMB_SAME_NAMESPACE=1  stay in the current network namespace: for a
#                            caller that already made a private one (another
#                            rig whose server the command also needs)
# Out (for the command): LORVANE_SMB_HOST, LORVANE_SMB_SHARE, LORVANE_SMB_USER,
#   LORVANE_SMB_PASS, LORVANE_SMB_DIR (FOLDER), LORVANE_SMB_CONF (for smbstatus
#   and smbclient: -s "$LORVANE_SMB_CONF"), LORVANE_SMB_PID (smbd's process id).
#
# Exits with the command's status, or 77 (skipped) when it cannot run here:
# not root, or samba not installed.
set -euo pipefail
source "$(dirname "$0")/another_machine.sh"

if [ $# -lt 2 ]; then
  echo "usage: $0 FOLDER COMMAND [ARGS...]" >&2
  exit 2
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "smb_rig: needs root (smbd binds port 445 and switches users); skipped" >&2
  exit 77
fi
for tool in smbd smbpasswd unshare setsid ip; do
  if ! command -v "$tool" >/dev/null 2>&1 && [ ! -x "/usr/sbin/$tool" ]; then
    echo "smb_rig: $tool not installed; skipped" >&2
    exit 77
  fi
done
PATH="$PATH:/usr/sbin:/sbin"

# Enter a private network namespace first, then carry on in it.
if [ -z "${LORVANE_SMB_RIG_INSIDE:-}" ] && [ "${LORVANE_SMB_SAME_NAMESPACE:-}" != 1 ]; then
  exec unshare -n -- env LORVANE_SMB_RIG_INSIDE=1 "$0" "$@"
fi
unset LORVANE_SMB_RIG_INSIDE

folder=$(realpath "$1")
shift
share=${LORVANE_SMB_SHARE:-books}
user=${LORVANE_SMB_USER:-reader}
pass=${LORVANE_SMB_PASS:-secret}

ip link set lo up

# smbd's state lives in a short folder of its own, not under TMPDIR: its
# socket paths must stay within the 108 bytes of a Unix socket name, which a
# TMPDIR deep inside a checkout passes.
work=$(mktemp -d /tmp/lorvane-smbd.XXXXXX)
smbd_pid=""
cleanup() {
  if [ -n "$smbd_pid" ] && kill -0 "$smbd_pid" 2>/dev/null; then
    kill -TERM "$smbd_pid" 2>/dev/null || true
    for _ in $(seq 50); do
      kill -0 "$smbd_pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$smbd_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work"/{private,lock,state,cache,pid,ncalrpc,log}
chmod 0700 "$work/private"
conf="$work/smb.conf"
# The smb user name maps onto an account that exists everywhere ("nobody"),
# so no account is added to the system; files are read as root so that test
# folders need no special permissions.
printf 'nobody = %s\n' "$user" >"$work/users.map"

share_section() {
  printf '[%s]\n  path = %s\n  read only = yes\n  guest ok = no\n  force user = root\n' "$1" "$2"
}

{
  cat <<CONF
[global]
  server role = standalone server
  security = user
  passdb backend = tdbsam
  map to guest = never
  username map = $work/users.map
  private dir = $work/private
  lock directory = $work/lock
  state directory = $work/state
  cache directory = $work/cache
  pid directory = $work/pid
  ncalrpc dir = $work/ncalrpc
  log file = $work/log/smbd.log
  max log size = 0
  log level = 1
  interfaces = 127.0.0.1
  bind interfaces only = yes
  smb ports = 445
  disable netbios = yes
  rpc start on demand helpers = no
  load printers = no
  printing = bsd
  printcap name = /dev/null
  disable spoolss = yes
  usershare max shares = 0
  server min protocol = SMB2_02
CONF
  share_section "$share" "$folder"
  for extra in ${LORVANE_SMB_EXTRA_SHARES:-}; do
    share_section "${extra%%=*}" "$(realpath "${extra#*=}")"
  done
} >"$conf"

printf '%s\n%s\n' "$pass" "$pass" | smbpasswd -c "$conf" -a -s nobody >"$work/log/smbpasswd.log" 2>&1

# A session of its own: smbd signals its whole process group when it stops.
# The processes it starts for each connection share its class.
setsid "${another_machine[@]}" smbd --foreground --no-process-group -s "$conf" -l "$work/log" </dev/null \
  >>"$work/log/stdout.log" 2>&1 &
smbd_pid=$!

ready=""
for _ in $(seq 100); do
  if (exec 3<>/dev/tcp/127.0.0.1/445) 2>/dev/null; then
    ready=1
    break
  fi
  kill -0 "$smbd_pid" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$ready" ]; then
  echo "smb_rig: smbd did not start; its log:" >&2
  cat "$work"/log/* >&2 || true
  exit 1
fi

# The command runs in the background so that a stop request (a test time-out)
# reaches this script at once and smbd is stopped with it.
env LORVANE_SMB_HOST=127.0.0.1 LORVANE_SMB_SHARE="$share" LORVANE_SMB_USER="$user" \
  LORVANE_SMB_PASS="$pass" LORVANE_SMB_DIR="$folder" LORVANE_SMB_CONF="$conf" \
  LORVANE_SMB_PID="$smbd_pid" "$@" &
command_pid=$!
trap 'kill -TERM "$command_pid" 2>/dev/null; exit 143' TERM INT
status=0
wait "$command_pid" || status=$?
exit "$status"
