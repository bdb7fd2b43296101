#include "runtime/text.h"

#include <gtest/gtest.h>

namespace rt {
namespace {

// UTF-8 of bytes 0x80-0x9F, taken from the published Windows-1252 table; the five undefined
// bytes as the C1 controls of the same number.
const char* const kHighBlockUtf8[32] = {
    "\xE2\x82\xAC", "\xC2\x81",     "\xE2\x80\x9A", "\xC6\x92",      // 0x80
    "\xE2\x80\x9E", "\xE2\x80\xA6", "\xE2\x80\xA0", "\xE2\x80\xA1",  // 0x84
    "\xCB\x86",     "\xE2\x80\xB0", "\xC5\xA0",     "\xE2\x80\xB9",  // 0x88
    "\xC5\x92",     "\xC2\x8D",     "\xC5\xBD",     "\xC2\x8F",      // 0x8C
    "\xC2\x90",     "\xE2\x80\x98", "\xE2\x80\x99", "\xE2\x80\x9C",  // 0x90
    "\xE2\x80\x9D", "\xE2\x80\xA2", "\xE2\x80\x93", "\xE2\x80\x94",  // 0x94
    "\xCB\x9C",     "\xE2\x84\xA2", "\xC5\xA1",     "\xE2\x80\xBA",  // 0x98
    "\xC5\x93",     "\xC2\x9D",     "\xC5\xBE",     "\xC5\xB8",      // 0x9C
};

TEST(Cp1252, EveryByteHasItsCodePointAndComesBack) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  std::string utf8 = cp1252ToUtf8(all);
  EXPECT_EQ(utf8ToCp1252(utf8), all);
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    std::string one = cp1252ToUtf8(std::string(1, static_cast<char>(b)));
    if (b < 0x80) {
      EXPECT_EQ(one, std::string(1, static_cast<char>(b)));
    } else if (b < 0xA0) {
      EXPECT_EQ(one, kHighBlockUtf8[b - 0x80]);
    } else {  // Latin-1: U+00A0..U+00FF in two bytes
      EXPECT_EQ(one, std::string({static_cast<char>(0xC0 | (b >> 6)),
                                  static_cast<char>(0x80 | (b & 0x3F))}));
    }
  }
}

TEST(Cp1252, WhatItCannotHoldBecomesAQuestionMark) {
  struct Case {
    const char* utf8;
    const char* cp1252;
  } cases[] = {
      {"Espa\xC3\xB1"
       "a \xE2\x82\xAC",
       "Espa\xF1"
       "a \x80"},
      {"\xCE\xA9", "?"},             // Greek capital omega
      {"\xF0\x9F\x98\x80x", "?x"},   // an emoji outside the basic plane
      {"\x80z", "?z"},               // a stray continuation byte
      {"\xC3", "?"},                 // a lead byte cut off at the end
      {"\xC3(", "?("},               // a lead byte without its continuation
      {"\xC0\xA0", "??"},            // an overlong blank
      {"\xED\xA0\x80", "???"},       // a surrogate
      {"\xF4\x90\x80\x80", "????"},  // beyond U+10FFFF
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.utf8);
    EXPECT_EQ(utf8ToCp1252(c.utf8), c.cp1252);
  }
}

// A name shown to the user keeps what the code page cannot hold as numbers, so the file can
// still be told apart; what it can hold converts as utf8ToCp1252 converts it.
TEST(Cp1252, ShownNamesMarkWhatTheCodePageCannotHold) {
  struct Case {
    std::string utf8;
    std::string shown;
  };
  const Case cases[] = {
      {"Diario.dbf", "Diario.dbf"},
      {"a\xC3\xB1o?", "a\xF1o?"},                      // ñ held, a real '?' kept
      {"\xE2\x82\xAC", "\x80"},                        // the euro sign, held at 0x80
      {"Notas\xE4\xB8\xAD.txt", "Notas<U+4E2D>.txt"},  // a Chinese letter
      {"\xF0\x9F\x98\x80", "<U+01F600>"},              // beyond the first plane
      {"\xC5\x81", "<U+0141>"},                        // Ł: Latin, not in the code page
      {"x\xFFy", "x<xFF>y"},                           // no UTF-8 lead byte
      {"\xE4\xB8", "<xE4><xB8>"},                      // cut short
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.utf8);
    EXPECT_EQ(utf8ToCp1252Shown(c.utf8), c.shown);
  }
}

