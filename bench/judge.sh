# SPDX-License-Identifier: MIT
# Sourced by the benchmarks. judge LABEL RATIO GOAL DETAIL prints
# "LABEL: ratio RATIO (DETAIL; goal <= GOAL)", marked when the ratio is over
# its goal, and then fails, so that the benchmark and `make bench` fail.
judge() {
  local label=$1 ratio=$2 goal=$3 detail=$4
  if awk -v r="$ratio" -v g="$goal" 'BEGIN { exit !(r + 0 > g + 0) }'; then
    printf '%s: ratio %s (%s; goal <= %s)  ** OVER THE GOAL **\n' \
      "$label" "$ratio" "$detail" "$goal"
    return 1
  fi
  printf '%s: ratio %s (%s; goal <= %s)\n' "$label" "$ratio" "$detail" "$goal"
}
