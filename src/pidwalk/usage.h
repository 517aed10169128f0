// The banner and the usage text, both on standard error.
#pragma once

void print_banner();
void print_usage();
