# The packaged builds are hardened as distributions build them. On Linux:
# a position-independent executable, full RELRO with immediate binding,
# stack canaries and the checked calls of _FORTIFY_SOURCE. On Windows: an
# image that may be loaded anywhere (with the relocations that takes), a
# 64-bit one also above 4 GiB, without executable data, with the same
# canaries. (A 32-bit image has no room above 4 GiB: its linker has no
# --high-entropy-va, and the build leaves it out by asking the linker.)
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
    flags="DYNAMIC_BASE NX_COMPAT"
    case $(awk '$1 == "Magic" { print $2 }' "$work/pe") in
      020b) flags="$flags HIGH_ENTROPY_VA" ;;  # PE32+, a 64-bit program
      010b) ;;
      *) bad "kswitch.exe is neither a PE32 nor a PE32+ image" ;;
    esac
    for flag in $flags; do
      check "kswitch.exe lacks $flag" grep -qw "$flag" "$work/pe"
    done
    check "kswitch.exe has no base relocations, without which it is loaded at one address only" \
      grep -q 'Base Relocation Directory \[\.reloc\]' "$work/pe"
    check "no stack canaries" grep -q '__stack_chk_fail' "$work/pe"
    ;;
  *) bad "$KSWITCH is neither an ELF nor a Windows program" ;;
esac
finish
