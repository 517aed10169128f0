/*
 * A search whose result can be dereferenced without a null check.
 */
#include "pidwalk/skip_to_char.h"

#include <cstring>

char* skip_to_char(char* text, char c) { return strchrnul(text, c); }
