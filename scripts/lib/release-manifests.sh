# Shared by scripts/release and scripts/test-release: the winget and scoop
# manifests of a release. Source after common.sh.

# Packages that write the manifests (msiinfo reads the MSI's codes) and that
# check them against the published schemas.
KAVRI_MANIFEST_PACKAGES=(msitools python3 python3-yaml python3-jsonschema)

# The address of a release's files; {version} stands for its version. The
# default is a placeholder that resolves nowhere: set the real one to publish.
KAVRI_RELEASE_BASE_URL=${KAVRI_RELEASE_BASE_URL:-https://downloads.kavri.invalid/releases/{version}}

# release_manifests DIST VERSION: writes DIST/winget/*.yaml and DIST/kavri.json
# for the zip and the MSI in DIST.
release_manifests() {
  ensure_packages "${KAVRI_MANIFEST_PACKAGES[@]}"
  python3 -B scripts/lib/release_manifests.py "$1" "$2" "$KAVRI_RELEASE_BASE_URL"
}
