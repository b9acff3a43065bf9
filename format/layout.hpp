// The byte layout of kirwel.dat, written as structs whose members are all
// byte arrays: no padding, alignment 1, so each struct *is* its record and the
// static_asserts below pin every offset the board's file format fixes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>

namespace kswitch {

// Counts and sizes of the file's blocks, named once.
inline constexpr std::size_t header_size = 8004;
inline constexpr std::size_t library_count = 64;
inline constexpr std::size_t library_size = 1104;
inline constexpr std::size_t category_count = 20;
inline constexpr std::size_t category_size = 50;
inline constexpr std::size_t menu_count = 6;
inline constexpr std::size_t menu_size = 1140;
inline constexpr std::size_t menu_entries = 30;
inline constexpr std::size_t extra_path_count = 30;
inline constexpr std::size_t extra_path_width = 30;
inline constexpr std::size_t hardware_lines = 65;
inline constexpr std::size_t logon_door_count = 8;
inline constexpr std::size_t timed_door_count = 4;
inline constexpr std::size_t door_width = 40;
inline constexpr std::size_t message_base_count = 64;
inline constexpr std::size_t config_file_size = 86400;
inline constexpr std::string_view config_file_name = "kirwel.dat";

// Menu numbers index the six menu records, 0 to 5.
constexpr bool is_menu_number(int m) { return m >= 0 && m < int(menu_count); }

// A 16-bit little-endian word as stored in the file; decodes the same on any
// host, byte by byte, never by reading memory as a number. The sign is part
// of the type: a field is declared once with the kind of number it holds, and
// no reader chooses again.
template <class T>
struct le16 {
  static_assert(std::is_same_v<T, std::int16_t> || std::is_same_v<T, std::uint16_t>);
  unsigned char b[2];

  T value() const { return T(std::uint16_t(b[0] | b[1] << 8)); }  // two's complement since C++20
  void set(T v) {
    const auto bits = std::uint16_t(v);
    b[0] = static_cast<unsigned char>(bits & 0xFFu);
    b[1] = static_cast<unsigned char>(bits >> 8);
  }
};
using le_i16 = le16<std::int16_t>;
using le_u16 = le16<std::uint16_t>;

// A text stored in a field of width bytes: NUL-ended when shorter than the
// field, not when it fills it. Readers never look past the field, and a
// write leaves the bytes behind the NUL as they were.
constexpr std::string_view stored_text(const char* c, std::size_t width) {
  const std::string_view all{c, width};
  return all.substr(0, all.find('\0'));  // npos: the text fills the field
}
// Stores s cut to the field's width, with a NUL after it when it is shorter.
constexpr void store_text(char* c, std::size_t width, std::string_view s) {
  const std::size_t n = s.size() < width ? s.size() : width;
  for (std::size_t i = 0; i < n; ++i) c[i] = s[i];
  if (n < width) c[n] = '\0';
}

// A fixed-width text field.
template <std::size_t N>
struct text {
  char c[N];

  static constexpr std::size_t width = N;

  std::string_view view() const { return stored_text(c, N); }
  void set(std::string_view s) { store_text(c, N, s); }
};

template <std::size_t N>
struct reserved {
  unsigned char b[N];
};

// One line of the hardware setup and one message base are not records of
// their own: the header stores each of their fields as a column of its own.
struct config_header {
  text<32> sysop;
  le_i16 nchans;
  le_i16 visitors_allowed;
  text<40> modem_init[hardware_lines];
  le_i16 fixed[hardware_lines];
  le_i16 irq[hardware_lines];
  le_u16 addr[hardware_lines];  // the one unsigned word of the file
  le_i16 baud[hardware_lines];
  le_i16 flow[hardware_lines];
  text<4> parms[hardware_lines];
  le_i16 makenewaccts;
  le_i16 newacctpriv;
  reserved<24> reserved_3550;
  text<112> email_files;
  text<30> message_base_text1[message_base_count];
  text<20> message_base_text2[message_base_count];
  le_i16 message_base_number[message_base_count];
  reserved<324> reserved_7014;
  text<50> work_file_path;
  text<door_width> logon_doors[logon_door_count];
  reserved<40> reserved_7708;
  text<door_width> timed_doors[timed_door_count];
  reserved<96> reserved_7908;
};

struct category_entry {
  text<20> category_name;
  text<30> download_path;
};

struct library_record {
  text<30> lib_name;
  text<30> upload_path;
  text<12> download_password;
  text<32> librarian;
  category_entry categories[category_count];
};

// A menu moves only as a whole; its entries are stored column by column.
struct menu_record {
  text<6> select[menu_entries];
  text<30> action[menu_entries];
  le_i16 cost[menu_entries];
};

// The whole file in memory, byte for byte in file order.
struct config_image {
  config_header header;
  library_record libraries[library_count];
  menu_record menus[menu_count];
  text<extra_path_width> extra_download_paths[extra_path_count];
};

static_assert(alignof(le_i16) == 1 && sizeof(le_i16) == 2);
static_assert(alignof(le_u16) == 1 && sizeof(le_u16) == 2);
static_assert(alignof(text<7>) == 1 && sizeof(text<7>) == 7);

static_assert(sizeof(config_header) == header_size);
static_assert(offsetof(config_header, sysop) == 0);
static_assert(offsetof(config_header, nchans) == 32);
static_assert(offsetof(config_header, visitors_allowed) == 34);
static_assert(offsetof(config_header, modem_init) == 36);
static_assert(offsetof(config_header, fixed) == 2636);
static_assert(offsetof(config_header, irq) == 2766);
static_assert(offsetof(config_header, addr) == 2896);
static_assert(offsetof(config_header, baud) == 3026);
static_assert(offsetof(config_header, flow) == 3156);
static_assert(offsetof(config_header, parms) == 3286);
static_assert(offsetof(config_header, makenewaccts) == 3546);
static_assert(offsetof(config_header, newacctpriv) == 3548);
static_assert(offsetof(config_header, reserved_3550) == 3550);
static_assert(offsetof(config_header, email_files) == 3574);
static_assert(offsetof(config_header, message_base_text1) == 3686);
static_assert(offsetof(config_header, message_base_text2) == 5606);
static_assert(offsetof(config_header, message_base_number) == 6886);
static_assert(offsetof(config_header, reserved_7014) == 7014);
static_assert(offsetof(config_header, work_file_path) == 7338);
static_assert(offsetof(config_header, logon_doors) == 7388);
static_assert(offsetof(config_header, reserved_7708) == 7708);
static_assert(offsetof(config_header, timed_doors) == 7748);
static_assert(offsetof(config_header, reserved_7908) == 7908);

static_assert(sizeof(category_entry) == category_size);
static_assert(offsetof(category_entry, download_path) == 20);

static_assert(sizeof(library_record) == library_size);
static_assert(offsetof(library_record, upload_path) == 30);
static_assert(offsetof(library_record, download_password) == 60);
static_assert(offsetof(library_record, librarian) == 72);
static_assert(offsetof(library_record, categories) == 104);

static_assert(sizeof(menu_record) == menu_size);
static_assert(offsetof(menu_record, action) == 180);
static_assert(offsetof(menu_record, cost) == 1080);

static_assert(sizeof(config_image) == config_file_size);
static_assert(offsetof(config_image, libraries) == 8004);
static_assert(offsetof(config_image, menus) == 78660);
static_assert(offsetof(config_image, extra_download_paths) == 85500);
static_assert(std::is_trivially_copyable_v<config_image>);
static_assert(alignof(config_image) == 1);

}  // namespace kswitch
