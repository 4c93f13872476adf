// Bytes as hexadecimal digits and back: how the Wine test helpers carry texts holding any byte
// (NUL, control bytes, bytes above 0x7F) on their command lines and in their output.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// Two lower-case digits per byte, nothing else.
inline std::string EncodeHex(std::string_view bytes) {
  static constexpr char Digits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    const unsigned char byte = static_cast<unsigned char>(c);
    hex += Digits[byte >> 4];
    hex += Digits[byte & 15];
  }
  return hex;
}

// The bytes of an even number of digits (either case); nothing for any other text.
inline std::optional<std::string> DecodeHex(std::string_view hex) {
  auto value = [](char digit) {
    if (digit >= '0' && digit <= '9') return digit - '0';
    if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
    if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
    return -1;
  };
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string bytes;
  bytes.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = value(hex[i]);
    const int low = value(hex[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes += static_cast<char>(high * 16 + low);
  }
  return bytes;
}
