// Where the frameless window is resized from: the bands along its edges and the corners.
#include <gtest/gtest.h>

#include "shell/resize_edges.h"

namespace parvela {
namespace {

TEST(ResizeEdges, BandsCornersAndTheInside) {
  using E = ResizeEdge;
  struct Case {
    double x, y;
    std::optional<ResizeEdge> edge;
  };
  // A 990 x 598 window: bands 4 px wide, corners 14 px along each band.
  const Case cases[] = {
      {0, 300, E::west},          {3.9, 300, E::west},         {4, 300, std::nullopt},
      {989, 300, E::east},        {986, 300, E::east},         {985.9, 300, std::nullopt},
      {500, 0, E::north},         {500, 597, E::south},        {500, 593.9, std::nullopt},
      {0, 0, E::north_west},      {989, 597, E::south_east},   {989, 0, E::north_east},
      {0, 597, E::south_west},    {989, 13, E::north_east},    {989, 14, E::east},
      {976, 597, E::south_east},  {975.9, 597, E::south},      {2, 584, E::south_west},
      {10, 10, std::nullopt},     {979, 11, std::nullopt},     {495, 299, std::nullopt},
      {-1, 300, std::nullopt},    {990, 300, std::nullopt},    {500, 598, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.x << "," << c.y);
    EXPECT_EQ(resize_edge_at(c.x, c.y, 990, 598), c.edge);
  }
}

}  // namespace
}  // namespace parvela
