#!/usr/bin/env bash
# Installs the build with cmake --install into a fresh prefix and runs the installed program the way
# the README and the manual page do, by its name from PATH: the files land where a user looks for
# them, --version names the project's version, and the bundled example, as installed, converts to
# exactly the expected wide table with the report the README describes.
# Usage: installed_program_test.sh CMAKE BUILD_DIR SOURCE_DIR VERSION
set -euo pipefail
cmake=$1 build=$2 source=$3 version=$4

work=$(mktemp -d)
# cmake --install records what it installed in the build folder's install_manifest.txt, which the
# README's uninstall command reads: keep the record of the user's own install, not of this one.
manifest=$build/install_manifest.txt
[ ! -f "$manifest" ] || cp -p "$manifest" "$work/manifest"
restore() {
  if [ -f "$work/manifest" ]; then cp -p "$work/manifest" "$manifest"; else rm -f "$manifest"; fi
  rm -rf "$work"
}
trap restore EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

prefix=$work/prefix
"$cmake" --install "$build" --prefix "$prefix" >"$work/install.log" || { cat "$work/install.log"; fail "cmake --install"; }
for f in bin/tavrel2csv bin/tavrel2csv-slurm share/man/man1/tavrel2csv.1 share/man/man1/tavrel2csv-slurm.1 \
         share/doc/tavrel2csv/copyright \
         share/doc/tavrel2csv/examples/example.dbc share/doc/tavrel2csv/examples/example.bin; do
  [ -f "$prefix/$f" ] || fail "$f is not installed under the prefix"
done
[ -x "$prefix/bin/tavrel2csv" ] || fail "bin/tavrel2csv is not executable"
[ -x "$prefix/bin/tavrel2csv-slurm" ] || fail "bin/tavrel2csv-slurm is not executable"
cmp -s "$prefix/share/man/man1/tavrel2csv.1" "$source/doc/tavrel2csv.1" || fail "the manual page differs from doc/tavrel2csv.1"

export PATH="$prefix/bin:$PATH" TZ=UTC
[ "$(command -v tavrel2csv)" = "$prefix/bin/tavrel2csv" ] || fail "tavrel2csv is not found on PATH"
tavrel2csv-slurm --help | grep -q "^usage: tavrel2csv-slurm " || fail "tavrel2csv-slurm --help"

out=$(tavrel2csv --version) || fail "--version ended with status $?"
[ "$out" = "tavrel2csv $version" ] || fail "--version printed '$out', expected 'tavrel2csv $version'"

mkdir "$work/run"
cd "$prefix/share/doc/tavrel2csv/examples"
tavrel2csv -d example.dbc -i example.bin -o "$work/run/example.csv" >"$work/report" 2>"$work/errors" \
  || fail "the example conversion ended with status $?"
[ ! -s "$work/errors" ] || { cat "$work/errors"; fail "the example conversion wrote to standard error"; }
cmp "$work/run/example.csv" "$source/tests/install/example_utc.csv" || fail "example.csv differs from tests/install/example_utc.csv"
for line in "✓ 메시지 디코딩 완료: 39/40 개" "✓ Wide CSV 생성 완료: $work/run/example.csv" "✓ 변환 완료!"; do
  grep -qxF "$line" "$work/report" || { cat "$work/report"; fail "the report lacks the line '$line'"; }
done
echo "installed program OK: $prefix"
