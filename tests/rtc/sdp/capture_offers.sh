#!/usr/bin/env bash
# Captures the browser offers in fixtures/ from Debian's headless chromium.
# Run as root (it makes a network namespace): the browser sees only loopback
# and one veth pair with documentation addresses, so it gathers host
# candidates without any traffic leaving the namespace.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../../.." && pwd)
[ -d "$root/tests/node/node_modules/playwright-core" ] || { echo "run scripts/setup first" >&2; exit 1; }
exec unshare -n bash -c '
  set -e
  ip link set lo up
  ip link add v0 type veth peer name v1
  ip addr add 192.0.2.10/24 dev v0
  ip -6 addr add 2001:db8::10/64 dev v0 nodad
  ip link set v0 up
  ip link set v1 up
  ip route add default dev v0
  exec node "$1/tests/node/webrtc_peer.js" capture "$2"
' capture "$root" "$here/fixtures"
