#!/bin/sh
# Runs a test that opens windows: on the display there is, or on a private Xvfb server.
# Exits 77 (skipped) with a message when there is no display and Xvfb cannot start.
if [ -n "${DISPLAY:-}" ]; then
    exec "$@"
fi

if ! command -v xvfb-run >/dev/null 2>&1 || ! xvfb-run -a -s "-screen 0 1280x1024x24" true >/dev/null 2>&1; then
    echo "no display and Xvfb cannot start: window tests skipped"
    exit 77
fi

exec xvfb-run -a -s "-screen 0 1280x1024x24" "$@"