TEST(Cp1252, UpperFollowsTheSpanishLetterList) {
  const std::string lower =
      "a\xE1\xE0\xE4"
      "bc\xE7"
      "de\xE9\xE8\xEB"
      "fghi\xED\xEC\xEFjklmn\xF1o\xF3\xF2\xF6pqrstu\xFA"
      "\xF9\xFCvwxyz";
  const std::string capitals =
      "A\xC1\xC0\xC4"
      "BC\xC7"
      "DE\xC9\xC8\xCB"
      "FGHI\xCD\xCC\xCFJKLMN\xD1O\xD3\xD2\xD6PQRSTU\xDA"
      "\xD9\xDCVWXYZ";
  EXPECT_EQ(upper(lower), capitals);
  EXPECT_EQ(upper(capitals), capitals);
  // The other lower-case letters of the code page: â ã å æ ð ø ý þ ÿ œ š ž.
  EXPECT_EQ(upper("\xE2\xE3\xE5\xE6\xF0\xF8\xFD\xFE\xFF\x9C\x9A\x9E"),
            "\xC2\xC3\xC5\xC6\xD0\xD8\xDD\xDE\x9F\x8C\x8A\x8E");
  // No single-byte capital: sharp s, micro, the ordinals; the division sign is no letter.
  EXPECT_EQ(upper("\xDF\xB5\xAA\xBA\xF7"), "\xDF\xB5\xAA\xBA\xF7");
  EXPECT_EQ(upper("caf\xE9 n.\xBA 12-b"), "CAF\xC9 N.\xBA 12-B");
}

// Names match under upper(), whatever the process's locale would say of the bytes above 0x7F.
TEST(Cp1252, NamesAreEqualUnderUpper) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  } const cases[] = {
      {"Win_1", "WIN_1", true},     {"numero", "NUMERO", true},
      {"a\xF1o", "A\xD1O", true},   {"\x9A\xFF", "\x8A\x9F", true},
      {"NUMERO", "NUMERO ", false}, {"NUMER0", "NUMERO", false},
      {"\xF7", "\xD7", false},      {"", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    EXPECT_EQ(equalsNoCase(c.a, c.b), c.equal);
    EXPECT_EQ(equalsNoCase(c.b, c.a), c.equal);
  }
}

// Names on disk: a-z only, so the bytes of a UTF-8 name pair with nothing but themselves.
TEST(Cp1252, DiskNamesAreEqualUnderAsciiCapitalsOnly) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  } const cases[] = {
      {"Bases", "BASES", true},
      {"diario.dbf", "DIARIO.DBF", true},
      {"a\xC3\xB1o", "A\xC3\xB1O", true},
      {"\xC3\xB1", "\xC3\x91", false},  // ñ and Ñ in UTF-8
      {"\x9A", "\x8A", false},
      {"Bases", "Bases ", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    EXPECT_EQ(equalsNoCaseAscii(c.a, c.b), c.equal);
    EXPECT_EQ(equalsNoCaseAscii(c.b, c.a), c.equal);
  }
}

// The value lists' capitals change the Spanish letters only; upper() changes every letter.
TEST(Cp1252, SpanishCapitalsAreNarrowerThanUpper) {
  struct Case {
    const char* text;
    const char* spanish;
    const char* upper;
  } const cases[] = {
      {"caf\xE9 a\xF1o \xE7\xFC", "CAF\xC9 A\xD1O \xC7\xDC", "CAF\xC9 A\xD1O \xC7\xDC"},
      {"\xE2\xE3\xE5\xE6\xF0\xF8\xFD\xFE", "\xE2\xE3\xE5\xE6\xF0\xF8\xFD\xFE",
       "\xC2\xC3\xC5\xC6\xD0\xD8\xDD\xDE"},
      {"\x9A\x9C\x9E\xFF", "\x9A\x9C\x9E\xFF", "\x8A\x8C\x8E\x9F"},
      {"\xDF\xB5\xF7 12-b", "\xDF\xB5\xF7 12-B", "\xDF\xB5\xF7 12-B"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(spanishUpper(c.text), c.spanish);
    EXPECT_EQ(upper(c.text), c.upper);
  }
}

TEST(Text, TrimsAndPadsBlanksOnly) {
  EXPECT_EQ(trimRight("  ab c  "), "  ab c");
  EXPECT_EQ(trimLeft("  ab c  "), "ab c  ");
  EXPECT_EQ(allTrim("  ab c  "), "ab c");
  EXPECT_EQ(allTrim("    "), "");
  EXPECT_EQ(trimRight("ab\t"), "ab\t");
  EXPECT_EQ(padRight("ab", 5), "ab   ");
  EXPECT_EQ(padRight("abcdef", 3), "abc");
  EXPECT_EQ(padRight("ab", 0), "");
  EXPECT_EQ(padRight("ab", -1), "");
}

TEST(Text, SingleEqualsIsAPrefixTestDoubleEqualsTheWholeText) {
  struct Case {
    const char* left;
    const char* right;
    bool single, exact;
  } cases[] = {
      {"Comida", "Comida", true, true},
      {"Comida", "Com", true, false},
      {"Com", "Comida", false, false},
      {"Comida", "", true, false},
      {"", "", true, true},
      {"", "a", false, false},
      {"Comida   ", "Comida", true, false},
      {"Comida", "Comida ", false, false},
      {"comida", "Comida", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.left) + "|" + c.right);
    EXPECT_EQ(textEquals(c.left, c.right), c.single);
    EXPECT_EQ(textEqualsExact(c.left, c.right), c.exact);
  }
}

}  // namespace
}  // namespace rt
