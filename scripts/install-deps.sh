#!/usr/bin/env bash
# Installs everything the library, its tests and benchmarks need on Debian 12.
# Idempotent: packages already present are left alone.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev clang-format-14
  libcurl4-openssl-dev libtinyxml-dev libmbedtls-dev libjsmn-dev zlib1g-dev
  googletest libgtest-dev libbenchmark-dev uuid-dev libssl-dev
  nginx openssl curl python3 nodejs  # the loopback test servers (tests/servers/) and the tools they are checked with
  iproute2 util-linux  # ip, lscpu and findmnt: independent readings in the system tests
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The test servers and checks run under the python3 the machine has; no Python
# package registry is reachable, so the modules are checked, not installed.
python_modules=(moto flask boto3 botocore cryptography)
missing_python=$(python3 - "${python_modules[@]}" <<'EOF'
import importlib.util, sys
print(" ".join(m for m in sys.argv[1:] if importlib.util.find_spec(m) is None))
EOF
)
if [ -n "$missing_python" ]; then
  echo "install-deps: $(command -v python3) lacks the Python module(s) the test servers need: $missing_python" >&2
  exit 1
fi

# npm packages of the test servers (azurite, @azure/storage-blob), exactly as
# the lock file in tests/servers/ pins them. Skipped when node_modules already
# matches the lock file (npm records what it installed there).
servers_dir="$(cd "$(dirname "$0")/../tests/servers" && pwd)"
if ! cmp -s "$servers_dir/package-lock.json" "$servers_dir/node_modules/.package-lock-source.json" 2>/dev/null; then
  (cd "$servers_dir" && npm ci --no-audit --no-fund --loglevel=error)
  cp "$servers_dir/package-lock.json" "$servers_dir/node_modules/.package-lock-source.json"
fi
