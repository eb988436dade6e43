#pragma once

#include <string_view>

namespace vorla
{
// True when the text of a saved state is strict UTF-8 and has only the shape
// this processor writes, so the framework's XML reader can take it safely: an
// optional XML declaration, then one root element whose children have no
// children of their own; names of ASCII letters, digits and "_-:."; at most a
// few attributes an element, each value of at most maxStateValueBytes; no
// DOCTYPE, comment, CDATA or processing instruction; entity references only to
// the five predefined entities or to a valid character. The reader would
// otherwise expand DOCTYPE entities (and can loop on them for ever), recurse
// once per nesting level, store character references beyond Unicode as broken
// UTF-8, and spend quadratic time on huge attribute lists and on values full
// of references.
bool isPlainStateDocument (std::string_view text);

// True when the text is UTF-8 as the standard defines it: no overlong form, no
// surrogate, nothing above U+10FFFF, no sequence cut short. The framework's
// decoder is more lenient: it turns an overlong pair such as C0 BC into "<",
// markup that a check of the bytes would not see.
bool isStrictUtf8 (std::string_view text);

// The longest attribute value, as written, that a state may hold: the
// processor's own are numbers of a few dozen bytes.
inline constexpr size_t maxStateValueBytes = 1024;
} // namespace vorla
