#pragma once

#include <string_view>

namespace vorla
{
// True when the text of a saved state has only the shape this processor
// writes, so the framework's XML reader can take it safely: an optional XML
// declaration, then one root element whose children have no children of their
// own; names of ASCII letters, digits and "_-:."; at most a few attributes an
// element; no DOCTYPE, comment, CDATA or processing instruction; entity
// references only to the five predefined entities or to a valid character.
// The reader would otherwise expand DOCTYPE entities (and can loop on them for
// ever), recurse once per nesting level, store character references beyond
// Unicode as broken UTF-8, and spend quadratic time on huge attribute lists.
// The text itself must already be valid UTF-8.
bool isPlainStateDocument (std::string_view text);
} // namespace vorla
