#include "config_file.hpp"
#include "file_io.hpp"

namespace kswitch {

bool load_config(config_image& image, const std::string& path) {
  const int fd = file_io::open_regular_for_reading(path.c_str());
  if (fd < 0) return false;
  // Block by block in file order; once the file ends, every later block
  // gets nothing and keeps its zero bytes.
  bool ok = file_io::read_up_to(fd, &image.header, sizeof image.header) >= 0;
  for (auto& library : image.libraries) ok = ok && file_io::read_up_to(fd, &library, sizeof library) >= 0;
  ok = ok && file_io::read_up_to(fd, &image.menus, sizeof image.menus) >= 0;
  ok = ok && file_io::read_up_to(fd, &image.extra_download_paths, sizeof image.extra_download_paths) >= 0;
  ::close(fd);
  // A read error would leave a half-filled image, which an exchange would
  // then write back over the board's file: refuse it instead.
  return ok;
}

}  // namespace kswitch
