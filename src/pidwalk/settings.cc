/*
 * Holds the values the scan uses when no option changes them.
 */
#include "pidwalk/settings.h"

int32_t first_pid = 0;
int32_t end_pid = 33000;
bool show_all = true;
