/*
 * Holds the program's fixed texts and writes them to standard error, which keeps them out of a
 * listing redirected from standard output.
 */
#include "pidwalk/usage.h"

#include <cstdio>

namespace {

// The release macros must expand to string literals, since they are joined with their neighbours
// at compile time.
constexpr char banner[] =
    "pidwalk " RELEASE_VERSION " " RELEASE_DATE
    "\n"
    "Lists running processes by probing /proc number by number.\n"
    "\n";

constexpr char usage[] =
    "Usage: pidwalk [ option(s) ]\n"
    "\n"
    "Will try to list all running processes (including hidden ones) by\n"
    "expliticly checking the /proc/ filesystem.\n"
    "\n"
    "Swapped-out processes are printed in paranthesis.\n"
    "\n"
    "This utility works very well with some rootkits, e.g.\n"
    "suckit 1.3e, which inserts a linux kernel module to perform\n"
    "process hiding.\n"
    "\n"
    "Options:\n"
    "  -bNUMBER  first PID to check (default is 0)\n"
    "  -d        only print hidden processes\n"
    "  -eNUMBER  last PID to check (default is 33000)\n"
    "  -h        print help\n"
    "  -v        print version\n"
    "\n";

}  // namespace

// fputs adds no line feed; the banner's own blank line separates it from a usage text printed
// next.
void print_banner() { fputs(banner, stderr); }

void print_usage() { fputs(usage, stderr); }
