// The lock file's line and names: what is read, what is refused, what is
// written, and that the longest of each fits where it must.
#include "format/lock_line.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kswitch {
namespace {

// The known-good line that the tables below alter one value at a time. Its fields stand in the
// order the reader demands, and the line end is part of it. Its app-machine is the id worked out
// from the machine id in the 2.2.0 line below, so both samples speak of one machine, as
// TheMachineIdIsNeverCarried shows.
const std::string current =
    "kswitch-lock host=vm app-machine=623b8ed56542cc1594d881fd71f3a12b boot=fed79257-baba-4983-b819-4a7a99f276cb "
    "pidns=4026531836 pid=5265 started=229174 made=1799021761 token=67bf1ce537402faf locked=65024:11014705\n";
// As 2.2.0 writes it: the machine id itself, and no locked=.
const std::string of_2_2_0 =
    "kswitch-lock host=vm machine=0123456789abcdef0123456789abcdef boot=fed79257-baba-4983-b819-4a7a99f276cb "
    "pidns=4026531836 pid=5265 started=229174 made=1799021761 token=67bf1ce537402faf\n";

// line with its first `from` replaced by `to`.
std::string with(std::string line, const std::string& from, const std::string& to) {
  // Only the first match counts, so `from` has to be long enough to hit the right place. In the
  // current line "machine=" is found inside "app-machine=", and " pid=" carries its blank to name
  // the start of a key.
  const std::size_t at = line.find(from);
  // A mistyped `from` would hand the line back unchanged, and a row of the accepted table would
  // then pass without testing anything. This check fails the test instead. It is an EXPECT because
  // an ASSERT cannot be used in a function that returns a value.
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) line.replace(at, from.size(), to);
  return line;
}

// Starts from a fresh lock_line each time, so no row sees what an earlier one left. Only the
// verdict comes back; the fields are dropped.
bool reads(const std::string& text) {
  lock_line line;
  return read_lock_line(text, line);
}

