#!/bin/bash
# private_keyring.sh DIR [--no-keyring]
#
# A session bus of its own (no service activation, so nothing starts behind a test's back) with
# an unlocked gnome-keyring on it, for ONE test process. The vault tests plant broken items into
# the one fixed vault item, so they must not share a keyring with anything else.
#
# Writes DIR/env (DBUS_SESSION_BUS_ADDRESS=…), then waits until its stdin closes (the test
# process ended) and stops the bus and the keyring daemon (its pid is kept in DIR/keyring.pid,
# which the test rewrites when it restarts the daemon) and removes DIR.
set -u
dir=$1
mkdir -m 700 -p "$dir/run" "$dir/data"
cat > "$dir/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$dir/run</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
out=$(dbus-daemon --config-file="$dir/bus.conf" --fork --print-address=1 --print-pid=1 2>/dev/null) || exit 1
address=$(sed -n 1p <<<"$out")
bus_pid=$(sed -n 2p <<<"$out")
cleanup() {
  [ -s "$dir/keyring.pid" ] && kill "$(cat "$dir/keyring.pid")" 2>/dev/null
  kill "$bus_pid" 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT
if [ "${2:-}" != --no-keyring ]; then
  "$(dirname "$0")/private_keyring_daemon.sh" "$dir" "$address" || exit 1
fi
echo "DBUS_SESSION_BUS_ADDRESS=$address" > "$dir/env.tmp" && mv "$dir/env.tmp" "$dir/env"
cat > /dev/null   # until the test process is gone
