/* Text helpers and the JSON tokenizer. */
#ifndef QVUTIL_TEXT_H
#define QVUTIL_TEXT_H

#include "qvutil/types.h"

/* The library exports jsmn_init and jsmn_parse from its own copy of jsmn. */
#ifndef JSMN_H
#define JSMN_HEADER
#include <jsmn.h>
#endif

/* Prints tokens through the error output; returns the tokens consumed.
 * Strings that look like web addresses are shown redacted, and nesting is
 * bounded. */
QV_API int jsmn_dump(const char* js, const jsmntok_t* tokens, size_t count, int indent);

/* ---- Character sets and wide strings ----
 * Wide text is UTF-16 in host byte order. The "UTF16" converters take plain
 * 16-bit units, the "wchar" ones the library's wide character; both forms
 * convert the same way unless said otherwise. None of them allocates. */
#ifdef __cplusplus
typedef char16_t qvwchar;
#else
#include <uchar.h>
typedef char16_t qvwchar;
#endif

/* UTF-8 to UTF-16. n bounds the input bytes; dst must hold n + 1 units.
 * The output is always terminated. A sequence cut by the terminator or by
 * n ends the conversion (answer 0); so does a continuation byte outside
 * 0x80-0xBF (answer 0, the unit is still written). Four-byte sequences give
 * surrogate pairs. Stray bytes (0x80-0xBF in lead position, 0xF5-0xFF, a
 * four-byte lead without its continuation bytes) are dropped by the UTF16
 * form and copied as units of the same value by the wchar form. Answers 1
 * when every sequence was well formed. */
QV_API int qvStr_UTF8_to_UTF16(uint16_t* dst, const char* src, int n);
QV_API int qvStr_UTF8_to_wchar(qvwchar* dst, const char* src, int n);

/* UTF-16 to UTF-8. With a null dst: measure. n bounds the input units
 * examined, the terminator counts as one byte, and the answer is the count
 * plus 1 (so it is a safe buffer size). With a dst: n is the size of dst in
 * bytes; the walk stops at the first character that does not fit, and the
 * output is always terminated; answers 1. Surrogate pairs give four-byte
 * sequences; a lone surrogate is written as three bytes of its own value;
 * the unit 0xFFFF is dropped. n below 1 answers 1 and writes nothing. */
QV_API int qvStr_UTF16_to_UTF8(char* dst, const uint16_t* src, int n);
QV_API int qvStr_wchar_to_UTF8(char* dst, const qvwchar* src, int n);

/* Copies at most n - 1 units, then a terminator (n below 1: nothing). */
QV_API int qvStr_UTF16_to_wchar(qvwchar* dst, const uint16_t* src, int n);

/* The low byte of each unit, at most n bytes including the terminator.
 * Answers the units copied before the terminator, or n when none was met
 * (no terminator is then written); 0 for n below 1. */
QV_API int qvStr_UTF16_to_ANSI(char* dst, const uint16_t* src, int n);
QV_API int qvStr_wchar_to_ANSI(char* dst, const qvwchar* src, int n);

/* Each byte widened to a unit of the same value, at most n units including
 * the terminator. Answers 0 when the bytes look like UTF-8, else 1. */
QV_API int qvStr_ANSI_to_UTF16(uint16_t* dst, const char* src, int n);
QV_API int qvStr_ANSI_to_wchar(qvwchar* dst, const char* src, int n);

/* Zero-terminated text of a code page to UTF-16, at most len - 1 units and a
 * terminator. Code pages: 1 UTF-8, 2 the current locale's character set,
 * 3 CP850, 4 CP860, 5 Windows-1252, others the user's default character set
 * (from the environment's locale settings). The process locale is never
 * changed. Conversion stops at the first byte the code page cannot map. */
QV_API void qvStr_CodePage_to_UTF16(uint16_t* dst, const char* src, int len, int codepage);
QV_API void qvStr_CodePage_to_wchar(qvwchar* dst, const char* src, int len, int codepage);

/* Zero-terminated UTF-32 to UTF-16; n is the size of dst in units. Code
 * points above 0xFFFF become surrogate pairs; surrogate values already in
 * the input are copied. The walk stops at the first character that does not
 * fit; a terminator is written when room is left. Answers 0 when a value
 * above 0x10FFFF was met (it is written as U+FFFD), else 1. */
QV_API int qvStr_UTF32_to_wchar(qvwchar* dst, const uint32_t* src, int n);

/* In place, byte by byte, with the C library's case mapping of the current
 * locale; the N forms stop after n bytes. They return their argument. */
QV_API char* qvStrToLower(char* text);
QV_API char* qvStrToUpper(char* text);
QV_API char* qvStrToLowerN(char* text, uint32_t n);
QV_API char* qvStrToUpperN(char* text, uint32_t n);

QV_API qvwchar* qvwstrcpy(qvwchar* dst, const qvwchar* src);
QV_API uint32_t qvwstrlen(const qvwchar* text);

#ifdef __cplusplus
#include <string>

/* UTF-8 to a wide string (null gives an empty string). */
QV_CXX_API std::u16string stringToWide(const char* text);
QV_CXX_API std::u16string stringToWide(const unsigned char* text);
QV_CXX_API std::u16string stringToWide(const std::string& text);
/* Wide text to UTF-8 (null gives an empty string). */
QV_CXX_API std::string wideToString(const qvwchar* text);
QV_CXX_API std::string wideToString(const uint16_t* text);
QV_CXX_API std::string wideToString(const std::u16string& text);
/* Case mapping of the units below 0x100 with the C library's single-byte
 * mapping of the current locale; other units are kept. */
