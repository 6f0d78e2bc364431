#!/bin/sh
# examdb check's memory against the bank's size: a copy of a fixture bank grown sparse
# (truncate -s) to each size, and one grown with written zeros, checked as a whole process
# under /usr/bin/time -v. Prints the size, the exit status, the peak resident set and the
# wall time of each. Usage: bench/check_memory.sh [EXAMDB] [DENSE_MB]
set -eu
examdb=${1:-build/tools/examdb/examdb}
dense=${2:-512}
here=$(cd "$(dirname "$0")/.." && pwd)
bank="$here/tests/fixtures/access/jet4/testV2000.mdb"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
one() {
  /usr/bin/time -v "$examdb" check "$work/b.mdb" >/dev/null 2>"$work/time" && rc=0 || rc=$?
  rss=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time")
  wall=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$work/time")
  printf '%-12s exit %s  peak RSS %8s KB  wall %s\n' "$1" "$rc" "$rss" "$wall"
}
for size in 1G 1900M 4G 1T; do
  cp "$bank" "$work/b.mdb"
  truncate -s "$size" "$work/b.mdb"
  one "sparse $size"
done
cp "$bank" "$work/b.mdb"
head -c "${dense}M" /dev/zero >>"$work/b.mdb"
one "dense ${dense}M"
