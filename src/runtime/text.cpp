#include "runtime/text.h"

#include <cstdint>

namespace rt {
namespace {

// Code points of bytes 0x80-0x9F; the undefined bytes keep their own number (a C1 control).
constexpr char32_t kHighBlock[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 0x80
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 0x88
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 0x90
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 0x98
};

char32_t codePointOf(unsigned char byte) {
  return byte >= 0x80 && byte <= 0x9F ? kHighBlock[byte - 0x80] : char32_t{byte};
}

// The byte holding a code point, or '?' when Windows-1252 has none for it.
char byteOf(char32_t cp) {
  if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<char>(cp);
  for (int i = 0; i < 32; ++i) {
    if (kHighBlock[i] == cp) return static_cast<char>(0x80 + i);
  }
  return '?';
}

void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    // Every code point of the table lies below 0x10000.
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

constexpr char kBlank = ' ';

}  // namespace

std::string cp1252ToUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  for (char c : text) appendUtf8(out, codePointOf(static_cast<unsigned char>(c)));
  return out;
}

namespace {

// The UTF-8 decoding of both conversions to Windows-1252: `unheld(out, cp, byte)` writes what
// stands for a code point the code page cannot hold (`cp`), or for the lead byte of a malformed
// sequence (`byte`, with `cp` 0 and `malformed` set).
template <typename Unheld>
std::string toCp1252(std::string_view text, Unheld unheld) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    unsigned char lead = static_cast<unsigned char>(text[i]);
    size_t length = 0;
    char32_t cp = 0, minimum = 0;
    if (lead < 0x80) {
      out += static_cast<char>(lead);
      ++i;
      continue;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2, cp = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3, cp = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4, cp = lead & 0x07, minimum = 0x10000;
    }
    bool valid = length > 0 && i + length <= text.size();
    for (size_t k = 1; valid && k < length; ++k) {
      unsigned char next = static_cast<unsigned char>(text[i + k]);
      valid = isContinuation(next);
      cp = (cp << 6) | (next & 0x3F);
    }
    valid = valid && cp >= minimum && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
    if (!valid) {
      unheld(out, char32_t{0}, lead, true);
    } else if (char held = byteOf(cp); held != '?') {
      out += held;
    } else {
      unheld(out, cp, lead, false);
    }
    i += valid ? length : 1;
  }
  return out;
}

void appendHex(std::string& out, uint32_t value, int digits) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kDigits[(value >> shift) & 0xF];
}

}  // namespace

// A malformed sequence (a stray continuation byte, a lead byte without its continuations, an
// overlong form, a surrogate, a value beyond U+10FFFF) gives one '?' for its lead byte and the
// decoding goes on with the next byte.
std::string utf8ToCp1252(std::string_view text) {
  return toCp1252(text, [](std::string& out, char32_t, unsigned char, bool) { out += '?'; });
}

std::string utf8ToCp1252Shown(std::string_view text) {
  return toCp1252(text, [](std::string& out, char32_t cp, unsigned char byte, bool malformed) {
    if (malformed) {
      out += "<x";
      appendHex(out, byte, 2);
    } else {
      out += "<U+";
      appendHex(out, static_cast<uint32_t>(cp), cp > 0xFFFF ? 6 : 4);
    }
    out += '>';
  });
}

char upperChar(char c) {
  unsigned char byte = static_cast<unsigned char>(c);
  if (byte >= 'a' && byte <= 'z') return static_cast<char>(byte - 0x20);
  if (byte >= 0xE0 && byte <= 0xFE && byte != 0xF7) return static_cast<char>(byte - 0x20);
  switch (byte) {
    case 0x9A:  // š
      return '\x8A';
    case 0x9C:  // œ
      return '\x8C';
    case 0x9E:  // ž
      return '\x8E';
    case 0xFF:  // ÿ
      return '\x9F';
    default:
      return c;
  }
}

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = upperChar(c);
  return out;
}

bool equalsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (upperChar(a[i]) != upperChar(b[i])) return false;
  }
  return true;
}

bool equalsNoCaseAscii(std::string_view a, std::string_view b) {
  auto asciiUpper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 0x20) : c; };
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (asciiUpper(a[i]) != asciiUpper(b[i])) return false;
  }
  return true;
}

char spanishUpperChar(char c) {
  const auto byte = static_cast<unsigned char>(c);
  if (byte < kSpanishCaseDistance + 'A') return c;
  const char capital = static_cast<char>(byte - kSpanishCaseDistance);
  return kSpanishCapitals.find(capital) == std::string_view::npos ? c : capital;
}

std::string spanishUpper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = spanishUpperChar(c);
  return out;
}

std::string_view withoutTrailingBlanks(std::string_view text) {
  const size_t end = text.find_last_not_of(kBlank);
  return end == std::string_view::npos ? std::string_view{} : text.substr(0, end + 1);
}

std::string trimRight(std::string_view text) { return std::string(withoutTrailingBlanks(text)); }

std::string trimLeft(std::string_view text) {
  size_t begin = text.find_first_not_of(kBlank);
  return std::string(begin == std::string_view::npos ? std::string_view{} : text.substr(begin));
}

std::string allTrim(std::string_view text) { return trimLeft(trimRight(text)); }

std::string trimmedUpper(std::string_view name) { return upper(allTrim(name)); }

std::string padRight(std::string_view text, int width) {
  if (width <= 0) return {};
  std::string out(text.substr(0, static_cast<size_t>(width)));
  out.resize(static_cast<size_t>(width), kBlank);
  return out;
}

bool textEquals(std::string_view left, std::string_view right) { return left.starts_with(right); }

bool textEqualsExact(std::string_view left, std::string_view right) { return left == right; }

}  // namespace rt