QV_CXX_API std::u16string wStrToLower(const std::u16string& text);
QV_CXX_API std::u16string wStrToUpper(const std::u16string& text);
/* Decimal parsing; out-of-range values are clamped, a fraction is cut off
 * (toward zero). */
QV_CXX_API int wideToInt(const std::u16string& text);
QV_CXX_API long long wideToLongLong(const std::u16string& text);
QV_CXX_API double wideToDouble(const qvwchar* text);
QV_CXX_API double wideToDouble(const std::u16string& text);
/* The value formatted with a printf format that holds exactly one numeric
 * conversion of the value's kind (d i u o x X for integers, f F e E g G a A
 * for doubles; any length modifier is accepted and replaced by the right
 * one; no '*'). Results hold at most 20 units (100 for doubles). A format
 * that does not qualify gives an empty string. */
QV_CXX_API std::u16string intToWStr(int value, const qvwchar* format);
QV_CXX_API std::u16string longLongToWStr(long long value, const qvwchar* format);
QV_CXX_API std::u16string doubleToWStr(double value, const qvwchar* format);
/* Decimal digits padded with "0" on the left to width (at most 10), the
 * minus sign first ("-0042"); dst must hold 12 bytes. */
QV_CXX_API void ULONGToString(int32_t value, uint32_t width, char* dst);
#endif

/* ---- Text encoders ----
 * The coders write into a destination that the caller sizes and answer the
 * length written (without the terminator). Only the base64 and XC coders
 * allocate (with QVAlloc; release with QVFree). */

/* base64 (RFC 4648 alphabet, "=" padding), a line feed after every 72
 * characters and at the end of a non-empty last line. A caller's dst holds
 * 4n/3 + 5 + (4n/3 + 4)/72 bytes. Null on failure. */
QV_API char* base64_encode(const void* src, size_t len, size_t* out_len, char* dst);
/* Characters outside the alphabet (line ends among them) are skipped; the
 * others must number a multiple of 4. "=" may only end a group ("xxx=" or
 * "xx=="); decoding stops after that group. A caller's dst holds count/4*3
 * bytes. Null on failure (a buffer the call made is freed). */
QV_API unsigned char* base64_decode(const char* src, size_t len, size_t* out_len, unsigned char* dst);

/* C-style escapes: \t \n \r \" \\ and \xHH. dst holds 4 x strlen + 1. */
QV_API int qvEncodeEscapeString(const char* src, char* dst);
QV_API int qvDecodeEscapeString(const char* src, char* dst);

/* Lower-case hexadecimal, two digits per byte. 0, or -1 for bad arguments. */
QV_API int qvEncodeHEXString(const void* bytes, uint32_t count, char* dst);
/* count gets (strlen + 1) / 2; a null dst only measures. An odd length
 * starts with a single digit. -1 (count 0) on a character that is not a
 * hexadecimal digit or a null argument. */
QV_API int qvDecodeHEXString(const char* text, void* dst, uint32_t* count);

/* Percent-encodes one query value: bytes outside 0x21-0x7E and
 * " # & + / ; = ? \ and the blank become %XX; "%" is kept so that text
 * already encoded passes unchanged. dst holds 3 x strlen + 1. */
QV_API int qvEncodeURLParam(const char* src, char* dst);
/* Copies an address; its query's names and values are encoded with
 * qvEncodeURLParam, "=" inside a value becoming %3D. The input is not
 * changed. */
QV_API int qvEncodeURLString(const char* url, char* dst);
/* %XX gives the byte; every "/" becomes "\". */
QV_API int qvDecodeURLString(const char* src, char* dst);

/* The five XML entities &quot; &amp; &apos; &lt; &gt;. */
QV_API int qvEncodeXMLString(const char* src, char* dst);
QV_API int qvDecodeXMLString(const char* src, char* dst);

/* Decodes HTML 4.01 named and numeric character references into UTF-8 (a
 * null src decodes dst in place); the result is never longer than the
 * source. &#0; and surrogate code points give U+FFFD. Answers the bytes
 * written. */
QV_API size_t html_decode_html_entities_utf8(char* dst, const char* src);
/* The UTF-8 text of the entity whose name and ";" begin text, or null. */
QV_API const char* html_get_named_entity(const char* text);

/* Glob matching with "*" and "?" (case-sensitive): 0 on a match, -1
 * otherwise or for a null argument. "*" and "*.*" match everything. */
QV_API int strCompareWithWildcards(const char* text, const char* pattern);

/* GUID text: the first 32 hexadecimal digits of the text, in byte order. */
QV_API void strGetGUID(void* guid16, const char* text);
/* Writes the 16 bytes at text + start in lower case: flags bit 0 leaves out
 * the braces, bit 1 the dashes. */
QV_API void strSetGUID(char* text, const void* guid16, uint32_t start, int flags);

/* Cuts the text at limit (0: no limit), then removes trailing bytes
 * 0x01-0x20 (SAFE form: blanks only). */
QV_API void strStripEnd(char* text, uint32_t limit);
QV_API void strStripEndSAFE(char* text, uint32_t limit);

/* The XC codec scrambles a short text behind a random prefix and armours it
 * in base64. It is obfuscation, not encryption: only the key's LENGTH takes
 * part (its bytes are never read), so anyone who has the output can recover
 * the data. Never use it to protect a secret. The output is a new buffer
 * (release with QVFree); the answer is its length, 0 on failure. The decoded
 * length counts the terminator. */
QV_API uint32_t qvXCEncode(const char* key, uint32_t key_len, const void* data, uint32_t data_len, const char* prefix,
                           uint32_t prefix_len, char** out, uint32_t* out_len);
QV_API uint32_t qvXCDEcode(const char* key, uint32_t key_len, const char* text, uint32_t text_len, char** out,
                           uint32_t* out_len);

#endif
