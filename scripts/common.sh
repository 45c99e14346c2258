# Shared by the scripts: the repository root and the packages a native build needs.
repo_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
native_packages=(cmake make g++ git libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev)
jobs="$(nproc 2>/dev/null || echo 4)"
