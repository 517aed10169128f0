// The unary tests of a named file. A file that cannot be examined makes the
// test false; no system error is ever reported.
#pragma once

// operator: the letter of a file-test word ("-f" -> 'f'): one of
// G L O S a b c d e f g h k p r s u w x.
bool test_file(char operator_letter, const char* name);

// Whether the text (accepted by check_integer_text) names a descriptor
// that is a terminal.
bool is_terminal_descriptor(const char* integer_text);

// Both names stat'ed through links (the right one only when the left one
// can be), and the same device and inode.
bool same_file(const char* left, const char* right);
