#!/usr/bin/env bash
# The sanitized build's suite proves nothing about the sanitizers unless the
# tool really carries them: its symbols name both runtimes' report calls.
. "$(dirname "$0")/harness.sh"
symbols=$(nm "$KSWITCH") || { bad "nm cannot read $KSWITCH"; finish; }
check "the tool is built with AddressSanitizer" grep -q __asan_report <<<"$symbols"
check "the tool is built with UndefinedBehaviorSanitizer" grep -q __ubsan_handle <<<"$symbols"
finish
