// The bundled sample board must be exactly what its builder makes, so the
// file in the repository never drifts from the code that describes it.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "launcher.hpp"
#include "support.hpp"

namespace kswitch {
namespace {

TEST(Sample, BundledFileIsWhatTheBuilderMakes) {
  testing::scratch_dir dir;
  const std::string made = (dir / "kirwel.dat").string();
  std::string command;
  for (const char* word : testing::launcher) command += std::string("'") + word + "' ";
  command += std::string("'") + KSWITCH_MAKE_SAMPLE + "' '" + made + "'";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
  EXPECT_EQ(testing::read_bytes(made), testing::read_bytes(KSWITCH_SAMPLE));
}

}  // namespace
}  // namespace kswitch
