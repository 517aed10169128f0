// SPDX-License-Identifier: MIT
// How a process's command text is written: any process may choose the
// bytes of its name, and whoever reads the listing on a terminal must see
// them, not have the terminal act on them.
#pragma once

#include <cstdio>

// Writes text to stream with every byte that is not printable in the
// locale as a backslash escape: \a \b \t \n \v \f \r by their letters,
// any other as three octal digits (\033); a backslash itself as \\. A
// multibyte character that the locale classes as printable is written as it
// is, except the bidirectional formatting characters, which would reorder
// what follows them on the line; those, and invalid or incomplete sequences,
// are escaped byte by byte. So the text never ends a line, and each process
// keeps to the one line that starts with its number.
void put_command_text(const char* text, FILE* stream);

// Bytes outside ASCII are classified by the environment's character-type
// locale, which is loaded the first time such a byte comes up: loading it
// costs more than starting the rest of the program, and most names are
// ASCII. True once it is in place; tests set it and choose a locale of
// their own.
extern bool text_locale_loaded;
