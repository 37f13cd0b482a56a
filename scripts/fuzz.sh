#!/usr/bin/env bash
# Runs every libFuzzer program of the fuzz build (build-fuzz/bin/fuzz_<target>) for
# FUZZ_SECONDS each, starting from its seeds in tests/fuzz/corpus/<target>/. The inputs it
# discovers stay in build-fuzz/corpus/<target>/. An input that crashes, leaks or hangs is
# copied into tests/fuzz/corpus/<target>/, where `make test` replays it from then on: fix the
# reader and commit the file with the fix.
set -euo pipefail

build=${1:-build-fuzz}
seconds=${FUZZ_SECONDS:-60}
# Inputs the fuzzer makes stay small; longer kept inputs (a deeply nested scene) are replayed
# whole by `make test`.
max_len=${FUZZ_MAX_LEN:-4096}
root=$(cd "$(dirname "$0")/.." && pwd)

shopt -s nullglob
programs=("$build"/bin/fuzz_*)
if [ ${#programs[@]} -eq 0 ]; then
  echo "no fuzz programs in $build/bin (cmake --preset fuzz && cmake --build --preset fuzz)" >&2
  exit 1
fi

status=0
for program in "${programs[@]}"; do
  target=${program##*/fuzz_}
  seeds=$root/tests/fuzz/corpus/$target
  work=$build/corpus/$target
  artifacts=$build/artifacts/$target
  mkdir -p "$seeds" "$work" "$artifacts"
  echo "== $target: ${seconds}s" >&2
  # New inputs go into the first folder; the seeds are only read.
  if ! "$program" -max_total_time="$seconds" -max_len="$max_len" -timeout=10 -print_final_stats=1 \
      -artifact_prefix="$artifacts/" "$work" "$seeds"; then
    status=1
  fi
  for found in "$artifacts"/crash-* "$artifacts"/leak-* "$artifacts"/timeout-* "$artifacts"/oom-*; do
    if [ ! -e "$seeds/${found##*/}" ]; then
      cp "$found" "$seeds/"
      echo "kept tests/fuzz/corpus/$target/${found##*/}: fix the reader, commit the file" >&2
    fi
  done
done
exit $status
