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

#endif
