#!/usr/bin/env bash
# Checks that the CTest entries of a test program split into its cases name every case it has: each
# test function once, or each of its rows, as the program itself lists them.
# check-test-cases.sh <test program> <case>...   (a case is Function or Function:row)
set -euo pipefail
program=$1
shift
expected=$(printf '%s\n' "$@" | sort)
# "Class Function Row" for each row, "Class Function" for a function without rows.
tags=$("$program" -datatags)
actual=$(
  "$program" -functions | sed -n 's/^\([A-Za-z0-9_]*\)()$/\1/p' | while read -r function; do
    if printf '%s\n' "$@" | grep -q "^$function:"; then
      printf '%s\n' "$tags" | awk -v f="$function" '$2 == f && NF > 2 { $1 = ""; $2 = ""; sub(/^  /, ""); print f ":" $0 }'
    else
      echo "$function"
    fi
  done | sort
)
if [ "$actual" != "$expected" ]; then
  echo "check-test-cases: the entries and the program's cases differ (< entries, > program):" >&2
  diff <(echo "$expected") <(echo "$actual") >&2 || true
  exit 1
fi
echo "check-test-cases: $(echo "$expected" | wc -l) cases, each with an entry of its own"
