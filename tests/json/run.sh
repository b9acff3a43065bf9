#!/usr/bin/env bash
# Starts check_document.py with Debian's python3 and its jsonschema (packages
# python3, python3-jsonschema), or any python3 that has a jsonschema knowing
# draft 2020-12. Skipped (77) where there is none.
here=$(dirname "$0")
for python in /usr/bin/python3 python3; do
  if command -v "$python" >/dev/null && "$python" -c 'import jsonschema; jsonschema.Draft202012Validator' 2>/dev/null; then
    exec "$python" "$here/check_document.py" "$@"
  fi
done
echo "SKIP: no python3 with a jsonschema that knows draft 2020-12 (packages python3, python3-jsonschema)"
exit 77
