#pragma once
// Where a frameless window is resized from: bands a few pixels wide along its edges, and the
// corners, which take the last stretch of each band so they are easy to hit. The page keeps
// every control clear of the bands, so presses on controls reach the page.
#include <optional>

namespace parvela {

enum class ResizeEdge { north_west, north, north_east, west, east, south_west, south, south_east };

inline constexpr int resize_band = 4;     // logical pixels in from each edge
inline constexpr int resize_corner = 14;  // stretch of a band at each end that is a corner

// The edge (or corner) under a point of the window, in logical pixels from its top left; none
// inside the bands.
std::optional<ResizeEdge> resize_edge_at(double x, double y, int width, int height);

// The name of the pointer shape that shows the edge (the CSS cursor names).
const char* resize_cursor_name(ResizeEdge edge);

}  // namespace parvela
