# Installs the .deb for real, runs the installed program and its manual
# page, and purges it again, leaving nothing behind. This changes the
# machine, so it is registered only with KSWITCH_CI_INSTALL_CHECKS=ON, and it
# will not touch a machine where something named kswitch is installed.
#   deb_install.sh <package folder>
. "$(dirname "$0")/common.sh"
out=$1
need_programs dpkg dpkg-query
[ "$(id -u)" = 0 ] || skip_all "installing a package needs root"
deb=$(ls "$out"/kswitch_*.deb) || skip_all "no .deb in $out (packaging.deb-build makes it)"
if dpkg-query -W -f='${Status}' kswitch 2>/dev/null | grep -q ' installed$' ||
  [ -e /usr/bin/kswitch ] || compgen -G '/usr/share/man/man1/kswitch.1*' >/dev/null; then
  skip_all "kswitch is already on this machine; not replacing it"
fi

trap 'dpkg --purge kswitch >/dev/null 2>&1; harness_cleanup' EXIT
logged "$work/dpkg.log" dpkg -i "$deb"
check "dpkg does not list kswitch as installed" \
  test "$(dpkg-query -W -f='${Status}' kswitch 2>/dev/null)" = "install ok installed"
check "/usr/bin/kswitch /help does not print the banner" \
  test "$(/usr/bin/kswitch /help | head -n 1)" = "$banner"
dir=$(board)
check "the installed kswitch reports differently" cmp <(cd "$dir" && /usr/bin/kswitch) <(cd "$dir" && tool)
if grep -qsE '^path-exclude.*/usr/share/man' /etc/dpkg/dpkg.cfg.d/*; then
  echo "dpkg is told to leave manual pages out here: not looking for kswitch(1)"
elif command -v man >/dev/null; then
  check "man -w kswitch: $(man -w kswitch 2>&1)" test "$(man -w kswitch)" = /usr/share/man/man1/kswitch.1.gz
fi
logged "$work/purge.log" dpkg --purge kswitch
check "dpkg --purge left files behind" \
  test ! -e /usr/bin/kswitch -a ! -e /usr/share/man/man1/kswitch.1.gz -a ! -e /usr/share/doc/kswitch
finish
