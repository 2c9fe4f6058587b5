#!/usr/bin/env bash
# Every C++ file of the tree as clang-format (and the .clang-format at the root) writes it.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files '*.cpp' '*.h' 2>/dev/null || find src tests bench server tools -name '*.cpp' -o -name '*.h')
clang-format --dry-run -Werror "${files[@]}"
