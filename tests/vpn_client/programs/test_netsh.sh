#!/bin/sh
# Stands in for netsh in the DNS reset tests: writes its arguments, one a
# line, to $0.args, writes $0.stdout and $0.stderr (when present) to its own
# output streams and exits with the status in $0.status (0 without one).
printf '%s\n' "$@" > "$0.args"
[ -f "$0.stdout" ] && cat "$0.stdout"
[ -f "$0.stderr" ] && cat "$0.stderr" >&2
[ -f "$0.status" ] && exit "$(cat "$0.status")"
exit 0
