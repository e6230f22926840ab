/*
 * Maps a point in a frameless window to the resize edge or corner under it, and that edge to a CSS
 * cursor name. resize_edge_at first finds which edge bands hold the point, then widens each band's
 * ends into corners: in a 200 x 100 window, the point (2, 10) is in the west band and within 14 of
 * the top, so it is north-west.
 */
#include "shell/resize_edges.h"

namespace parvela {

std::optional<ResizeEdge> resize_edge_at(double x, double y, int width, int height) {
  // Points outside the window get no edge, and that includes x equal to width.
  if (x < 0 || y < 0 || x >= width || y >= height) return std::nullopt;
  bool west = x < resize_band, east = x >= width - resize_band;
  bool north = y < resize_band, south = y >= height - resize_band;
  if (!(west || east || north || south)) return std::nullopt;
  // Near a corner, a band turns into that corner.
  if (west || east) {
    // North wins when both ends are near, so in a window under 28 pixels tall the overlap goes to
    // the top corners.
    north = north || y < resize_corner;
    south = !north && (south || y >= height - resize_corner);
  }
  if (north || south) {
    west = west || x < resize_corner;
    // West wins over east in the same way in narrow windows.
    east = !west && (east || x >= width - resize_corner);
  }
  if (north) return west ? ResizeEdge::north_west : east ? ResizeEdge::north_east : ResizeEdge::north;
  if (south) return west ? ResizeEdge::south_west : east ? ResizeEdge::south_east : ResizeEdge::south;
  return west ? ResizeEdge::west : ResizeEdge::east;
}

const char* resize_cursor_name(ResizeEdge edge) {
  switch (edge) {
    case ResizeEdge::north_west: return "nw-resize";
    case ResizeEdge::north: return "n-resize";
    case ResizeEdge::north_east: return "ne-resize";
    case ResizeEdge::west: return "w-resize";
    case ResizeEdge::east: return "e-resize";
    case ResizeEdge::south_west: return "sw-resize";
    case ResizeEdge::south: return "s-resize";
    case ResizeEdge::south_east: return "se-resize";
  }
  // Reached only for a value outside the eight enumerators.
  return "default";
}

}  // namespace parvela
