#!/usr/bin/env bash
# Starts a private PulseAudio server whose default input is the loopback of its output and
# runs the sound card test against it. Skipped (exit 77) where there is no PulseAudio.
set -euo pipefail
listener="$1"
if ! command -v pulseaudio > /dev/null || ! command -v pactl > /dev/null ||
    ! command -v paplay > /dev/null; then
    echo "no PulseAudio here: skipped"
    exit 77
fi
work="$(mktemp -d)"
export XDG_RUNTIME_DIR="$work/run" HOME="$work/home"
mkdir -p "$XDG_RUNTIME_DIR" "$HOME"
chmod 700 "$XDG_RUNTIME_DIR"
stop() {
    pactl exit > /dev/null 2>&1 || true
    rm -rf "$work"
}
trap stop EXIT
pulseaudio --daemonize=yes --exit-idle-time=-1 -n --log-target=file:"$work/server.log" \
    --load=module-native-protocol-unix --load="module-null-sink sink_name=air" 2> /dev/null
for _ in $(seq 50); do pactl info > /dev/null 2>&1 && break; sleep 0.1; done
# A monitor is no input to most programs; a source remapped from it is.
pactl load-module module-remap-source source_name=radio master=air.monitor \
    source_properties=device.description=Radio > /dev/null
pactl set-default-sink air
pactl set-default-source radio
QT_QPA_PLATFORM=offscreen "$listener" "$work"
