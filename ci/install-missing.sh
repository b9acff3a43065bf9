# Sourced by ci/package.sh: installs the Debian packages a fresh machine
# lacks, given by name; nothing at all when none are named.
install_missing() {
  [ $# -gt 0 ] || return 0
  echo "installing: $*"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q "$@"
}
