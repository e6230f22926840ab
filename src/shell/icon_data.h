#pragma once
// The program's pictures as constant data, generated at build time from the committed files in
// icons/ by the generator in tools/icondata. Nothing is drawn or decoded at run time.
#include <cstddef>
#include <cstdint>
#include <span>

namespace parvela::icons {

// Both pictures: red, green, blue, alpha per pixel, straight (not premultiplied) alpha, rows from
// the top, no padding between rows.
inline constexpr int tray_icon_size = 512;
inline constexpr std::size_t tray_icon_byte_count = std::size_t{tray_icon_size} * tray_icon_size * 4;
inline constexpr int window_icon_size = 16;
inline constexpr std::size_t window_icon_byte_count =
    std::size_t{window_icon_size} * window_icon_size * 4;

// The logo at 512 x 512 (icons/icon.png): the notification-area picture.
std::span<const std::uint8_t, tray_icon_byte_count> tray_icon_rgba();

// The 16 x 16 image of icons/icon.ico, pixel for pixel: the default window icon.
std::span<const std::uint8_t, window_icon_byte_count> window_icon_rgba();

}  // namespace parvela::icons
