# Sourced by the picture scripts, after they set $build.
# start_sim LOG [kr7700-sim options...]: starts $build/bin/kr7700-sim in the background with its
# output in LOG, waits up to 5 s for its "ready" line, and sets sim_pid, command and stream (the
# port paths it printed; stream is empty with --no-stream). Fails, with a line on stderr naming
# the calling script, when no command port was printed.
start_sim() {
  local log=$1 _
  shift
  "$build/bin/kr7700-sim" "$@" >"$log" 2>&1 &
  sim_pid=$!
  for _ in $(seq 1 50); do
    grep -q '^ready' "$log" 2>/dev/null && break
    sleep 0.1
  done
  command=$(awk '$1 == "command" { print $2 }' "$log")
  stream=$(awk '$1 == "stream" { print $2 }' "$log")
  [ -n "$command" ] || { echo "$(basename "$0"): kr7700-sim did not start" >&2; return 1; }
}
