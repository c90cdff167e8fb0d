#!/usr/bin/env bash
# Compiler and linker launcher for ./dev build-cost: runs the command and appends its CPU seconds
# (user+sys of everything it started), the target and the output file to $APP_BUILD_COST_LOG.
[ -n "${APP_BUILD_COST_LOG:-}" ] || exec "$@"
exec 3>&1 4>&2
t=$( { TIMEFORMAT='%3U %3S'; time "$@" 1>&3 2>&4; } 2>&1 )
rc=$?
out= prev=
for a in "$@"; do
  [ "$prev" = "-o" ] && out=$a
  prev=$a
done
target=$(sed -n 's#.*CMakeFiles/\([^/]*\)\.dir/.*#\1#p' <<<"$out")
[ -n "$target" ] || target=$(basename "$out")
printf '%s\t%s\t%s\n' "$(awk '{printf "%.3f", $1+$2}' <<<"$t")" "$target" "$out" >>"$APP_BUILD_COST_LOG"
exit $rc
