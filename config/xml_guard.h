// The one way the library hands text to TinyXML.
#pragma once

#include <tinyxml.h>

#include <string>

namespace cfg {

// Parses *text into doc with the encoding given (text is changed: zero
// bytes are appended to it). TinyXML steps over a UTF-8 sequence by the
// length its lead byte announces without looking at the bytes it steps
// over, so a lead byte just before the end of the text (a cut or invalid
// sequence, read as UTF-8 under a byte order mark or a UTF-8 declaration)
// takes it past the terminating zero and on through memory after the
// buffer. Zero bytes behind the text keep every such step inside the
// buffer, where the next byte it reads ends the parse. Text holding a zero
// byte of its own is refused: TinyXML would stop there and take the rest
// for missing. Answers whether doc holds a document without error.
bool ParseXmlGuarded(std::string* text, TiXmlDocument* doc, TiXmlEncoding encoding);

}  // namespace cfg
