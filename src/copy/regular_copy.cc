// SPDX-License-Identifier: MIT
#include "copy/regular_copy.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <numeric>

#include "copy/permissions.h"
#include "copy/replacement.h"
#include "copy/same_file.h"
#include "copy/timestamps.h"
#include "support/alloc.h"
#include "support/descriptors.h"
#include "support/diagnostics.h"
#include "support/quote.h"

namespace {

constexpr blksize_t largest_block_size = 536870912;  // 2^29
constexpr blksize_t fallback_block_size = 512;
constexpr size_t smallest_buffer = 8192;
constexpr unsigned unknown_block_size = 8192;
constexpr size_t largest_write = 2147475456;  // 2^31 - 8192
constexpr size_t word_size = 4;
// Room after the data for the marker byte and the rest of its word.
constexpr size_t marker_room = word_size - 1;

// What one call works with once both files are open.
struct copy_job {
  const char* source_name;
  const char* dest_name;
  const copy_options* options;
  mode_t dest_perm_bits;
  mode_t withheld_bits;
  const struct stat& src_status;  // as examined before the open
  replacement* staging;           // null: the copy goes to dest_name
  int src_fd;
  struct stat src_open_status;
  int dst_fd;
  struct stat dst_open_status;
};

// A block size the system reports, unless it is implausible.
unsigned usable_block_size(const struct stat& status) {
  const blksize_t size = status.st_blksize;
  return static_cast<unsigned>(
      0 < size && size <= largest_block_size ? size : fallback_block_size);
}

// Fewer blocks than the size needs: the source has holes.
bool looks_sparse(const struct stat& source) {
  return S_ISREG(source.st_mode) &&
         static_cast<int64_t>(source.st_blocks) <
             static_cast<int64_t>(source.st_size) / 512;
}

bool holes_wanted(const struct stat& source, const struct stat& dest,
                  sparse_choice sparse_mode) {
  if (!S_ISREG(dest.st_mode)) return false;
  switch (sparse_mode) {
    case SPARSE_ALWAYS:
      return true;
    case SPARSE_AUTO:
      return looks_sparse(source);
    case SPARSE_NEVER:
      break;
  }
  return false;
}

// Without holes to find, fewer and larger reads: a multiple of both block
// sizes and at least 8192 bytes, but for a small regular source only as much
// as shows its end in the first read.
size_t enlarged_chunk(const struct stat& source, unsigned dest_block,
                      size_t alignment) {
  const unsigned limit =
      2147483647u - static_cast<unsigned>(alignment + marker_room);
  const unsigned common =
      io_block_lcm(usable_block_size(source), dest_block, limit);
  int64_t chunk = std::max<int64_t>(common, smallest_buffer);
  if (S_ISREG(source.st_mode) && source.st_size < chunk)
    chunk = source.st_size + 1;
  chunk = (chunk + common - 1) / common * common;
  if (chunk <= 0 || chunk > limit) chunk = common;
  return static_cast<size_t>(chunk);
}

// The count bytes at data hold only zeros. The marker after them ends the
// word scan, so the scan needs no bounds test per word.
bool all_zeros(char* data, size_t count) {
  data[count] = 1;
  // The marker's word is read whole; its other bytes may never have been set.
  memset(data + count + 1, 0, marker_room);
  const char* p = data;
  uint32_t word;
  for (memcpy(&word, p, word_size); word == 0; memcpy(&word, p, word_size))
    p += word_size;
  while (*p == 0) ++p;
  return p == data + count;
}

// The count read, 0 at the end of input, or -1 after a reported failure.
ssize_t read_block(const copy_job& job, char* buffer, size_t size) {
  for (;;) {
    const ssize_t count = read(job.src_fd, buffer, size);
    if (count >= 0) return count;
    if (errno != EINTR) {
      emit_diagnostic(0, errno, "reading %s", quote_name(job.source_name));
      return -1;
    }
  }
}

// A short read ends a regular source once it has given what its status
// promised. One that claims to be empty (as files under /proc do), and any
// source of another kind, is read until it reports its end.
bool more_to_read(const struct stat& source, size_t count, size_t chunk_size,
                  int64_t bytes_total) {
  if (count == chunk_size || !S_ISREG(source.st_mode)) return true;
  return source.st_size == 0 || bytes_total < source.st_size;
}

// Moves the destination's offset over count bytes that become a hole.
[[nodiscard]]
bool seek_over_in_destination(const copy_job& job, int64_t count) {
  if (lseek(job.dst_fd, static_cast<off_t>(count), SEEK_CUR) >= 0) return true;
  emit_diagnostic(0, errno, "cannot lseek %s", quote_name(job.dest_name));
  return false;
}

// Passes over the whole blocks of a hole that starts at bytes_total, as the
// scan would have: a seek of the destination for each, which SEEK_DATA saves
// the reading of. *data_end is where the source is to be asked next; past
// the last data region it stays unasked, and the scan alone goes on. False
// after a reported failure.
[[nodiscard]]
bool pass_over_hole(const copy_job& job, size_t block, int64_t* data_end,
                    int64_t* bytes_total, bool* ends_in_hole) {
  if (*bytes_total < *data_end) return true;
  off_t data = lseek(job.src_fd, *bytes_total, SEEK_DATA);
  *data_end = INT64_MAX;
  if (data < 0 && errno == ENXIO) {
    data = lseek(job.src_fd, 0, SEEK_END);  // a hole up to the end
  } else if (data >= 0) {
    const off_t hole = lseek(job.src_fd, data, SEEK_HOLE);
    if (hole >= 0 && hole < job.src_open_status.st_size) *data_end = hole;
  }
  // Without an answer the scan reads on from where it is.
  if (data < 0) data = *bytes_total;
  const int64_t block_size = static_cast<int64_t>(block);
  const int64_t skip_to =
      std::max<int64_t>(*bytes_total, data / block_size * block_size);
  if (lseek(job.src_fd, skip_to, SEEK_SET) < 0) {
    emit_diagnostic(0, errno, "cannot lseek %s", quote_name(job.source_name));
    return false;
  }
  if (skip_to == *bytes_total) return true;
  if (!seek_over_in_destination(job, skip_to - *bytes_total)) return false;
  *bytes_total = skip_to;
  *ends_in_hole = true;
  return true;
}

[[nodiscard]]
bool copy_data(const copy_job& job, const buffer_plan& plan, char* buffer) {
  int64_t bytes_total = 0;
  bool ends_in_hole = false;
  // A regular source that is to leave holes is asked where its data lies.
  int64_t data_end =
      plan.punch_holes && S_ISREG(job.src_open_status.st_mode) ? 0 : INT64_MAX;
  for (;;) {
    if (!pass_over_hole(job, plan.chunk_size, &data_end, &bytes_total,
                        &ends_in_hole))
      return false;
    const ssize_t got = read_block(job, buffer, plan.chunk_size);
    if (got < 0) return false;
    if (got == 0) break;
    const size_t count = static_cast<size_t>(got);
    bytes_total += got;
    if (plan.punch_holes && all_zeros(buffer, count)) {
      if (!seek_over_in_destination(job, got)) return false;
      ends_in_hole = true;
      continue;
    }
    if (write_all(job.dst_fd, buffer, count) < count) {
      emit_diagnostic(0, errno, "writing %s", quote_name(job.dest_name));
      return false;
    }
    ends_in_hole = false;
    if (!more_to_read(job.src_open_status, count, plan.chunk_size, bytes_total))
      break;
  }
  // A seek alone does not lengthen the file.
  if (ends_in_hole && ftruncate(job.dst_fd, bytes_total) != 0) {
    emit_diagnostic(0, errno, "writing %s", quote_name(job.dest_name));
    return false;
  }
  return true;
}

[[nodiscard]]
bool copy_data_through_buffer(const copy_job& job, const buffer_plan& plan) {
  const std::unique_ptr<char, free_deleter> block(static_cast<char*>(
      alloc_or_die(plan.chunk_size + plan.alignment + marker_room)));
  const uintptr_t base = reinterpret_cast<uintptr_t>(block.get());
  const uintptr_t start =
      (base + plan.alignment - 1) / plan.alignment * plan.alignment;
  return copy_data(job, plan, block.get() + (start - base));
}

enum kernel_copy_result { KERNEL_COPY_DONE, KERNEL_COPY_FAILED, KERNEL_COPY_UNFIT };

// The kernel's copy gives the same bytes as the loop, and no holes, for a
// source that has none. An empty one goes to the loop, which reads it to its
// end in one call: the kernel's copy could not tell it from a pseudo file.
bool kernel_copy_fits(const copy_job& job, const buffer_plan& plan) {
  const struct stat& source = job.src_open_status;
  return !plan.punch_holes && S_ISREG(source.st_mode) &&
         S_ISREG(job.dst_open_status.st_mode) && source.st_size > 0 &&
         !looks_sparse(source);
}

// Errors of a system or pair of files that cannot copy in the kernel.
bool kernel_copy_unsupported(int error) {
  return error == EXDEV || error == ENOSYS || error == EINVAL ||
         error == EOPNOTSUPP || error == EPERM || error == EBADF;
}

// The call does not say which side failed. These errors come only from
// writing; any other (EIO included: writes go to the page cache, reads of
// the source to the device) counts as a failure to read.
bool write_side_error(int error) {
  return error == ENOSPC || error == EDQUOT || error == EFBIG;
}

// Copies through copy_file_range, which also lets file systems that share
// extents do so. Ends as the loop would: at a call that returns 0, or at a
// short one once the examined size is reached. UNFIT, with nothing written,
// when the first call shows that the kernel cannot copy these files.
kernel_copy_result copy_in_kernel(const copy_job& job) {
  int64_t bytes_total = 0;
  for (;;) {
    // As much as one write may take: the kernel copies less per call.
    const ssize_t copied = copy_file_range(job.src_fd, nullptr, job.dst_fd,
                                           nullptr, largest_write, 0);
    if (copied < 0) {
      if (errno == EINTR) continue;
      if (bytes_total == 0 && kernel_copy_unsupported(errno))
        return KERNEL_COPY_UNFIT;
      if (write_side_error(errno))
        emit_diagnostic(0, errno, "writing %s", quote_name(job.dest_name));
      else
        emit_diagnostic(0, errno, "reading %s", quote_name(job.source_name));
      return KERNEL_COPY_FAILED;
    }
    // Nothing from a source that has data: a pseudo file's made-up size.
    if (copied == 0)
      return bytes_total == 0 ? KERNEL_COPY_UNFIT : KERNEL_COPY_DONE;
    bytes_total += copied;
    if (!more_to_read(job.src_open_status, static_cast<size_t>(copied),
                      largest_write, bytes_total))
      return KERNEL_COPY_DONE;
  }
}

[[nodiscard]]
bool copy_file_data(const copy_job& job) {
  const buffer_plan plan =
      plan_buffer(job.src_open_status, job.dst_open_status,
                  job.options->sparse_mode,
                  static_cast<size_t>(sysconf(_SC_PAGESIZE)));
  if (kernel_copy_fits(job, plan)) {
    const kernel_copy_result result = copy_in_kernel(job);
    if (result != KERNEL_COPY_UNFIT) return result == KERNEL_COPY_DONE;
  }
  return copy_data_through_buffer(job, plan);
}

// Times, owner, then permissions, all through the open destination; a
// staged copy gets them from the caller who finishes it.
[[nodiscard]]
bool give_attributes(const copy_job& job) {
  if (job.staging) return true;
  const copy_options* options = job.options;
  mode_t mode_to_give = job.src_status.st_mode;
  if (options->keep_times) {
    const struct timespec times[2] = {job.src_status.st_atim,
                                      job.src_status.st_mtim};
    if (set_file_times(job.dst_fd, job.dest_name, times) != 0) {
      emit_diagnostic(0, errno, "preserving times for %s",
                      quote_name(job.dest_name));
      if (options->attribute_failure_fatal) return false;
    }
  }
  if (options->keep_owner &&
      (job.src_status.st_uid != job.dst_open_status.st_uid ||
       job.src_status.st_gid != job.dst_open_status.st_gid)) {
    const owner_result given =
        give_owner(options, job.dest_name, job.dst_fd, job.src_status.st_uid,
                   job.src_status.st_gid);
    if (given == OWNER_FAILED) return false;
    // Set-id bits are only safe on a file owned as its source was.
    if (given == OWNER_NOT_GIVEN) mode_to_give &= ~mode_t{07000};
  }
  if (options->keep_permissions || options->move_mode) {
    return copy_permissions_and_acl(job.source_name, job.src_fd, job.dest_name,
                                    job.dst_fd, mode_to_give) ||
           !options->attribute_failure_fatal;
  }
  if (options->use_fixed_mode)
    return apply_mode_as_acl(job.dest_name, job.dst_fd, options->fixed_mode);
  // The withheld bits come back as far as the file-creation mask lets them,
  // as they would have without withholding.
  if (job.withheld_bits != 0 && (job.withheld_bits & ~current_umask()) != 0 &&
      change_mode_of(job.dest_name, job.dst_fd,
                     job.dest_perm_bits & ~current_umask()) != 0) {
    emit_diagnostic(0, errno, "preserving permissions for %s",
                    quote_name(job.dest_name));
    return !options->attribute_failure_fatal;
  }
  return true;
}

[[nodiscard]]
bool fill_destination(copy_job& job) {
  if (fstat(job.dst_fd, &job.dst_open_status) != 0) {
    emit_diagnostic(0, errno, "cannot fstat %s", quote_name(job.dest_name));
    return false;
  }
  return copy_file_data(job) && give_attributes(job);
}

// While it is written, a new copy is never more accessible than it will be
// left: another user could otherwise open it and keep the descriptor.
mode_t creation_bits(const copy_options* options, mode_t dest_perm_bits,
                     mode_t withheld_bits) {
  mode_t bits = dest_perm_bits & ~withheld_bits;
  if (options->use_fixed_mode) bits &= options->fixed_mode;
  return bits;
}

// The destination open for writing, or -1 after a reported failure.
int open_destination(const copy_job& job, bool* dest_absent_flag) {
  const copy_options* options = job.options;
  int fd = -1;
  if (job.staging) {
    fd = job.staging->stage(
        creation_bits(options, job.dest_perm_bits, job.withheld_bits));
    if (fd < 0)
      emit_diagnostic(0, errno, "cannot create regular file %s",
                      quote_name(job.dest_name));
    return fd;
  }
  if (!*dest_absent_flag) {
    fd = open_above_std_fds(job.dest_name, O_WRONLY | O_TRUNC);
    if (fd < 0 && options->remove_dest_on_open_failure) {
      if (unlink(job.dest_name) != 0) {
        emit_diagnostic(0, errno, "cannot remove %s", quote_name(job.dest_name));
        return -1;
      }
      if (options->print_actions)
        printf("removed %s\n", quote_name(job.dest_name));
      *dest_absent_flag = true;
    }
  }
  if (*dest_absent_flag)
    fd = open_above_std_fds(
        job.dest_name, O_WRONLY | O_CREAT | O_EXCL,
        creation_bits(options, job.dest_perm_bits, job.withheld_bits));
  if (fd < 0)
    emit_diagnostic(0, errno, "cannot create regular file %s",
                    quote_name(job.dest_name));
  return fd;
}

[[nodiscard]]
bool copy_from_open_source(copy_job& job, bool* dest_absent_flag) {
  if (fstat(job.src_fd, &job.src_open_status) != 0) {
    emit_diagnostic(0, errno, "cannot fstat %s", quote_name(job.source_name));
    return false;
  }
  if (!same_inode(job.src_open_status, job.src_status)) {
    emit_diagnostic(0, 0, "skipping file %s, as it was replaced while being copied",
                    quote_name(job.source_name));
    return false;
  }
  const int fd = open_destination(job, dest_absent_flag);
  if (fd < 0) return false;
  job.dst_fd = fd;
  // The staged copy stays open for its caller, who closes it.
  if (job.staging) {
    if (!fill_destination(job)) return false;
    job.staging->staged().status = job.dst_open_status;
    return true;
  }
  unique_fd dest(fd);
  // A file that existed keeps its permissions.
  if (!*dest_absent_flag) job.withheld_bits = 0;
  bool ok = fill_destination(job);
  if (dest.close_now() != 0) {
    emit_diagnostic(0, errno, "closing %s", quote_name(job.dest_name));
    ok = false;
  }
  return ok;
}

}  // namespace

