// Memory that a report, a JSON document or the tool's messages are
// formatted into, straight where they are kept: the tool's static output
// buffer, or a caller's memory. What does not fit is not written but
// counted, as snprintf counts it, so that a caller learns how much room the
// whole text needs; what was kept is always a beginning of the whole.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

namespace kswitch {

class out_buffer {
 public:
  out_buffer(char* memory, std::size_t capacity) : begin_(memory), at_(memory), end_(memory + capacity) {}
  out_buffer(const out_buffer&) = delete;
  out_buffer& operator=(const out_buffer&) = delete;

  // Whether n more bytes fit. Once one did not, none does: append() keeps
  // what fits of it, to the end.
  bool has_room(std::size_t n) const { return std::size_t(end_ - at_) >= n; }
  // Where the next bytes go, when has_room() says they fit; wrote_to()
  // then says where the bytes written end.
  char* at() const { return at_; }
  void wrote_to(char* end) { at_ = end; }
  // How many bytes are left at at().
  std::size_t room() const { return std::size_t(end_ - at_); }

  // Keeps what fits of the bytes and counts the rest.
  void append(const char* bytes, std::size_t size) {
    const std::size_t room = std::size_t(end_ - at_);
    const std::size_t kept = size < room ? size : room;
    if (kept != 0 && at_ != nullptr) std::memcpy(at_, bytes, kept);
    at_ += kept;
    lost_ += size - kept;
  }
  void append(std::string_view text) { append(text.data(), text.size()); }

  // Everything appended: what was kept and what did not fit.
  std::size_t length() const { return std::size_t(at_ - begin_) + lost_; }
  std::string_view kept() const { return {begin_, std::size_t(at_ - begin_)}; }
  bool all_kept() const { return lost_ == 0; }
  // Empty again, once what it kept has gone elsewhere.
  void clear() {
    at_ = begin_;
    lost_ = 0;
  }

 private:
  char* begin_;
  char* at_;
  char* end_;
  std::size_t lost_ = 0;
};

}  // namespace kswitch
