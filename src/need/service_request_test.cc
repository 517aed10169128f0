/*
 * Checks store_service_name at its length limit, one byte past it, and with a short name. Each
 * record starts out filled with 0x55, so bytes the call wrote can be told from bytes it left
 * alone.
 */
#include "need/service_request.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(service_request, name_fits_up_to_its_last_byte) {
  service_request request;
  memset(&request, 0x55, sizeof request);
  std::string longest(service_name_max_length, 'n');
  ASSERT_TRUE(store_service_name(request, longest));
  EXPECT_EQ(std::string(request.name), longest);
  EXPECT_EQ(request.name[service_name_size - 1], '\0');
}

TEST(service_request, longer_name_is_refused_untouched) {
  service_request request;
  memset(&request, 0x55, sizeof request);
  EXPECT_FALSE(store_service_name(
      request, std::string(service_name_max_length + 1, 'n')));
  for (char c : request.name) ASSERT_EQ(c, 0x55);
}

TEST(service_request, bytes_after_the_name_are_zero) {
  service_request request;
  memset(&request, 0x55, sizeof request);
  ASSERT_TRUE(store_service_name(request, "net"));
  EXPECT_STREQ(request.name, "net");
  // Starts at the terminator, index 3, and runs through the padding to index 4079.
  for (size_t i = 3; i < service_name_size; ++i) ASSERT_EQ(request.name[i], 0);
}

}  // namespace