bool copy_regular_file(const char* source_name, const char* dest_name,
                       const copy_options* options, mode_t dest_perm_bits,
                       mode_t withheld_bits, bool* dest_absent_flag,
                       const struct stat& src_status, replacement* staging) {
  unique_fd source(open_above_std_fds(source_name, O_RDONLY));
  if (source.get() < 0) {
    emit_diagnostic(0, errno, "cannot open %s for reading",
                    quote_name(source_name));
    return false;
  }
  copy_job job{source_name,   dest_name,  options, dest_perm_bits,
               withheld_bits, src_status, staging, source.get(),
               {},            -1,         {}};
  bool ok = copy_from_open_source(job, dest_absent_flag);
  if (source.close_now() != 0) {
    emit_diagnostic(0, errno, "closing %s", quote_name(source_name));
    ok = false;
  }
  return ok;
}

buffer_plan plan_buffer(const struct stat& source, const struct stat& dest,
                        sparse_choice sparse_mode, size_t page_size) {
  buffer_plan plan;
  plan.alignment = std::lcm(page_size, word_size);
  const unsigned dest_block = usable_block_size(dest);
  plan.chunk_size = dest_block;
  plan.punch_holes = holes_wanted(source, dest, sparse_mode);
  if (!plan.punch_holes)
    plan.chunk_size = enlarged_chunk(source, dest_block, plan.alignment);
  return plan;
}

unsigned io_block_lcm(unsigned a, unsigned b, unsigned limit) {
  if (a == 0) return std::min(limit, b != 0 ? b : unknown_block_size);
  if (b == 0) return std::min(limit, a);
  const uint32_t q = a / std::gcd(a, b);
  const uint32_t l = q * b;
  if (l <= limit && l / b == q) return l;
  return std::min(limit, a);
}

ssize_t write_retrying(int descriptor, const char* buffer, size_t count) {
  for (;;) {
    const ssize_t written = write(descriptor, buffer, count);
    if (written >= 0) return written;
    if (errno == EINTR) continue;
    // Some systems refuse a single write of 2 GiB or more.
    if (errno == EINVAL && count > largest_write) {
      count = largest_write;
      continue;
    }
    return -1;
  }
}

size_t write_all(int descriptor, const char* buffer, size_t count) {
  size_t total = 0;
  while (total < count) {
    const ssize_t written =
        write_retrying(descriptor, buffer + total, count - total);
    if (written < 0) break;
    if (written == 0) {
      errno = ENOSPC;
      break;
    }
    total += static_cast<size_t>(written);
  }
  return total;
}
