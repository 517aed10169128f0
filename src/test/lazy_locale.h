// The environment's locale, set up on first need instead of at start-up.
// Loading a locale's files costs about as much as the rest of a run, and
// only three things here can depend on the locale: the quoting of a name in
// a diagnostic, the blanks around an integer, and the system's error text
// in a shared diagnostic ("write error"). Each goes through this file (the
// last through before_diagnostic), so every result
// is the one that setting the locale at start-up would have given.
#pragma once

// Sets the locale from the environment (all categories), once.
void use_environment_locale();
bool environment_locale_in_use();

// isblank in the environment's locale. Space is blank and digits, signs
// and the terminating zero are not in every locale, so those bytes are
// answered without loading it. The tab is not among them: a locale may
// leave it out of the blanks.
bool is_locale_blank(unsigned char c);

// quote_name in the environment's locale.
const char* quote_in_locale(const char* name);
