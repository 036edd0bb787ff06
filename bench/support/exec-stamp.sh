#!/bin/bash
# Stands in for a benchmarked program under WebKitWebDriver: writes the wall
# clock (seconds, microseconds) to $ORVIX_EXEC_STAMP, then becomes the
# program ($ORVIX_EXEC_TARGET) with the driver's arguments.
printf '%s\n' "$EPOCHREALTIME" >"$ORVIX_EXEC_STAMP"
exec "$ORVIX_EXEC_TARGET" "$@"
