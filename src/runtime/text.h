// Texts as the program holds them: Windows-1252 bytes in std::string, one byte per character.
// Conversions to and from UTF-8 are for the edges (the kit's widgets, file names handed to the
// operating system); everything inside the program stays single-byte.
#pragma once

#include <string>
#include <string_view>

namespace rt {

// Every byte maps to one code point: the 0x80-0x9F block as Windows-1252 maps it, and the five
// bytes it leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) to the C1 controls of the same number,
// so that any byte string survives the trip to UTF-8 and back.
std::string cp1252ToUtf8(std::string_view text);
// A code point that Windows-1252 cannot hold, and every malformed UTF-8 sequence, becomes '?'.
std::string utf8ToCp1252(std::string_view text);
// As utf8ToCp1252, for a name the user must still recognise (a file name read from disk): a code
// point that Windows-1252 cannot hold becomes its number, "<U+4E2D>", and each byte of a
// malformed sequence its value, "<xFF>".
std::string utf8ToCp1252Shown(std::string_view text);

// The program's UPPER under the Spanish Windows-1252 code page: a-z, the accented letters
// 0xE0-0xFE (not the division sign 0xF7) to 0xC0-0xDE, and the three letters whose capitals live
// in the 0x80 block (š Š, œ Œ, ž Ž) plus ÿ to Ÿ. ß, µ, ª and º have no single-byte capital and
// stay as they are.
char upperChar(char c);
std::string upper(std::string_view text);
// Equal under upper(), byte for byte and of the same length: the case rule of names (windows and
// controls, fields, index tags and key expressions), whatever the process's locale.
bool equalsNoCase(std::string_view a, std::string_view b);
// The same for names on disk, with a-z as the only letters: a name's bytes there are the
// operating system's (UTF-8 under Linux), where Windows-1252 capitals would pair bytes of
// unrelated characters.
bool equalsNoCaseAscii(std::string_view a, std::string_view b);

// The capitals of the Spanish alphabet in its collation order, Windows-1252: each letter with its
// accented neighbours (A Á À Ä B C Ç ...). The lower-case letter of each sits 0x20 above it.
inline constexpr std::string_view kSpanishCapitals =
    "A\xC1\xC0\xC4"
    "BC\xC7"
    "DE\xC9\xC8\xCB"
    "FGHI\xCD\xCC\xCF"
    "JKLMN\xD1"
    "O\xD3\xD2\xD6"
    "PQRSTU\xDA\xD9\xDC"
    "VWXYZ";
inline constexpr char kSpanishCaseDistance = 0x20;

// The narrower capitals of the journal's value-list searches: a-z and the letters of the Spanish
// alphabet's neighbours (á à ä ç é è ë í ì ï ñ ó ò ö ú ù ü) only; every other byte, â or š among
// them, stays as it is. A rule of its own, not upper()'s.
char spanishUpperChar(char c);
std::string spanishUpper(std::string_view text);

// Blanks are spaces (0x20) only, as the program's trimming functions count them.
std::string trimRight(std::string_view text);
// The same as a view into `text`, for loops over many values.
std::string_view withoutTrailingBlanks(std::string_view text);
std::string trimLeft(std::string_view text);
std::string allTrim(std::string_view text);
// upper(allTrim(name)): the form in which names of tables, fields and work areas are kept.
std::string trimmedUpper(std::string_view name);
// The text cut or filled with blanks on the right to exactly width bytes (none for width <= 0).
std::string padRight(std::string_view text, int width);

// The "=" comparison with the exact setting off: equal when right is the beginning of left, so
// an empty right-hand text equals every text.
bool textEquals(std::string_view left, std::string_view right);
// The "==" comparison: the whole texts, byte for byte, trailing blanks included.
bool textEqualsExact(std::string_view left, std::string_view right);

}  // namespace rt
