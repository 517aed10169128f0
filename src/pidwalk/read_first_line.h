// The first line of a /proc file, read into the one line buffer that every
// call reuses.
#pragma once

// Empties the line buffer, then, when FD is an open descriptor (not -1),
// fills it as one fgets of at most 1023 bytes would: up to and including the
// first line feed, or up to the end of the file. A failed read leaves the
// buffer empty. Returns the buffer, valid until the next call.
char* read_first_line(int fd);
