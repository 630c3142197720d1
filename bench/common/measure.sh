# Shared by the bench/*/run.sh scripts: runs a command a few times and prints
# its wall time, CPU time (user + system) and peak RSS next to a floor's.
#
#   source bench/common/measure.sh
#   measure <label> <command...>     runs it RUNS times (default 3), keeps the
#                                    run with the least CPU time, prints a row
#   set_floor <label>                later rows show their ratio to this one
#
# The machine is shared, so the run with the least CPU time of a few is kept,
# and CPU time is printed beside wall time: read the ratios, not the seconds.
RUNS=${RUNS:-3}
floor_label=""
floor_wall=""
floor_cpu=""
floor_rss=""

measure_header() {
  printf '%-44s %9s %9s %9s %10s   %s\n' "$1" "wall s" "cpu s" "user s" "peak MiB" "ratio to floor (wall, cpu, rss)"
}

measure() {
  local label=$1
  shift
  local best_cpu="" best_line=""
  for ((run = 0; run < RUNS; run++)); do
    local line times
    times=$(mktemp)
    /usr/bin/time -o "$times" -f '%e %U %S %M' "$@" > /dev/null 2> /dev/null || true
    line=$(tail -1 "$times")
    rm -f "$times"
    local cpu
    cpu=$(awk '{printf "%.3f", $2 + $3}' <<< "$line")
    if [ -z "$best_cpu" ] || awk -v a="$cpu" -v b="$best_cpu" 'BEGIN{exit !(a < b)}'; then
      best_cpu=$cpu
      best_line=$line
    fi
  done
  read -r wall user sys rss <<< "$best_line"
  last_wall=$wall
  last_cpu=$best_cpu
  last_rss=$rss
  local ratio=""
  if [ -n "$floor_label" ]; then
    ratio=$(awk -v w="$wall" -v c="$best_cpu" -v r="$rss" -v fw="$floor_wall" -v fc="$floor_cpu" -v fr="$floor_rss" \
      'BEGIN{printf "%5.2fx %5.2fx %6.2fx", (fw > 0 ? w / fw : 0), (fc > 0 ? c / fc : 0), (fr > 0 ? r / fr : 0)}')
    ratio="$ratio  vs $floor_label"
  fi
  printf '%-44s %9.2f %9.2f %9.2f %10.1f   %s\n' "$label" "$wall" "$best_cpu" "$user" "$(awk -v r="$rss" 'BEGIN{print r / 1024}')" "$ratio"
}

set_floor() {
  floor_label=$1
  floor_wall=$last_wall
  floor_cpu=$last_cpu
  floor_rss=$last_rss
}