TEST(LockLine, ReadsBothFormsFieldByField) {
  lock_line line;
  // ASSERT rather than EXPECT: after a refused line the fields below would say nothing.
  ASSERT_TRUE(read_lock_line(current, line));
  EXPECT_EQ(line.shape, lock_line::form::current);
  EXPECT_EQ(line.host, "vm");
  EXPECT_EQ(line.machine, "623b8ed56542cc1594d881fd71f3a12b");
  EXPECT_EQ(line.boot, "fed79257-baba-4983-b819-4a7a99f276cb");
  EXPECT_EQ(line.pidns, "4026531836");
  // pid and made are kept as the text of the line; process() and made_at() turn them into numbers.
  // started and pidns are compared as text here.
  EXPECT_EQ(line.process(), 5265);
  EXPECT_EQ(line.started, "229174");
  EXPECT_EQ(line.made_at(), 1799021761);
  EXPECT_EQ(line.token, "67bf1ce537402faf");
  EXPECT_EQ(line.locked, "65024:11014705");

  // The same object is read into again on purpose. A field that the second form lacks must be
  // reset, not left over from the first read.
  ASSERT_TRUE(read_lock_line(of_2_2_0, line));
  EXPECT_EQ(line.shape, lock_line::form::of_2_2_0);
  EXPECT_EQ(line.machine, "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(line.process(), 5265);
  EXPECT_EQ(line.token, "67bf1ce537402faf");
  // This form has no locked=, so the reader fills in the unknown value. If it left the field
  // alone, 65024:11014705 from the first read would still be here.
  EXPECT_EQ(line.locked, unknown_value);
}

// What a maker could not tell, and what any host may be called.
TEST(LockLine, ReadsTheValuesAtTheirEdges) {
  // The numbers are the last ones their types hold: 2147483647 is 2^31-1 for pid,
  // 9223372036854775807 is 2^63-1 for made, 18446744073709551615 is 2^64-1 for pidns, started and
  // each half of locked. The table of refused lines has the next number up for pid, made, pidns
  // and locked's device. Nested with() calls work from the inside out, each changing the result of
  // the one within.
  const struct {
    const char* what;
    std::string line;
  } accepted[] = {
      {"no machine, boot, namespace, start or lock",
       with(with(with(with(with(current, "app-machine=623b8ed56542cc1594d881fd71f3a12b", "app-machine=-"),
                           "boot=fed79257-baba-4983-b819-4a7a99f276cb", "boot=-"),
                      "pidns=4026531836", "pidns=-"),
                 "started=229174", "started=-"),
            "locked=65024:11014705", "locked=-")},
      {"2.2.0's line without a machine id", with(of_2_2_0, "machine=0123456789abcdef0123456789abcdef", "machine=-")},
      {"a host of 255 bytes", with(current, "host=vm", "host=" + std::string(255, 'h'))},
      {"a host of control and other bytes, shown escaped when named",
       with(current, "host=vm", "host=\x1b]0;\x07\xff\r")},
      {"a host named -", with(current, "host=vm", "host=-")},
      {"the largest process id", with(current, "pid=5265", "pid=2147483647")},
      {"the latest time", with(current, "made=1799021761", "made=9223372036854775807")},
      {"made at 0", with(current, "made=1799021761", "made=0")},
      {"the largest namespace, start and file",
       with(with(with(current, "pidns=4026531836", "pidns=18446744073709551615"), "started=229174",
                 "started=18446744073709551615"),
            "locked=65024:11014705", "locked=18446744073709551615:0")},
  };
  for (const auto& c : accepted) EXPECT_TRUE(reads(c.line)) << c.what;
}

// Anything but exactly one line of either form is no lock file of this
// tool's, and must be waited for and named rather than taken over.
TEST(LockLine, RefusesWhatIsNotExactlyOneLine) {
  // The current line without its line end, for the rows that put an ending of their own in its
  // place.
  const std::string no_end = current.substr(0, current.size() - 1);
  // Most rows make one change to a line that reads, so a row that is wrongly accepted points at
  // the one rule that was lost. The host with a NUL is built with its length of 8, since from a
  // bare literal the string would stop at "host=v", a valid host.
  const struct {
    const char* what;
    std::string line;
  } refused[] = {
      {"an empty file", ""},
      {"a line end alone", "\n"},
      {"no line end", no_end},
      {"CR LF", no_end + "\r\n"},
      {"a NUL in the host", with(current, "host=vm", std::string("host=v\0m", 8))},
      {"a NUL after the line", current + std::string(1, '\0')},
      {"two lines", current + current},
      {"2.1.0's line", "vm 5265 67bf1ce537402faf fed79257-baba-4983-b819-4a7a99f276cb\n"},
      {"another start", with(current, "kswitch-lock ", "kswitch-lock2 ")},
      {"the start in capitals", with(current, "kswitch-lock", "KSWITCH-LOCK")},
      {"the start alone", "kswitch-lock\n"},
      {"two blanks", with(current, " pid=", "  pid=")},
      {"a tab for a blank", with(current, " pid=", "\tpid=")},
      {"a blank at the end", no_end + " \n"},
      {"a blank at the start", " " + current},
      {"a key missing", with(current, " pidns=4026531836", "")},
      {"the first key missing", with(current, "host=vm ", "")},
      {"the last key missing", with(current, " locked=65024:11014705", "")},
      {"2.2.0's line with locked=", with(of_2_2_0, "\n", " locked=65024:11014705\n")},
      {"machine= in the current line", with(current, "app-machine=", "machine=")},
      {"app-machine= in 2.2.0's line", with(of_2_2_0, "machine=", "app-machine=")},
      {"a key repeated", with(current, "pid=5265", "pid=5265 pid=5265")},
      {"a key repeated in place of another", with(current, "started=229174", "pid=5265")},
      {"two keys reordered", with(current, "pidns=4026531836 pid=5265", "pid=5265 pidns=4026531836")},
      {"a key more", with(current, "\n", " user=root\n")},
      {"a key in capitals", with(current, "host=", "Host=")},
      {"an empty value", with(current, "host=vm", "host=")},
      {"no =", with(current, "host=vm", "host vm")},
      {"a host of 256 bytes", with(current, "host=vm", "host=" + std::string(256, 'h'))},
      {"a machine id in capitals",
       with(current, "623b8ed56542cc1594d881fd71f3a12b", "62B27D403DAC03133BB0FA4E221BD376")},
      {"a machine id of 31 digits",
       with(current, "623b8ed56542cc1594d881fd71f3a12b", "623b8ed56542cc1594d881fd71f3a12")},
      {"a machine id of 33 digits",
       with(current, "623b8ed56542cc1594d881fd71f3a12b", "62c87e2d3853d55a434db159022e19f0c")},
      {"a boot id without its dashes",
       with(current, "fed79257-baba-4983-b819-4a7a99f276cb", "fed79257baba4983b8194a7a99f276cb")},
      {"a boot id with a dash moved", with(current, "fed79257-baba", "fed7925-7baba")},
      {"a leading zero in pid", with(current, "pid=5265", "pid=05265")},
      {"a leading zero in made", with(current, "made=1799021761", "made=01799021761")},
      {"a leading zero in pidns", with(current, "pidns=4026531836", "pidns=04026531836")},
      {"a leading zero in started", with(current, "started=229174", "started=0229174")},
      {"a leading zero in locked's device", with(current, "locked=65024", "locked=065024")},
      {"a leading zero in locked's inode", with(current, ":11014705", ":011014705")},
      {"pid 0", with(current, "pid=5265", "pid=0")},
      {"a pid past an int", with(current, "pid=5265", "pid=2147483648")},
      {"a pid of eleven digits", with(current, "pid=5265", "pid=10000005265")},
      {"a pid with a sign", with(current, "pid=5265", "pid=+5265")},
      {"a negative pid", with(current, "pid=5265", "pid=-5265")},
      {"an unknown pid", with(current, "pid=5265", "pid=-")},
      {"made past 64-bit time", with(current, "made=1799021761", "made=9223372036854775808")},
      {"an unknown time", with(current, "made=1799021761", "made=-")},
      {"a namespace past 64 bits", with(current, "pidns=4026531836", "pidns=18446744073709551616")},
      {"a namespace of 21 digits", with(current, "pidns=4026531836", "pidns=100000000000000000000")},
      {"a start past 64 bits", with(current, "started=229174", "started=99999999999999999999")},
      {"a token of 15 digits", with(current, "token=67bf1ce537402faf", "token=67bf1ce537402fa")},
      {"a token of 17 digits", with(current, "token=67bf1ce537402faf", "token=67bf1ce537402faf0")},
      {"a token in capitals", with(current, "token=67bf1ce537402faf", "token=67BF1CE537402FAF")},
      {"an unknown token", with(current, "token=67bf1ce537402faf", "token=-")},
      {"locked without its inode", with(current, "locked=65024:11014705", "locked=65024")},
      {"locked with an empty inode", with(current, "locked=65024:11014705", "locked=65024:")},
      {"locked with an empty device", with(current, "locked=65024:11014705", "locked=:11014705")},
      {"locked of three numbers", with(current, "locked=65024:11014705", "locked=1:2:3")},
      {"locked past 64 bits", with(current, "locked=65024", "locked=18446744073709551616")},
  };
  // Some of the numbers also catch a reader that wraps instead of refusing. The pid 10000005265
  // taken modulo 2^32 is 1410070673, a believable process id, and the namespace
  // 18446744073709551616 taken modulo 2^64 is 0.
  for (const auto& c : refused) EXPECT_FALSE(reads(c.line)) << c.what;
}

// Reading and writing must be exact inverses in both forms: the shape found by the reader decides
// which keys the writer puts out, so neither form turns into the other on the way.
TEST(LockLine, WritesWhatItReads) {
  for (const std::string& text : {current, of_2_2_0}) {
    lock_line line;
    ASSERT_TRUE(read_lock_line(text, line));
    char out[lock_line_limit + 1];
    // The result is the number of bytes written, line end included, and the string below is built
    // from that count.
    const std::size_t n = write_lock_line(line, out, sizeof out);
    EXPECT_EQ(std::string(out, n), text);
  }
}

// The writer holds every value to its key's rule, so that no run writes a
// line another refuses; and stops where the room ends.
TEST(LockLine, WritesNoLineItWouldRefuse) {
  // The base for every row: a line that can be written, so that a result of 0 in the loop comes
  // from the one field changed there.
  lock_line good;
  ASSERT_TRUE(read_lock_line(current, good));
  const struct {
    const char* what;
    // A pointer to member lets one loop set whichever field the row names. It fits only the fields
    // held as std::string_view.
    std::string_view lock_line::*field;
    std::string_view value;
  } refused[] = {
      {"a host with a blank", &lock_line::host, "two words"},
      {"an empty host", &lock_line::host, ""},
      {"a host with a line end", &lock_line::host, "vm\nkswitch-lock"},
      {"pid 0", &lock_line::pid, "0"},
      {"a short token", &lock_line::token, "67bf"},
      {"a machine id in capitals", &lock_line::machine, "62B27D403DAC03133BB0FA4E221BD376"},
      {"an unknown pid", &lock_line::pid, "-"},
  };
  char out[lock_line_limit + 1];
  for (const auto& c : refused) {
    // A copy for each row, or the bad value of one row would stay in the line and make the next
    // ones fail for the wrong reason.
    lock_line line = good;
    line.*c.field = c.value;
    // 0 means nothing usable was written. Without the check on values, the host "vm\nkswitch-lock"
    // would spread over two lines and "two words" would leave a word with no = in it, both of
    // which the reader refuses.
    EXPECT_EQ(write_lock_line(line, out, sizeof out), 0u) << c.what;
  }
  // Too little room gives 0, not a cut line. The next check shows that the line's own length is
  // enough, with no byte more asked for a closing NUL.
  EXPECT_EQ(write_lock_line(good, out, current.size() - 1), 0u) << "one byte short of the room";
  EXPECT_EQ(write_lock_line(good, out, current.size()), current.size());
}

// The limit worked out from the keys is the longest line there can be:
// every value at its longest makes a line exactly that long, and it reads.
TEST(LockLine, TheLongestLineIsTheLimit) {
  // Kept in a variable of its own because longest.host is only a view: the string must live until
  // the last write below.
  const std::string host(lock_host_limit, 'h');
  // The shape is not set, so this relies on a new lock_line having the current form. In the other
  // form locked would not be written, and the comparison after reading back would fail.
  lock_line longest;
  longest.host = host;
  longest.machine = "623b8ed56542cc1594d881fd71f3a12b";
  longest.boot = "fed79257-baba-4983-b819-4a7a99f276cb";
  longest.pidns = "18446744073709551615";
  longest.pid = "2147483647";
  longest.started = "18446744073709551615";
  longest.made = "9223372036854775807";
  longest.token = "67bf1ce537402faf";
  // Two numbers of 20 digits and a colon, 41 bytes in all.
  longest.locked = "18446744073709551615:18446744073709551615";
  char out[lock_line_limit + 1];
  const std::size_t n = write_lock_line(longest, out, sizeof out);
  // Equality holds the limit from both sides: a smaller one would refuse a valid line, a larger
  // one would mean that some key's longest value is counted too high.
  EXPECT_EQ(n, lock_line_limit);
  lock_line back;
  EXPECT_TRUE(read_lock_line(std::string_view(out, n), back));
  EXPECT_EQ(back.locked, longest.locked);
  // 2.2.0's form is shorter: the same room holds it.
  longest.shape = lock_line::form::of_2_2_0;
  // Both kinds of id have 32 digits, so this does not alter the length. The form itself saves 53
  // bytes: 4 for "app-" and 49 for " locked=" with its value, which stays set in the object but
  // has no key here.
  longest.machine = "0123456789abcdef0123456789abcdef";
  EXPECT_GT(write_lock_line(longest, out, sizeof out), 0u);
}

// The id the line carries is HMAC-SHA-256 keyed by the machine id's bytes
// over the tool's own, marked as a random UUID (values worked out apart,
// with Python's hmac); the machine id itself appears nowhere in it.
TEST(LockLine, TheMachineIdIsNeverCarried) {
  // One byte more than the id, for the NUL that the comparisons below depend on.
  char out[machine_id_length + 1];
  ASSERT_TRUE(app_machine_id("0123456789abcdef0123456789abcdef", out));
  // The UUID marks can be seen in both results: the 13th digit is 4, and the 17th, here b and
  // below 8, is one of 8, 9, a and b.
  EXPECT_STREQ(out, "623b8ed56542cc1594d881fd71f3a12b");
  ASSERT_TRUE(app_machine_id("ffffffffffffffffffffffffffffffff", out));
  EXPECT_STREQ(out, "18896b71091c4bd18e2753a45b52fba0");
  // The unknown value, nothing at all, 31 digits, capitals and 33 digits: an id is worked out only
  // from exactly 32 lowercase hex digits.
  for (const char* not_one : {"-", "", "0123456789abcdef0123456789abcde", "0123456789ABCDEF0123456789ABCDEF",
                              "0123456789abcdef0123456789abcdef0"}) {
    EXPECT_FALSE(app_machine_id(not_one, out)) << not_one;
    // On refusal the output is emptied. In the first round it still holds the id made just above,
    // which a caller that missed the false could otherwise take for this machine's.
    EXPECT_STREQ(out, "");
  }
}

TEST(LockLine, NamesFitAndReadBack) {
  lock_name lock, own, breaks, deeper;
  lock_file_name("kirwel.dat", lock);
  EXPECT_STREQ(lock, ".kirwel.dat.dotlock");
  // A board's name of 255 bytes is cut where 2.2.0 cut it.
  const std::string long_board(255, 'b');
  lock_file_name(long_board, lock);
  // The dot and ".dotlock" add 9 bytes to the part of the board's name that is kept, and together
  // they come to longest_lock_name. The names below are built on this longest one, so they test
  // the room at its tightest.
  EXPECT_EQ(std::string(lock), "." + long_board.substr(0, kept_board_name) + ".dotlock");
  EXPECT_EQ(std::string_view(lock).size(), longest_lock_name);

  // The longest own file's name and the deepest break file's still fit,
  // whole, and read back as what they are.
  own_file_name(lock, 0xfedcba9876543210u, 2147483647, "0123456789abcdef", own);
  // The suffix is at its longest here: three dashes, 16 hex digits, a pid of 10 digits and a token
  // of 16, which makes 45 bytes.
  EXPECT_EQ(std::string(own), std::string(lock) + "-fedcba9876543210-2147483647-0123456789abcdef");
  std::uint64_t context = 0;
  long pid = 0;
  // The lock's name is passed in too, since the own file's name is only recognized as belonging to
  // that lock. The context and the pid come back; the token does not.
  ASSERT_TRUE(read_own_file_name(own, lock, context, pid));
  EXPECT_EQ(context, 0xfedcba9876543210u);
  EXPECT_EQ(pid, 2147483647);
  break_file_name(lock, "1111111111111111", breaks);
  // A deeper break file is named from the break file above it, so each level adds a dot and 16
  // digits. Two levels add 34 bytes, less than the 45 of an own file's name.
  break_file_name(breaks, "2222222222222222", deeper);
  EXPECT_EQ(std::string(deeper), std::string(lock) + ".1111111111111111.2222222222222222");
  std::string_view token;
  EXPECT_TRUE(is_break_file_name(breaks, lock, 1, token));
  EXPECT_EQ(token, "1111111111111111");
  EXPECT_TRUE(is_break_file_name(deeper, lock, 2, token));
  // At level 2 the token is still the first one after the lock's name, not the last.
  EXPECT_EQ(token, "1111111111111111");
  // The level must match exactly: a name with two tokens is no level 1 file, and one with a single
  // token is no level 2 file.
  EXPECT_FALSE(is_break_file_name(deeper, lock, 1, token));
  EXPECT_FALSE(is_break_file_name(breaks, lock, 2, token));
  lock_name deepest;
  break_file_name(deeper, "3333333333333333", deepest);
  EXPECT_FALSE(is_break_file_name(deepest, lock, 3, token)) << "a break file of no level this tool makes";
}

TEST(LockLine, RefusesNamesOfNoRun) {
  const std::string lock = ".kirwel.dat.dotlock";
  // One part is wrong in each: pid 0, a leading zero, a pid past 2147483647, a context in capitals
  // or of 15 digits, a token of 15 digits, no token, an empty pid, and the lock of another board.
  const char* not_own[] = {
      ".kirwel.dat.dotlock-fedcba9876543210-0-0123456789abcdef",
      ".kirwel.dat.dotlock-fedcba9876543210-05265-0123456789abcdef",
      ".kirwel.dat.dotlock-fedcba9876543210-2147483648-0123456789abcdef",
      ".kirwel.dat.dotlock-FEDCBA9876543210-5265-0123456789abcdef",
      ".kirwel.dat.dotlock-fedcba987654321-5265-0123456789abcdef",
      ".kirwel.dat.dotlock-fedcba9876543210-5265-0123456789abcde",
      ".kirwel.dat.dotlock-fedcba9876543210-5265",
      ".kirwel.dat.dotlock-fedcba9876543210--0123456789abcdef",
      ".other.dat.dotlock-fedcba9876543210-5265-0123456789abcdef",
  };
  std::uint64_t context = 0;
  long pid = 0;
  for (const char* name : not_own) EXPECT_FALSE(read_own_file_name(name, lock, context, pid)) << name;
  // The token must be exactly 16 lowercase hex digits after a dot. The last name has a good token
  // after a dash, the mark of an own file's name, and a copy ending in .backup is not taken for a
  // break file either.
  const char* not_break[] = {".kirwel.dat.dotlock.0123456789ABCDEF", ".kirwel.dat.dotlock.0123456789abcde",
                             ".kirwel.dat.dotlock.0123456789abcdef0", ".kirwel.dat.dotlock.backup",
                             ".kirwel.dat.dotlock-0123456789abcdef"};
  std::string_view token;
  for (const char* name : not_break) EXPECT_FALSE(is_break_file_name(name, lock, 1, token)) << name;
}

}  // namespace
}  // namespace kswitch
