#!/usr/bin/env bash
# Runs the libFuzzer targets built in BUILD_DIR (cmake -DTAVREL2CSV_FUZZ=ON with clang), each for
# SECONDS on its seed corpus, one after the other; fails when a target finds a crash.
#
#   fuzz/run_fuzzers.sh BUILD_DIR SECONDS [TARGET ...]     (default: every target)
#
# New inputs go into BUILD_DIR/fuzz/corpus/TARGET (grown from run to run), crashes into
# BUILD_DIR/fuzz/artifacts/TARGET/. The DBC seeds are the committed ones plus, when the shared data
# set lies beside the checkout, its DBC files (../shared/dbc and the public population in
# ../shared/dbc-public) whole and cut into one piece per message (smaller inputs that mutate faster
# than the whole files). Nothing of the shared set is copied into the checkout.
set -euo pipefail
build_dir=$(realpath "${1:?usage: fuzz/run_fuzzers.sh BUILD_DIR SECONDS [TARGET ...]}")
cd "$(dirname "$0")/.."

seconds=${2:?usage: fuzz/run_fuzzers.sh BUILD_DIR SECONDS [TARGET ...]}
shift 2
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(fuzz_dbc fuzz_frame_log fuzz_command_line)
shared_dbc_dirs=()
for dir in ../shared/dbc ../shared/dbc-public; do
  if [ -d "$dir" ]; then shared_dbc_dirs+=("$dir"); fi
done

# Cuts each shared DBC into pieces: the lines before the first message (at most 60), followed by one
# message block or by up to 40 lines of the statements after the messages.
make_dbc_pieces() {
  local out=$1 dir file
  rm -rf "$out"
  mkdir -p "$out"
  for dir in "${shared_dbc_dirs[@]}"; do
    for file in "$dir"/*.dbc "$dir"/*.DBC; do
      if [ ! -f "$file" ]; then continue; fi
      awk -v out="$out" -v base="$(basename "$(dirname "$file")")_$(basename "$file")" '
      function flush() {
        if (n > 0) { f = sprintf("%s/%s.%04d.dbc", out, base, k++); printf "%s%s", header, body > f; close(f) }
        body = ""; n = 0
      }
      !seen && /^BO_ / { seen = 1 }
      !seen { if (h++ < 60) header = header $0 "\n"; next }
      /^BO_ / || (n >= 40 && /^[^ \t]/) { flush() }
      { body = body $0 "\n"; n++ }
      END { flush() }' "$file"
    done
  done
}

status=0
for target in "${targets[@]}"; do
  binary="$build_dir/fuzz/$target"
  [ -x "$binary" ] || { echo "missing $binary (configure with -DTAVREL2CSV_FUZZ=ON)" >&2; exit 1; }
  corpus="$build_dir/fuzz/corpus/$target"
  artifacts="$build_dir/fuzz/artifacts/$target"
  mkdir -p "$corpus" "$artifacts"
  seeds=("fuzz/corpus/$target")
  options=(-max_total_time="$seconds" -print_final_stats=1 -timeout=30 -rss_limit_mb=2560
           -artifact_prefix="$artifacts/")
  if [ "$target" = fuzz_dbc ]; then
    options+=(-dict=fuzz/dbc.dict -max_len=16384)
    if [ ${#shared_dbc_dirs[@]} -gt 0 ]; then
      make_dbc_pieces "$build_dir/fuzz/seeds/dbc_pieces"
      seeds+=("$build_dir/fuzz/seeds/dbc_pieces" "${shared_dbc_dirs[@]}")
    fi
  fi
  echo "== $target: ${seconds} s"
  if ! "$binary" "${options[@]}" "$corpus" "${seeds[@]}" > "$build_dir/fuzz/$target.log" 2>&1; then
    status=1
    echo "!! $target found a failure; its input is in $artifacts/" >&2
    tail -n 60 "$build_dir/fuzz/$target.log" >&2
  fi
  grep -E '^stat::(number_of_executed_units|peak_rss_mb)|^Done [0-9]+ runs' "$build_dir/fuzz/$target.log" || true
done
exit "$status"
