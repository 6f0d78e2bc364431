#!/usr/bin/env bash
# Builds the Jackcess oracle (not part of the build or of CI: Jackcess is not in Debian).
#   bash tests/oracles/jackcess/build.sh JACKCESS_GIT [REV]
# JACKCESS_GIT: a clone of github.com/jahlborn/jackcess (bare or not). Needs javac 17 and
# Debian's libcommons-lang3-java and libcommons-logging-java. Builds into build/ beside
# this script; run the oracle with ace-oracle there.
set -euo pipefail
here="$(cd "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")" && pwd)"
git_dir=${1:?usage: build.sh JACKCESS_GIT [REV]}
rev=${2:-7a3433dc34cfb8d68b2530215b1027b4dec4bdde}
libs=/usr/share/java/commons-lang3.jar:/usr/share/java/commons-logging.jar
out="$here/build"
rm -rf "$out"
mkdir -p "$out/src" "$out/classes" "$out/oracle-classes"
git -C "$git_dir" archive "$rev" src/main LICENSE.txt | tar -x -C "$out/src"
# CompoundOleUtil alone needs Apache POI; Jackcess loads it only when present.
find "$out/src/src/main/java" -name '*.java' ! -name CompoundOleUtil.java > "$out/sources.txt"
javac -nowarn -encoding UTF-8 --release 17 -cp "$libs" -d "$out/classes" @"$out/sources.txt"
cp -r "$out/src/src/main/resources/." "$out/classes/"  # templates and collation tables
javac -encoding UTF-8 --release 17 -cp "$out/classes:$libs" -d "$out/oracle-classes" \
  "$here/AceOracle.java"
cat > "$out/ace-oracle" <<SCRIPT
#!/usr/bin/env bash
exec java -Xss8m -Dfile.encoding=UTF-8 \\
  -Dorg.apache.commons.logging.Log=org.apache.commons.logging.impl.SimpleLog \\
  -Dorg.apache.commons.logging.simplelog.defaultlog=warn \\
  -cp "$out/classes:$out/oracle-classes:$libs" AceOracle "\$@"
SCRIPT
chmod +x "$out/ace-oracle"
echo "built: $out/ace-oracle"
