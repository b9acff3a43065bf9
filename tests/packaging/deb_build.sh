# Makes the .deb from this build, as a packager would, into a folder of its
# own that the other .deb checks read.
#   deb_build.sh <cpack> <build folder> <package folder>
. "$(dirname "$0")/common.sh"
cpack=$1 build=$2 out=$3

rm -rf "$out" && mkdir -p "$out"
logged "$work/cpack.log" "$cpack" --config "$build/CPackConfig.cmake" -G DEB -B "$out"
debs=("$out"/kswitch_*.deb)
check "cpack made ${#debs[@]} packages: ${debs[*]}" test "${#debs[@]}" = 1 -a -f "${debs[0]}"
finish
