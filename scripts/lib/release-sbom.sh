# The SBOM and the third-party notices of a release, from what the build
# linked (scripts/lib/sbom.py). Source it from the repository's root, after
# common.sh.

# The npm package that ships the CycloneDX JSON schemas, pinned.
KAVRI_CYCLONEDX_VERSION=10.5.1

# release_notices VERSION BUILD_DIR PROGRAM OUT: writes the third-party
# notices of PROGRAM (kavri VERSION), linked in BUILD_DIR, to OUT (mode 0644).
release_notices() {
  python3 -B scripts/lib/sbom.py notices "$1" "$2" "$3" "$4"
  chmod 0644 "$4"
}

# cyclonedx_schemas: prints the folder of the CycloneDX schemas, installed
# once with npm into .cache/ of the tree.
cyclonedx_schemas() {
  local dir=$PWD/.cache/cyclonedx-library-$KAVRI_CYCLONEDX_VERSION
  local schemas=$dir/node_modules/@cyclonedx/cyclonedx-library/res/schema
  if [ ! -d "$schemas" ]; then
    command -v npm >/dev/null || ensure_packages npm >&2
    echo "Installing @cyclonedx/cyclonedx-library $KAVRI_CYCLONEDX_VERSION into $dir (once)" >&2
    rm -rf "$dir.part"
    mkdir -p "$dir.part"
    npm install --prefix "$dir.part" --no-save --no-package-lock --ignore-scripts \
      --omit=optional --omit=peer --no-audit --no-fund --loglevel=error \
      "@cyclonedx/cyclonedx-library@$KAVRI_CYCLONEDX_VERSION" >&2
    rm -rf "$dir"
    mv "$dir.part" "$dir"
  fi
  echo "$schemas"
}

# check_sbom SBOM...: validates each SBOM against the CycloneDX schema.
check_sbom() {
  local schemas python=python3
  schemas=$(cyclonedx_schemas)
  # Debian's python3-jsonschema, unless the python3 on PATH has its own.
  if ! python3 -c 'import jsonschema' 2>/dev/null; then
    ensure_packages python3-jsonschema >&2
    python=/usr/bin/python3
  fi
  "$python" -B scripts/lib/sbom.py check "$schemas" "$@"
}

# release_sbom DIST VERSION BUILD_DIR...: writes DIST/kavri-VERSION.cdx.json,
# the SBOM of the artefacts in DIST that the builds in BUILD_DIR... made (as
# their release manifests name them, see sbom.py), and checks it.
release_sbom() {
  local dist=$1 version=$2 out=$1/kavri-$2.cdx.json
  shift 2
  python3 -B scripts/lib/sbom.py bom "$version" "$dist" "$out" "$@"
  chmod 0644 "$out"
  check_sbom "$out"
}
