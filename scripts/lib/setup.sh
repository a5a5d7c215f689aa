# Installs what corvalith needs to build and test, and nothing that is
# already there. Sourced by scripts/run and scripts/test.
set -euo pipefail

corvalith_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"

corvalith_as_root() {
  if [ "$(id -u)" -eq 0 ]; then
    "$@"
  elif command -v sudo >/dev/null 2>&1; then
    sudo "$@"
  else
    echo "corvalith setup: need root or sudo to run: $*" >&2
    return 1
  fi
}

corvalith_setup_debian() {
  # What building and running corvalith needs; scripts/test also wants
  # clang's sanitizer and libFuzzer runtimes, libc++ and GoogleTest's
  # sources (for the libc++ build), Google Benchmark and clang-tidy.
  local wanted=(g++ cmake make pkg-config git tmux
                nlohmann-json3-dev libutf8proc-dev libexpected-dev)
  if [ "${1:-run}" = test ]; then
    wanted+=(clang libclang-rt-dev python3 libgtest-dev libgmock-dev googletest
             libbenchmark-dev libc++-dev libc++abi-dev clang-tidy)
  fi
  local missing=()
  local pkg
  for pkg in "${wanted[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$pkg")
    fi
  done
  if [ "${#missing[@]}" -gt 0 ]; then
    echo "corvalith setup: installing ${missing[*]}" >&2
    corvalith_as_root env DEBIAN_FRONTEND=noninteractive apt-get update -qq
    corvalith_as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
  fi
}

corvalith_setup_macos() {
  if ! command -v brew >/dev/null 2>&1; then
    echo "corvalith setup: Homebrew is needed on macOS (https://brew.sh)" >&2
    return 1
  fi
  if ! xcode-select -p >/dev/null 2>&1; then
    echo "corvalith setup: install the Xcode command line tools first: xcode-select --install" >&2
    return 1
  fi
  # llvm brings clang-tidy and a clang++ with libFuzzer (scripts/lint,
  # scripts/fuzz); the system's clang++ builds everything else.
  local wanted=(cmake pkg-config git tmux nlohmann-json utf8proc tl-expected)
  if [ "${1:-run}" = test ]; then
    wanted+=(python3 googletest google-benchmark llvm)
  fi
  local missing=()
  local pkg
  for pkg in "${wanted[@]}"; do
    brew list --versions "$pkg" >/dev/null 2>&1 || missing+=("$pkg")
  done
  if [ "${#missing[@]}" -gt 0 ]; then
    echo "corvalith setup: installing ${missing[*]}" >&2
    brew install "${missing[@]}"
  fi
}

# corvalith_setup [run|test]: what scripts/run needs, or (test) also what
# scripts/test needs.
corvalith_setup() {
  case "$(uname -s)" in
    Darwin) corvalith_setup_macos "${1:-run}" ;;
    Linux)
      if command -v apt-get >/dev/null 2>&1; then
        corvalith_setup_debian "${1:-run}"
      else
        echo "corvalith setup: only Debian/Ubuntu (apt-get) and macOS (Homebrew) are set up automatically" >&2
      fi
      ;;
    *) echo "corvalith setup: unsupported system $(uname -s)" >&2; return 1 ;;
  esac
}

# corvalith_llvm_tool NAME: the path of an LLVM tool (clang++, clang-tidy):
# Homebrew's LLVM on macOS, whose clang++ has libFuzzer, else the one on
# the search path.
corvalith_llvm_tool() {
  if [ "$(uname -s)" = Darwin ] && command -v brew >/dev/null 2>&1 &&
     [ -x "$(brew --prefix llvm 2>/dev/null)/bin/$1" ]; then
    echo "$(brew --prefix llvm)/bin/$1"
  else
    echo "$1"
  fi
}

# corvalith_jobs: how many jobs to run at once: CORVALITH_JOBS, or one per
# processor.
corvalith_jobs() {
  if [ -n "${CORVALITH_JOBS:-}" ]; then
    echo "$CORVALITH_JOBS"
  elif command -v nproc >/dev/null 2>&1; then nproc; else sysctl -n hw.ncpu; fi
}

# corvalith_configure DIR ARGS...: configures DIR the first time; later runs
# reuse it and only set the given options again, so that an option added
# since (or changed by hand) takes the value asked for.
corvalith_configure() {
  local dir="$1"
  shift
  if [ ! -f "$dir/CMakeCache.txt" ]; then
    cmake -S "$corvalith_root" -B "$dir" "$@"
  else
    cmake -S "$corvalith_root" -B "$dir" "$@" >/dev/null
  fi
}

# corvalith_build_release DIR [CMAKE_ARGS...]: the build a user runs: the
# system's default compiler, Release, the program alone (no tests, no
# benchmarks). scripts/run builds it in build/; scripts/test builds the
# same in a directory of its own, with warnings as errors.
corvalith_build_release() {
  local dir="$1"
  shift
  corvalith_configure "$dir" -DCMAKE_BUILD_TYPE=Release "$@"
  cmake --build "$dir" --target corvalith -j "$(corvalith_jobs)"
}
