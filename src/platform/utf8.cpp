#include "platform/utf8.h"

#include <cstdint>

namespace parvela {
namespace {

// Length of the valid sequence at `at`, or 0 with `*invalid` set to the length of the maximal
// prefix of a sequence (at least one byte) that has to be replaced.
std::size_t sequence_length(std::string_view bytes, std::size_t at, std::size_t* invalid) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
  std::uint8_t lead = byte(at);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  std::uint8_t low = 0x80, high = 0xBF;  // range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    *invalid = 1;
    return 0;
  }
  for (std::size_t i = 1; i < length; ++i) {
    if (at + i >= bytes.size()) {
      *invalid = i;
      return 0;
    }
    std::uint8_t b = byte(at + i);
    bool ok = i == 1 ? (b >= low && b <= high) : (b >= 0x80 && b <= 0xBF);
    if (!ok) {
      *invalid = i;
      return 0;
    }
  }
  return length;
}

}  // namespace

namespace {

// Length of the leading run of ASCII bytes: names are mostly ASCII, and this is the fast path.
std::size_t ascii_prefix(std::string_view bytes, std::size_t at) {
  std::size_t start = at;
  while (at < bytes.size() && static_cast<unsigned char>(bytes[at]) < 0x80) ++at;
  return at - start;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    at += ascii_prefix(bytes, at);
    if (at >= bytes.size()) break;
    std::size_t invalid = 0;
    std::size_t length = sequence_length(bytes, at, &invalid);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string text;
  text.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    std::size_t invalid = 0;
    std::size_t length = sequence_length(bytes, at, &invalid);
    if (length == 0) {
      text += "\xEF\xBF\xBD";
      at += invalid;
    } else {
      text.append(bytes.substr(at, length));
      at += length;
    }
  }
  return text;
}

}  // namespace parvela
