# lintian, at its most demanding level, finds nothing in the .deb. The one
# line it may print is its own warning that it runs as root.
#   deb_lintian.sh <package folder> [<why this build is not packaged>]
. "$(dirname "$0")/common.sh"
out=$1 not_packaged=${2:-}
[ -z "$not_packaged" ] || skip_all "$not_packaged"
need_programs lintian
deb=$(ls "$out"/kswitch_*.deb) || skip_all "no .deb in $out (packaging.deb-build makes it)"

lintian -I --pedantic "$deb" >"$work/lintian.out" 2>"$work/lintian.err"
status=$?
cat "$work/lintian.out" "$work/lintian.err"
check "lintian ended with status $status" test "$status" = 0
check "lintian found something in $deb" test ! -s "$work/lintian.out"
check "lintian said more than that it runs as root" \
  none -vx "running with root privileges is not recommended!" "$work/lintian.err"
finish
