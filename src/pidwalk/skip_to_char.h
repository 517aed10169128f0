#pragma once

// The first occurrence of C in TEXT, or TEXT's terminating zero.
char* skip_to_char(char* text, char c);
