# A report-only run opens kirwel.dat (or KIRWEL.DAT) read-only and creates,
# writes, renames or changes nothing. The same watch on an exchange must see
# its save, or it could pass by seeing nothing.
. "$(dirname "$0")/harness.sh"
work=$(scratch) || exit 1
need_strace_of_tool
calls=%file,write,ftruncate,fchmod,fchown

# Succeeds when the trace shows nothing that opens a file for writing,
# creates, renames, removes or changes one, or writes anywhere but standard
# output; prints the lines that say otherwise.
touches_nothing() {
  ! grep -E 'O_(WRONLY|RDWR|CREAT|TRUNC)' "$1" &&
    ! grep -E '^(creat|rename|renameat2?|link|linkat|symlink|symlinkat|unlink|unlinkat|mkdir|mkdirat|rmdir|truncate|ftruncate|chmod|fchmod|fchmodat|chown|fchown|fchownat|lchown|utimes|utimensat|futimesat)\(' "$1" &&
    ! grep -E '^write\(([02-9]|[0-9]{2,}),' "$1" &&
    ! grep -iF '.kirwel.dat.' "$1"
}

for name in kirwel.dat KIRWEL.DAT; do
  dir=$(board "$sample" "$name")
  before=$(snapshot "$dir")
  (cd "$dir" && strace -o "$work/$name.trace" -e trace=$calls "$KSWITCH" >/dev/null)
  after=$(snapshot "$dir")
  check "a report-only run with $name writes (lines above)" touches_nothing "$work/$name.trace"
  check "the trace shows no read-only open of $name" grep -qE "^open(at)?\(.*\"$name\", O_RDONLY" "$work/$name.trace"
  check "the directory changed: $before / $after" test "$before" = "$after"
done

dir=$(board)
(cd "$dir" && strace -o "$work/save.trace" -e trace=$calls "$KSWITCH" /fm=1 /tm=4 >/dev/null)
touches_nothing "$work/save.trace" >/dev/null
check "the watch does not see an exchange's save" test $? != 0
finish
