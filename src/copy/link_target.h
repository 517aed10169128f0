// SPDX-License-Identifier: MIT
// Reading the target of a symbolic link of any length.
#pragma once

#include <sys/types.h>

// The link's target, zero-terminated, in a new block that the caller frees;
// null with errno set when it cannot be read. size_hint (the link's size as
// examined) picks the first buffer; a longer target is read again with a
// larger one.
char* read_link_target(const char* name, off_t size_hint);
