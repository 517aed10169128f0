// Paths under /proc, built in the one path buffer that every call reuses.
#pragma once

#include <cstdint>

// "/proc/PID", or "/proc/PID/FILE_NAME" when a file name is given. The
// result stays valid until the next call.
const char* proc_path(int32_t pid, const char* file_name = nullptr);
