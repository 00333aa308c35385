#!/bin/bash
# Runs a command beside a stand-in Kobo: a real OpenSSH sshd on 127.0.0.2:22,
# inside private network and mount namespaces that the command shares.
#
#   device_rig.sh [<onboard-dir>] -- <command> [args...]
#
# <onboard-dir> is bound at /mnt/onboard (writes go through to it); without
# it /mnt/onboard is an empty folder on a private tmpfs. Inside, for the
# command:
#   LORVANE_DEVICE_IP        127.0.0.2
#   LORVANE_DEVICE_PASSWORD  root's password on the device
#   LORVANE_DEVICE_KEY       a private key that the device accepts for root
#   LORVANE_DEVICE_HOST_KEY  the device's public host key file
#   LORVANE_DEVICE_SSHD_LOG  sshd's log (LogLevel VERBOSE)
#   LORVANE_DEVICE_ONBOARD   /mnt/onboard
#   XDG_DATA_HOME            a fresh folder on a private tmpfs (so the core's
#                            kobo_known_hosts starts empty every run)
# The system ssh client (as root) finds the same key and an empty known_hosts
# in /root/.ssh, a private tmpfs. /tmp, /run and /mnt are private tmpfs too
# (folders of the command's own under /tmp or /run are carried in);
# /etc/shadow, /etc/passwd (root's shell: /bin/sh) and root's shell start-up
# files are replaced inside the namespace only. Nothing outside changes, but
# for an empty /root/.ssh made as a mount point when it was missing.
# Needs root; exits 77 (a skip for CTest) without it.
set -euo pipefail
# Read before /tmp and /run are covered, in case the checkout lives there.
source "$(dirname "$0")/another_machine.sh"

usage() {
    echo "usage: $0 [<onboard-dir>] -- <command> [args...]" >&2
    exit 2
}

if [[ "${LORVANE_DEVICE_RIG_INSIDE:-}" != 1 ]]; then
    if [[ $(id -u) != 0 ]]; then
        echo "device rig: needs root for its namespaces; skipped" >&2
        exit 77
    fi
    for tool in unshare ip ssh-keygen openssl /usr/sbin/sshd; do
        if ! command -v "$tool" >/dev/null; then
            echo "device rig: $tool is missing; skipped" >&2
            exit 77
        fi
    done
    # A private PID namespace as well: this script is its first process, so
    # whatever the device leaves running ends with it, and no process of the
    # rig is left to the machine's init.
    LORVANE_DEVICE_RIG_INSIDE=1 exec unshare -n -m -p --fork --kill-child --mount-proc --propagation private \
        -- "$0" "$@"
fi

