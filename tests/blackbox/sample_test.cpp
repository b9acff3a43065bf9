// The bundled sample board must be exactly what its builder makes, so the
// file in the repository never drifts from the code that describes it.
#include <gtest/gtest.h>

#include <string>

#include "tool.hpp"

namespace kswitch {
namespace {

TEST(Sample, BundledFileIsWhatTheBuilderMakes) {
  testing::scratch_dir dir;
  const std::string made = (dir / "kirwel.dat").string();
  const testing::run_result r = testing::run_program(KSWITCH_MAKE_SAMPLE, dir.path(), {made});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(testing::read_bytes(made), testing::read_bytes(KSWITCH_SAMPLE));
}

}  // namespace
}  // namespace kswitch
