#!/usr/bin/env bash
# Builds every fuzz target of fuzz/ (libFuzzer with clang, AddressSanitizer and UBSan) and runs each for
# a bounded time, starting from its seed corpus in fuzz/corpus/<target>/ (target = fuzz/<target>.cpp). A crash, a sanitizer report
# or an input that runs longer than 5 s fails the script.
#   scripts/fuzz.sh [seconds per target]     (default 60; also FUZZ_SECONDS)
#   FUZZ_BUILD_DIR=<dir>                     build directory (default build-fuzz)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-${FUZZ_SECONDS:-60}}
dir=${FUZZ_BUILD_DIR:-build-fuzz}

# libFuzzer's runtime comes with clang's runtime package, which a plain clang install may leave out.
resource=$(clang++ -print-resource-dir)
if ! ls "$resource"/lib/linux/libclang_rt.fuzzer*.a >/dev/null 2>&1; then
  major=$(clang++ -dumpversion | cut -d. -f1)
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  echo "Installing libclang-rt-$major-dev"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "libclang-rt-$major-dev"
fi

cmake -S fuzz -B "$dir" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$dir" -j"$(nproc)"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
failed=()
for source in fuzz/*_fuzz.cpp; do
  name=$(basename "$source" .cpp)
  exe="$dir/$name"
  seeds="fuzz/corpus/$name"
  mkdir -p "$seeds"
  if [ ! -x "$exe" ]; then
    echo "fuzz: $name was not built (missing from fuzz/CMakeLists.txt?)"
    failed+=("$name")
    continue
  fi
  work="$dir/work/$name"
  mkdir -p "$work" "$dir/artifacts"
  echo "== fuzz $name for ${seconds}s"
  if "$exe" "$work" "$seeds" -max_total_time="$seconds" -timeout=5 -rss_limit_mb=2048 \
       -artifact_prefix="$dir/artifacts/$name-" -print_final_stats=1 >"$dir/$name.log" 2>&1; then
    grep -E '^stat::number_of_executed_units|^Done' "$dir/$name.log" || true
    echo "fuzz $name: no findings"
  else
    tail -n 60 "$dir/$name.log"
    echo "fuzz $name: FINDING (input saved under $dir/artifacts/)"
    failed+=("$name")
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: findings in ${failed[*]}"
  exit 1
fi
