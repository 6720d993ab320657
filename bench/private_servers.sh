# A work directory with a private PulseAudio (its null sink) and a private
# speech-dispatcher playing into it, for the benchmarks beside spd-say (sourced,
# not run). Expects: here (the bench folder) and name (the work directory's
# prefix); the caller sets driver_pid to the driver it starts, which the clean-up
# on exit stops before the servers.
work=$(mktemp -d "/tmp/$name.XXXXXX")
driver_pid=
cleanup() {
  [[ -n $driver_pid ]] && { kill "$driver_pid" 2>/dev/null; wait "$driver_pid" 2>/dev/null; } || true
  "$here/../tests/speechd/private-speechd-stop" "$work/speechd" || true
  "$here/../tests/pulse/private-pulse-stop" "$work/pulse" || true
  rm -rf "$work"
}
trap cleanup EXIT
eval "$("$here/../tests/pulse/private-pulse" "$work/pulse")"
eval "$("$here/../tests/speechd/private-speechd" "$work/speechd")"
