// SPDX-License-Identifier: MIT
// Names quoted for diagnostics, kept in numbered reusable slots so that a
// caller can quote inside a diagnostic's argument list without managing
// memory. A result stays valid until the next call for the same slot; a
// message with two names quotes them into slots 0 and 1. Every routine here
// leaves errno as it found it, so a name may be quoted between a failing
// call and the report of its error.
#pragma once

#include <cstddef>

#include "support/quote_engine.h"

// When set, runs before any quoting: a program that loads its locale late
// has it in place for the classification of the bytes.
extern void (*before_quoting)();

// The complete quoted form of text (length bytes or QUOTE_ZERO_TERMINATED),
// zero-terminated, in the slot's buffer. slot >= 0.
const char* quote_into_slot(int slot, const char* text, size_t length,
                            const quote_settings& settings);

// The zero-terminated text in the given style, nothing else escaped.
const char* quote_in_slot_styled(int slot, quote_style style, const char* text);

// `name' in style_locale.
const char* quote_name_in_slot(int slot, const char* name);
const char* quote_name(const char* name);  // slot 0
