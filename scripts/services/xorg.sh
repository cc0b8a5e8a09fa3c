#!/usr/bin/env bash
# Test X server: Xorg with the dummy video driver on a spare display number,
# with a configuration of its own (16 RandR outputs DUMMY0..DUMMY15 on a
# 3840x2160 virtual screen). "start" prints DISPLAY=:N; "stop" ends it.
# MARLUNE_XORG_DISPLAY=N asks for display :N instead of the lowest free one
# (start fails when :N is taken). MARLUNE_XORG_USER=NAME runs the server as
# that account, as a display manager runs a user's session: the display then
# has a user of its own.
set -euo pipefail

# One server per checkout: several checkouts may run their tests at once.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
state=${MARLUNE_XORG_STATE:-/tmp/marlune-xorg-$(printf '%s' "$root" | md5sum | cut -c1-12)}
die() { echo "xorg.sh: $*" >&2; exit 1; }

stop() {
  [ -f "$state/pid" ] || return 0
  local pid
  pid=$(cat "$state/pid")
  # The pid file of a run that never stopped (killed, or before a restart)
  # may name another program by now: only an Xorg is ended.
  if kill -0 "$pid" 2>/dev/null && [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = Xorg ]; then
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
  fi
  rm -rf "$state"
}

start() {
  command -v Xorg >/dev/null || die "Xorg not found (scripts/setup installs xserver-xorg-core)"
  stop
  mkdir -p "$state"
  cat >"$state/xorg.conf" <<CONF
Section "Monitor"
  Identifier "Monitor0"
  HorizSync 5.0-1000.0
  VertRefresh 5.0-200.0
EndSection
Section "Device"
  Identifier "Card0"
  Driver "dummy"
  VideoRam 256000
EndSection
Section "Screen"
  Identifier "Screen0"
  Device "Card0"
  Monitor "Monitor0"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Virtual 3840 2160
  EndSubSection
EndSection
Section "ServerFlags"
  Option "AutoAddDevices" "false"
  Option "AutoAddGPU" "false"
  Option "DontVTSwitch" "true"
EndSection
CONF
  # Xorg picks a free display number itself (or takes the one asked for)
  # and writes it to fd 3 once it accepts connections.
  local asked=()
  [ -n "${MARLUNE_XORG_DISPLAY:-}" ] && asked=(":$MARLUNE_XORG_DISPLAY")
  : >"$state/display"
  # The setuid wrapper lets only console users start a server; an account
  # runs the server binary itself (the dummy driver needs no privilege).
  local server=(Xorg)
  if [ -n "${MARLUNE_XORG_USER:-}" ]; then
    id -u "$MARLUNE_XORG_USER" >/dev/null 2>&1 || die "no account $MARLUNE_XORG_USER"
    chown -R "$MARLUNE_XORG_USER" "$state"
    server=(setpriv --reuid="$MARLUNE_XORG_USER" --regid="$(id -g "$MARLUNE_XORG_USER")" --init-groups
      --reset-env /usr/lib/xorg/Xorg)
  fi
  "${server[@]}" "${asked[@]}" -displayfd 3 -config "$state/xorg.conf" -configdir "$state" -noreset \
    -nolisten tcp -logfile "$state/xorg.log" 3>"$state/display" >/dev/null 2>&1 &
  echo $! >"$state/pid"
  local n=""
  for _ in $(seq 200); do
    n=$(tr -dc '0-9' <"$state/display")
    [ -n "$n" ] && break
    kill -0 "$(cat "$state/pid")" 2>/dev/null || break
    sleep 0.05
  done
  if [ -n "$n" ] && DISPLAY=":$n" xrandr -q >/dev/null 2>&1; then
    # Two monitors to start from: DUMMY0 1920x1080 and DUMMY1 1280x1024 to its right.
    DISPLAY=":$n" xrandr --output DUMMY0 --mode 1920x1080 --pos 0x0 --primary >/dev/null 2>&1 || true
    DISPLAY=":$n" xrandr --addmode DUMMY1 1280x1024 >/dev/null 2>&1 || true
    DISPLAY=":$n" xrandr --output DUMMY1 --mode 1280x1024 --right-of DUMMY0 >/dev/null 2>&1 || true
    echo "DISPLAY=:$n"
    return 0
  fi
  kill "$(cat "$state/pid")" 2>/dev/null || true
  die "could not start Xorg (see $state/xorg.log)"
}

case "${1:-}" in
  start) start ;;
  stop) stop ;;
  *) die "usage: $0 start|stop" ;;
esac
