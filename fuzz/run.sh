#!/usr/bin/env bash
# Builds the fuzz preset and runs each harness for a bounded time from its
# seed corpus. A crash, mismatch, leak, timeout or out-of-memory in any of
# them fails the run, showing the end of that harness's log and the input
# that caused it (kept under build/fuzz/run/HARNESS/artifacts/).
#
#   fuzz/run.sh [SECONDS] [CORPUS_FOLDER]
#
# SECONDS: per harness, 60 by default. CORPUS_FOLDER: where each harness
# keeps the inputs it found (CORPUS_FOLDER/HARNESS/), so that a later run
# goes on from there; by default a fresh folder under build/fuzz/run/.
set -euo pipefail
seconds="${1:-60}"
corpus_root="${2:+$(realpath -m "$2")}"
cd "$(dirname "$0")/.."
harnesses=(package_checks names)

mkdir -p build/fuzz
cmake --workflow --preset fuzz >build/fuzz/build.log 2>&1 || {
  cat build/fuzz/build.log
  exit 1
}

# A smaller quarantine than the sanitizer's 256 MiB: freed memory is reused
# sooner, and on a virtual machine where every fresh page costs a fault the
# names harness runs twice as many inputs. A caller's own options win.
export ASAN_OPTIONS="${ASAN_OPTIONS:-quarantine_size_mb=16}"
# Stack traces with function names and lines, where llvm is installed.
if [[ -z "${ASAN_SYMBOLIZER_PATH:-}" ]] && command -v llvm-symbolizer >/dev/null; then
  ASAN_SYMBOLIZER_PATH=$(command -v llvm-symbolizer)
  export ASAN_SYMBOLIZER_PATH
fi

status=0
for harness in "${harnesses[@]}"; do
  # Packages up to 4 KiB reach every check (a 4 KiB stream inflates to MiBs).
  # An argument list of 1 KiB holds names past the 255-unit limit, and is
  # allowed from the start: libFuzzer's slow growth of the inputs would
  # reach those names only after the minute is over.
  case "$harness" in
    package_checks) limits=(-max_len=4096) ;;
    *) limits=(-max_len=1024 -len_control=0) ;;
  esac
  work="build/fuzz/run/$harness"
  rm -rf "$work"
  mkdir -p "$work/artifacts"
  if [[ -n "$corpus_root" ]]; then
    corpus="$corpus_root/$harness"
  else
    corpus="$work/corpus"
  fi
  mkdir -p "$corpus"
  # The first folder is where new inputs go; the seeds are only read.
  if build/fuzz/fuzz/fuzz_"$harness" \
      -max_total_time="$seconds" "${limits[@]}" -timeout=10 -rss_limit_mb=2048 \
      -dict="fuzz/$harness.dict" -artifact_prefix="$work/artifacts/" -print_final_stats=1 \
      "$corpus" "fuzz/corpus/$harness" >"$work/log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log")
    echo "fuzz_$harness: ${runs:-?} inputs in ${seconds} s, nothing found"
  else
    status=1
    tail -n 40 "$work/log"
    echo "fuzz_$harness: FAILED; the input is in $work/artifacts/:"
    ls "$work/artifacts/"
  fi
done
exit "$status"
