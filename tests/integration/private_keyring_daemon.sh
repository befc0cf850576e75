#!/bin/bash
# private_keyring_daemon.sh DIR ADDRESS: starts an unlocked gnome-keyring (secrets only) with its
# home in DIR on the bus at ADDRESS, waits until it serves org.freedesktop.secrets and writes its
# pid to DIR/keyring.pid. The login keyring's file survives a restart in the same DIR.
set -u
dir=$1
export DBUS_SESSION_BUS_ADDRESS=$2 HOME=$1 XDG_RUNTIME_DIR=$1/run XDG_DATA_HOME=$1/data
unset DISPLAY WAYLAND_DISPLAY
printf 'test-keyring-pw' | gnome-keyring-daemon --unlock --components=secrets > /dev/null 2>&1 || exit 1
for _ in $(seq 200); do
  pid=$(dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.secrets 2>/dev/null |
        awk '/uint32/ {print $2}')
  if [ -n "$pid" ]; then echo "$pid" > "$dir/keyring.pid"; exit 0; fi
  sleep 0.05
done
exit 1
