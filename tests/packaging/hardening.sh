# The packaged builds are hardened as distributions build them. On Linux:
# a position-independent executable, full RELRO with immediate binding,
# stack canaries and the checked calls of _FORTIFY_SOURCE. On Windows: an
# image that may be loaded anywhere, also above 4 GiB, without executable
# data, with the same canaries.
#   hardening.sh <readelf or objdump> [<why this build is not packaged>]
. "$(dirname "$0")/common.sh"
tool=$1 not_packaged=${2:-}
[ -z "$not_packaged" ] || skip_all "$not_packaged"

case $(head -c 4 "$KSWITCH" | od -An -c | tr -d ' ') in
  177ELF)
    "$tool" -hldW --dyn-syms "$KSWITCH" >"$work/elf"
    check "not a position-independent executable" grep -qE 'Flags:.* PIE' "$work/elf"
    check "no RELRO segment" grep -q 'GNU_RELRO' "$work/elf"
    check "no immediate binding (-z now)" grep -qE '\(FLAGS\).*BIND_NOW|Flags:.* NOW' "$work/elf"
    check "no stack canaries" grep -q '__stack_chk_fail' "$work/elf"
    check "no checked calls of _FORTIFY_SOURCE" grep -qE ' __[a-z]+_chk(@|$)' "$work/elf"
    ;;
  MZ*)
    "$tool" -p -t "$KSWITCH" >"$work/pe"
    for flag in DYNAMIC_BASE NX_COMPAT HIGH_ENTROPY_VA; do
      check "kswitch.exe lacks $flag" grep -qw "$flag" "$work/pe"
    done
    check "no stack canaries" grep -q '__stack_chk_fail' "$work/pe"
    ;;
  *) bad "$KSWITCH is neither an ELF nor a Windows program" ;;
esac
finish
