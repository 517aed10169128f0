// SPDX-License-Identifier: MIT
#include "need/request.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// One command line and what parsing it should give. When illegal_switch is set, code and operand
// are not compared.
struct case_row {
  std::vector<std::string> argv;
  request_code code;
  const char* operand;         // expected operand, or null
  const char* illegal_switch;  // expected offending argument, or null
};

// The words must outlive the result, whose operand points into them.
command_line parse(std::vector<std::string>& words) {
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  // Ends the array with a null pointer as main's argv does; words.size() leaves it out of the
  // count.
  argv.push_back(nullptr);
  return parse_command_line(static_cast<int>(words.size()), argv.data());
}

// The rows cover the order of choice: the invocation name sets the code, a switch in the first
// argument replaces it, and the next argument is the operand. So "need -r -p" gives
// REQUEST_R_SWITCH with "-p" as its operand, since only one switch is read.
TEST(CommandLine, ChoosesCodeOperandAndSwitch) {
  const case_row rows[] = {
      {{"/sbin/need", "foo"}, REQUEST_NEED, "foo", nullptr},
      {{"provide", "foo", "bar"}, REQUEST_PROVIDE, "foo", nullptr},
      {{"./display-services", "foo"}, REQUEST_DISPLAY, "foo", nullptr},
      {{"needs", "foo"}, REQUEST_NONE, "foo", nullptr},
      {{"display-services", "-n", "foo"}, REQUEST_NEED, "foo", nullptr},
      {{"need", "-d"}, REQUEST_DISPLAY, nullptr, nullptr},
      {{"need", "-p"}, REQUEST_PROVIDE, nullptr, nullptr},
      {{"other", "-r"}, REQUEST_R_SWITCH, nullptr, nullptr},
      {{"need", "-need", "x"}, REQUEST_NEED, "x", nullptr},
      {{"need", "-r", "-p"}, REQUEST_R_SWITCH, "-p", nullptr},
      {{"need", "foo", "-p"}, REQUEST_NEED, "foo", nullptr},
      {{"need", "-"}, REQUEST_NEED, nullptr, "-"},
      {{"need", "-x", "foo"}, REQUEST_NEED, nullptr, "-x"},
      {{"need", "-N"}, REQUEST_NEED, nullptr, "-N"},
      {{"need"}, REQUEST_NEED, nullptr, nullptr},
      {{"Need", "foo"}, REQUEST_NONE, "foo", nullptr},
      // Only the part after the last '/' names the request.
      {{"/usr/sbin/provide", "x"}, REQUEST_PROVIDE, "x", nullptr},
      {{"/need/other", "x"}, REQUEST_NONE, "x", nullptr},
      {{"/sbin/need/", "x"}, REQUEST_NONE, "x", nullptr},
      {{"", "x"}, REQUEST_NONE, "x", nullptr},
  };
  for (const auto& row : rows) {
    std::string shown = row.argv[0];
    for (size_t i = 1; i < row.argv.size(); ++i) shown += " " + row.argv[i];
    // A copy, because the rows are const and parse needs writable strings; it lives to the end of
    // the loop body, as line.operand points into it.
    std::vector<std::string> words = row.argv;
    command_line line = parse(words);
    if (row.illegal_switch) {
      ASSERT_NE(line.illegal_switch, nullptr) << shown;
      EXPECT_STREQ(line.illegal_switch, row.illegal_switch) << shown;
      continue;
    }
    EXPECT_EQ(line.illegal_switch, nullptr) << shown;
    EXPECT_EQ(line.code, row.code) << shown;
    if (row.operand)
      EXPECT_STREQ(line.operand, row.operand) << shown;
    else
      EXPECT_EQ(line.operand, nullptr) << shown;
  }
}

// An argc of 0 returns the initial result before argv[0] is looked at.
TEST(CommandLine, NoArgumentZeroSelectsNoRequest) {
  char* argv[] = {nullptr};
  command_line line = parse_command_line(0, argv);
  EXPECT_EQ(line.code, REQUEST_NONE);
  EXPECT_EQ(line.operand, nullptr);
  EXPECT_EQ(line.illegal_switch, nullptr);
}

TEST(ServiceRequest, NameFitsUpToItsLastByte) {
  service_request request;
  // A nonzero fill, so the terminator found below must have been written by store_service_name.
  memset(&request, 0x55, sizeof request);
  // 4079 bytes, which leaves just index 4079 of the 4080-byte field for the zero.
  std::string longest(service_name_max_length, 'n');
  ASSERT_TRUE(store_service_name(request, longest));
  EXPECT_EQ(std::string(request.name), longest);
  EXPECT_EQ(request.name[service_name_size - 1], '\0');
}

// One byte more, 4080, would leave no room for the terminator. The size is tested before the field
// is cleared, so all of the old 0x55 bytes must survive.
TEST(ServiceRequest, LongerNameIsRefusedUntouched) {
  service_request request;
  memset(&request, 0x55, sizeof request);
  EXPECT_FALSE(store_service_name(
      request, std::string(service_name_max_length + 1, 'n')));
  for (char c : request.name) ASSERT_EQ(c, 0x55);
}

TEST(ServiceRequest, BytesAfterTheNameAreZero) {
  service_request request;
  memset(&request, 0x55, sizeof request);
  ASSERT_TRUE(store_service_name(request, "net"));
  EXPECT_STREQ(request.name, "net");
  // "net" fills indexes 0 to 2, so 3 to 4079 must have lost the 0x55 fill.
  for (size_t i = 3; i < service_name_size; ++i) ASSERT_EQ(request.name[i], 0);
}

}  // namespace
