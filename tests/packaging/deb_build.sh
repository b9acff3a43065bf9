# Makes the .deb from this build, as a packager would, into a folder of its
# own that the other .deb checks read.
#   deb_build.sh <cpack> <build folder> <package folder>
. "$(dirname "$0")/common.sh"
cpack=$1 build=$2 out=$3

rm -rf "$out" && mkdir -p "$out"
(cd "$build" && "$cpack" -G DEB -B "$out") >"$work/cpack.log" 2>&1
check "cpack failed: $(cat "$work/cpack.log")" test $? = 0
debs=("$out"/kswitch_*.deb)
check "cpack made ${#debs[@]} packages: ${debs[*]}" test "${#debs[@]}" = 1 -a -f "${debs[0]}"
finish