onboard=""
if [[ "${1:-}" != "--" ]]; then
    [[ $# -ge 1 ]] || usage
    onboard=$(realpath -e "$1")
    shift
fi
[[ "${1:-}" == "--" ]] || usage
shift
[[ $# -ge 1 ]] || usage

ip link set lo up
readonly device_ip=127.0.0.2
readonly password="kobo-root-test"

# The fixture is bound before /tmp and /run are covered, in case it lives there.
mount -t tmpfs -o mode=0755 lorvane-mnt /mnt
mkdir /mnt/onboard
if [[ -n "$onboard" ]]; then
    mount --bind "$onboard" /mnt/onboard
fi

# The tree under test may itself live under /tmp or /run (a fresh clone, say).
# The top folders there that the command reaches through its working folder,
# its arguments or its environment are carried into the private /tmp and /run.
carried_folders() {
    { pwd -P; printf '%s\n' "$@"; env | sed -n 's/^[A-Za-z_][A-Za-z0-9_]*=//p' | tr ':;=' '\n\n\n'; } |
        while IFS= read -r path; do
            case $path in
                /tmp/?* | /run/?*)
                    path=${path#/}
                    top=${path%%/*}
                    rest=${path#*/}
                    printf '/%s/%s\n' "$top" "${rest%%/*}"
                    ;;
            esac
        done | sort -u
}
mapfile -t carried < <(carried_folders "$@")
mkdir /mnt/.carried
for i in "${!carried[@]}"; do
    if [[ -d "${carried[$i]}" ]]; then
        mkdir "/mnt/.carried/$i"
        mount --rbind "${carried[$i]}" "/mnt/.carried/$i"
    fi
done

mount -t tmpfs -o mode=0755 lorvane-run /run
mkdir -m 0755 /run/sshd
mount -t tmpfs -o mode=1777 lorvane-tmp /tmp

for i in "${!carried[@]}"; do
    if [[ -d "/mnt/.carried/$i" ]]; then
        mkdir -p "${carried[$i]}"
        mount --rbind "/mnt/.carried/$i" "${carried[$i]}"
        umount -R "/mnt/.carried/$i"
    fi
done
rmdir /mnt/.carried/* 2>/dev/null || true
rmdir /mnt/.carried

state=/run/lorvane-device
mkdir -m 0700 "$state"
ssh-keygen -q -t ed25519 -N '' -C lorvane-device-host -f "$state/host_key"
ssh-keygen -q -t ed25519 -N '' -C lorvane-device-test -f "$state/id_ed25519"
cp "$state/id_ed25519.pub" "$state/authorized_keys"

# root gets the test password and a plain POSIX shell, in here only.
hash=$(openssl passwd -6 "$password")
awk -F: -v OFS=: -v hash="$hash" '$1 == "root" { $2 = hash } { print }' /etc/shadow >"$state/shadow"
chmod 0600 "$state/shadow"
mount --bind "$state/shadow" /etc/shadow
awk -F: -v OFS=: '$1 == "root" { $7 = "/bin/sh" } { print }' /etc/passwd >"$state/passwd"
chmod 0644 "$state/passwd"
mount --bind "$state/passwd" /etc/passwd

# Root's own start-up files here take about half a second per login.
: >"$state/empty"
for file in /root/.profile /root/.bashrc /root/.bash_profile /root/.bash_login /root/.shrc; do
    if [[ -f "$file" ]]; then
        mount --bind "$state/empty" "$file"
    fi
done

# The system ssh client reads ~/.ssh of the passwd home, not $HOME.
mkdir -p /root/.ssh
mount -t tmpfs -o mode=0700 lorvane-root-ssh /root/.ssh
install -m 0600 "$state/id_ed25519" /root/.ssh/id_ed25519
install -m 0644 "$state/id_ed25519.pub" /root/.ssh/id_ed25519.pub
: >/root/.ssh/known_hosts

cat >"$state/sshd_config" <<CONFIG
ListenAddress $device_ip:22
HostKey $state/host_key
PidFile $state/sshd.pid
PermitRootLogin yes
PasswordAuthentication yes
PubkeyAuthentication yes
KbdInteractiveAuthentication no
UsePAM no
AuthorizedKeysFile $state/authorized_keys
StrictModes no
MaxStartups 200
MaxSessions 50
UseDNS no
PrintMotd no
PrintLastLog no
LogLevel VERBOSE
CONFIG

# The session, the shell and what the commands run share sshd's class.
"${another_machine[@]}" /usr/sbin/sshd -D -f "$state/sshd_config" -E "$state/sshd.log" &
sshd_pid=$!

# Shells that the device still runs for the command (a sleep left behind by
# a time-out) end with the PID namespace when this script exits.
stop_device() {
    kill "$sshd_pid" 2>/dev/null || true
    wait "$sshd_pid" 2>/dev/null || true
}
trap stop_device EXIT

# Up to 30 s: a busy machine can be slow to start it; one that died is not waited for.
for _ in $(seq 600); do
    if (exec 3<>"/dev/tcp/$device_ip/22") 2>/dev/null; then
        break
    fi
    kill -0 "$sshd_pid" 2>/dev/null || break
    sleep 0.05
done
if ! (exec 3<>"/dev/tcp/$device_ip/22") 2>/dev/null; then
    echo "device rig: sshd did not start" >&2
    cat "$state/sshd.log" >&2 || true
    exit 1
fi

export LORVANE_DEVICE_IP=$device_ip
export LORVANE_DEVICE_PASSWORD=$password
export LORVANE_DEVICE_KEY=$state/id_ed25519
export LORVANE_DEVICE_HOST_KEY=$state/host_key.pub
export LORVANE_DEVICE_SSHD_LOG=$state/sshd.log
export LORVANE_DEVICE_ONBOARD=/mnt/onboard
# A fresh data folder for every run: the device's host key is new every
# run, so a remembered one from an earlier run would be refused (and run by
# hand, the command would otherwise keep its data in root's home).
export XDG_DATA_HOME=$state/data
mkdir -m 0700 "$XDG_DATA_HOME"
unset LORVANE_DEVICE_RIG_INSIDE

status=0
"$@" || status=$?
exit "$status"
