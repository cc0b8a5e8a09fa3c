#!/usr/bin/env bash
# Starts a PulseAudio daemon of its own for the tests: a null sink at 48 kHz
# is the default output, so its monitor is the loopback the tests capture.
# "start" prints PULSE_SERVER and MARLUNE_PULSE_DIR, the daemon's own folder
# (short, under /tmp, for the socket path); "stop" ends the daemon found there.
# MARLUNE_PULSE_USER=NAME runs the daemon as that account.
set -euo pipefail

dir=${MARLUNE_PULSE_DIR:-}

stop() {
    if [ -n "$dir" ] && [ -f "$dir/pid" ]; then
        pid=$(cat "$dir/pid")
        kill "$pid" 2>/dev/null || true
        for _ in $(seq 50); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
        rm -rf "$dir"
    fi
}

case "${1:-}" in
start)
    command -v pulseaudio >/dev/null || { echo "pulseaudio: not installed" >&2; exit 1; }
    dir=$(mktemp -d /tmp/marlune-pulse.XXXXXX)
    mkdir -p "$dir/runtime" "$dir/state" "$dir/home"
    chmod 700 "$dir/runtime"
    export XDG_RUNTIME_DIR="$dir/runtime" PULSE_RUNTIME_PATH="$dir/runtime"
    export PULSE_STATE_PATH="$dir/state" HOME="$dir/home"
    unset PULSE_SERVER
    daemon=(pulseaudio)
    if [ -n "${MARLUNE_PULSE_USER:-}" ]; then
        chown -R "$MARLUNE_PULSE_USER" "$dir"
        daemon=(setpriv --reuid="$MARLUNE_PULSE_USER" --regid="$(id -g "$MARLUNE_PULSE_USER")" --init-groups pulseaudio)
    fi
    "${daemon[@]}" -n --daemonize=no --exit-idle-time=-1 --disallow-exit --use-pid-file=no \
        --log-target=file:"$dir/daemon.log" \
        --load="module-null-sink sink_name=marlune_test rate=48000 format=s16le channels=2" \
        --load="module-native-protocol-unix auth-anonymous=1 socket=$dir/native" \
        </dev/null >/dev/null 2>&1 &
    echo $! >"$dir/pid"
    for _ in $(seq 100); do
        [ -S "$dir/native" ] && break
        sleep 0.1
    done
    [ -S "$dir/native" ] || { echo "pulseaudio: no socket" >&2; tail -20 "$dir/daemon.log" >&2 || true; stop; exit 1; }
    echo "PULSE_SERVER=unix:$dir/native"
    echo "MARLUNE_PULSE_DIR=$dir"
    ;;
stop)
    stop
    ;;
*)
    echo "usage: $0 start|stop" >&2
    exit 2
    ;;
esac
