#!/usr/bin/env bash
# Builds the whole package into dist/ — Tarnwick.exe and both variants of
# YmDMFT_Assets.dll, every asset checked on the way — checks the two images
# against their resource tables, and runs Tarnwick.exe once under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."

# Only what the package needs: the asset tools, then the three images (the
# tests and the programs only they run are left to scripts/test.sh).
bash scripts/setup.sh
cmake --preset host
cmake --build --preset host --target package_tools
cmake --preset windows
cmake --build --preset windows --target package

rm -rf dist
mkdir -p dist/A dist/B
cp build/windows/Tarnwick/Tarnwick.exe dist/
missing=0
for variant in A B; do
  dll=build/windows/YmDMFT_Assets/$variant/YmDMFT_Assets.dll
  if [ ! -f "$dll" ]; then
    echo "variant $variant was not built: its asset set is incomplete (see the configure message above)" >&2
    missing=1
    continue
  fi
  cp "$dll" "dist/$variant/"
  build/host/assettools/pe/ympe check --variant "$variant" "dist/$variant/YmDMFT_Assets.dll"
done
if [ "$missing" -eq 0 ]; then
  # What the two variants share: the anchor detector, the manifest, the code.
  build/host/assettools/pe/ympe check --variant A dist/A/YmDMFT_Assets.dll --other dist/B/YmDMFT_Assets.dll
fi

echo
echo "== Tarnwick.exe under Wine (a throw-away prefix; a copy in build/tarnwick-run keeps dist/ clean)"
template=$PWD/build/wine-template
[ -f "$template/system.reg" ] || scripts/wine/make-template.sh "$template"
rm -rf build/tarnwick-run
mkdir -p build/tarnwick-run
cp dist/Tarnwick.exe build/tarnwick-run/
scripts/wine/in-prefix.sh "$template" bash -c '
  cd build/tarnwick-run
  wine Tarnwick.exe
  code=$?
  echo "exit code: $code"
  if [ -f vidpidlist.ini ]; then
    echo "build/tarnwick-run/vidpidlist.ini ($(stat -c %s vidpidlist.ini) bytes):"
    cat vidpidlist.ini
  else
    echo "no vidpidlist.ini was written"
  fi
'
echo
ls -l dist dist/A dist/B
exit $missing
