// SPDX-License-Identifier: MIT
// The argument-count forms, the general grammar and its messages.
#include <sys/resource.h>

#include "test_runs.h"

namespace {

TEST(Grammar, OneWordIsAString) {
  expect_cases({
      {{}, 1},
      {{""}, 1},
      {{"x"}, 0},
      {{"-n"}, 0},
      {{"-e"}, 0},
      {{"!"}, 0},
      {{"-t"}, 0},
      {{"("}, 0},
      {{"--help"}, 0},
      {{"--version"}, 0},
      {{"]"}, 0},
      {{"-N"}, 0},
  });
}

TEST(Grammar, TwoWords) {
  expect_cases({
      {{"!", ""}, 0},
      {{"!", "x"}, 1},
      {{"-z", ""}, 0},
      {{"-n", ""}, 1},
      {{"-q", "x"}, 2, "test: -q: unary operator expected\n"},
      {{"-l", "abc"}, 2, "test: -l: unary operator expected\n"},
      {{"abc", "def"}, 2, "test: missing argument after `def'\n"},
      {{"-ab", "x"}, 2, "test: missing argument after `x'\n"},
      {{"x", "-a"}, 2, "test: missing argument after `-a'\n"},
      {{"x", "]"}, 2, "test: missing argument after `]'\n"},
  });
}

TEST(Grammar, ThreeWords) {
  expect_cases({
      {{"a", "=", "b"}, 1},
      {{"a", "=", "a"}, 0},
      {{"a", "!=", "b"}, 0},
      {{"! ", "=", "!"}, 1},
      {{"!", "=", "!"}, 0},  // the binary operator wins over "!"
      {{"(", "=", "("}, 0},
      {{"-a", "=", "-a"}, 0},
      {{"!", "!", "x"}, 0},
      {{"!", "-z", "x"}, 0},
      {{"(", "x", ")"}, 0},
      {{"(", "", ")"}, 1},
      {{"x", "-a", ""}, 1},
      {{"", "-o", "x"}, 0},
      {{"a", "b", "c"}, 2, "test: b: binary operator expected\n"},
      {{"!", "x", "y"}, 2, "test: missing argument after `y'\n"},
      {{"a", "-a", "!"}, 2, "test: missing argument after `!'\n"},
      {{"x", "-a", "-f"}, 2, "test: missing argument after `-f'\n"},
  });
}

TEST(Grammar, FourWords) {
  expect_cases({
      {{"!", "x", "=", "y"}, 0},
      {{"!", "", "-a", ""}, 0},  // "!" applies to the whole three-word form
      {{"(", "!", "x", ")"}, 1},
      {{"(", "-n", "", ")"}, 1},
      {{"x", "-a", "y", "-a"}, 2, "test: missing argument after `-a'\n"},
      {{"a", "=", "b", "c"}, 2, "test: extra argument `c'\n"},
      {{"a", "=", "a", "]"}, 2, "test: extra argument `]'\n"},
      {{"(", "a", "=", "b"}, 2, "test: ')' expected\n"},
      {{"(", "a", "b", ")"}, 2, "test: missing argument after `)'\n"},
  });
}

TEST(Grammar, PrecedenceOfTheGeneralGrammar) {
  expect_cases({
      // "-a" binds tighter than "-o".
      {{"x", "-o", "", "-a", ""}, 0},
      {{"", "-a", "x", "-o", "x"}, 0},
      {{"", "-o", "x", "-a", ""}, 1},
      // "!" binds tighter than "-a", each one flipping the value.
      {{"!", "", "-a", "", "-a", "x"}, 1},
      {{"!", "!", "!", "x", "-a", "x"}, 1},
      {{"!", "!", "x", "-a", "x", "-a", "x"}, 0},
      // Groups.
      {{"(", "", "-o", "x", ")", "-a", "x"}, 0},
      {{"(", "x", "-a", "", ")", "-o", "x"}, 0},
      {{"!", "(", "x", "-a", "", ")", "-a", "x"}, 0},
      {{"(", "x", "-a", "x", "-a", "x", ")"}, 0},
      {{"(", "(", "x", "-a", "x", ")", ")"}, 0},
      {{"x", "-a", "(", "", ")", "-o", ""}, 1},
      // A binary primary in a longer expression.
      {{"a", "=", "a", "-a", "b", "!=", "c"}, 0},
      {{"a", "=", "b", "-o", "-l", "ab", "-eq", "2"}, 0},
  });
}

TEST(Grammar, NoShortCircuit) {
  expect_cases({
      {{"", "-a", "1", "-eq", "x"}, 2, "test: invalid integer `x'\n"},
      {{"x", "-o", "1", "-eq", "x"}, 2, "test: invalid integer `x'\n"},
      {{"x", "-o", "-t", "y"}, 2, "test: invalid integer `y'\n"},
      {{"", "-a", "-q", "x", "-a", "x"},
       2,
       "test: -q: unary operator expected\n"},
      {{"x", "-o", "x", "-o"}, 2, "test: missing argument after `-o'\n"},
  });
}

TEST(Grammar, GroupsAreCountedToTheirFirstClosingWord) {
  expect_cases({
      // The inner group's count stops at the first ")": two words, "( x".
      {{"(", "(", "x", ")", "-a", "x", ")"},
       2,
       "test: missing argument after `)'\n"},
      // No ")" among the next four words: the rest of the line counts.
      {{"(", "a", "b", "c", "d", "e", ")"}, 2, "test: ')' expected, found b\n"},
      {{"(", "a", "=", "b", "]"}, 2, "test: ')' expected, found ]\n"},
      {{"x", "-a", "(", "y"}, 2, "test: ')' expected\n"},
      {{"x", "-a", "(", "y", "-a", "z", "w"},
       2,
       "test: ')' expected, found w\n"},
      {{"x", "-a", "(", "y", "z", "w"},
       2,
       "test: z: binary operator expected\n"},
      {{"x", "-a", "x", "-a", "("}, 2, "test: missing argument after `('\n"},
      {{"x", "-a", "x", "-a", "!"}, 2, "test: missing argument after `!'\n"},
  });
}

TEST(Grammar, UnaryOperatorWords) {
  expect_cases({
      {{"x", "-a", "-y", "z", "-a", "x"},
       2,
       "test: -y: unary operator expected\n"},
      {{"-", "x"}, 2, "test: missing argument after `x'\n"},
      {{"x", "-a", "-", "-a", "x"}, 0},  // "-" alone is a string
      {{"x", "-a", "-zz", "-a", "x"}, 0},
  });
}

// Neither "-N" nor "-o" tests anything: where a primary stands, the word is
// left where it is for the rules around it.
TEST(Grammar, DashNAndDashOLeaveTheWordInPlace) {
  expect_cases({
      {{"-N", "x"}, 2, "test: extra argument `-N'\n"},
      {{"-o", "x"}, 2, "test: extra argument `-o'\n"},
      {{"!", "-N", "x"}, 2, "test: extra argument `-N'\n"},
      {{"x", "-a", "-N", "y"}, 2, "test: extra argument `-N'\n"},
      // The four-word group form steps over its last word unseen.
      {{"(", "-N", "x", ")"}, 2, "test: extra argument `x'\n"},
      {{"(", "-N", "x", "-a", "x", ")"}, 2, "test: ')' expected, found -N\n"},
      // "-o" where a term stands is taken by the "-o" chain itself.
      {{"x", "-o", "-o", "x"}, 0},
      {{"", "-o", "-o", "x", "-a", "x"}, 0},
  });
}

TEST(Grammar, LengthOperandsWithTheStringOperators) {
  expect_cases({
      {{"-l", "abc", "=", "abc"}, 0},
      // With "-l" after the operator, the operator word itself is compared
      // with the word after the right operand's place.
      {{"abc", "=", "-l", "abc"}, 1},
      {{"abc", "!=", "-l", "abc"}, 0},
      {{"x", "=", "-l", "=", "-a", "x"}, 0},
  });
}

TEST(Grammar, MessagesNameTheProgramByItsArgumentZero) {
  for (const char* name : {"/usr/local/bin/[", "./test", "t e s t"}) {
    harness::run_spec invocation = test_invocation({"a", "b", "c"});
    invocation.argv[0] = name;
    EXPECT_RUN(harness::run(invocation), 2, "",
               std::string(name) + ": b: binary operator expected\n");
  }
  harness::run_spec invocation = test_invocation({"a", "=", "a", "]"});
  invocation.argv[0] = "[";
  EXPECT_RUN(harness::run(invocation), 2, "", "[: extra argument `]'\n");
}

TEST(Grammar, OnlyThreeMessagesQuoteTheirWord) {
  expect_cases({
      {{"abc", "it's"}, 2, "test: missing argument after `it\\'s'\n"},
      {{"a", "=", "a", "a\tb"}, 2, "test: extra argument `a\\tb'\n"},
      {{"a'b", "-eq", "1"}, 2, "test: invalid integer `a\\'b'\n"},
      {{"-'", "x"}, 2, "test: -': unary operator expected\n"},
      {{"a", "b'\n", "c"}, 2, "test: b'\\n: binary operator expected\n"},
      {{"(", "x", "-a", "x", "it's"}, 2, "test: ')' expected, found it's\n"},
  });
}

// The words that the other messages show without quotes come out escaped:
// a word may hold anything, and no message may act on the terminal or
// break into a second line.
TEST(Grammar, UnquotedWordsAreEscaped) {
  expect_cases({
      {{"-\x1b", "x"}, 2, "test: -\\033: unary operator expected\n"},
      {{"-\n", "x"}, 2, "test: -\\n: unary operator expected\n"},
      {{"-\xff", "x"}, 2, "test: -\\377: unary operator expected\n"},
      {{"-\\", "x"}, 2, "test: -\\\\: unary operator expected\n"},
      {{"-Q", "x"}, 2, "test: -Q: unary operator expected\n"},
      {{"a", "b\x1b[2J\nX", "c"},
       2,
       "test: b\\033[2J\\nX: binary operator expected\n"},
      {{"a", "\xff\xc3(", "c"},
       2,
       "test: \\377\\303(: binary operator expected\n"},
      {{"a", "a\\nb", "c"}, 2, "test: a\\\\nb: binary operator expected\n"},
      {{"a", "b-c_1.0", "c"}, 2, "test: b-c_1.0: binary operator expected\n"},
      {{"(", "a", "=", "b", "\n]"}, 2, "test: ')' expected, found \\n]\n"},
      {{"(", "a", "=", "b", "\x1b]0;t\a"},
       2,
       "test: ')' expected, found \\033]0;t\\a\n"},
      {{"(", "a", "=", "b", "\xfe"}, 2, "test: ')' expected, found \\376\n"},
      {{"(", "a", "=", "b", "plain"}, 2, "test: ')' expected, found plain\n"},
  });
}

// depth groups around the inner words: "( ( ... inner ... ) )".
std::vector<std::string> nested(int depth,
                                const std::vector<std::string>& inner) {
  std::vector<std::string> words(depth, "(");
  words.insert(words.end(), inner.begin(), inner.end());
  words.insert(words.end(), depth, ")");
  return words;
}

const std::vector<std::string> true_inside = {"x", "-a", "x", "-a", "x"};

// The invocation with the given soft stack limit, set before the program
// starts.
harness::run_spec with_stack(harness::run_spec invocation, rlim_t stack_size) {
  invocation.setup = [stack_size] {
    rlimit limit;
    if (getrlimit(RLIMIT_STACK, &limit) != 0) return false;
    limit.rlim_cur = stack_size;
    if (limit.rlim_max < stack_size) limit.rlim_max = stack_size;
    return setrlimit(RLIMIT_STACK, &limit) == 0;
  };
  return invocation;
}

harness::run_result run_with_stack(const std::vector<std::string>& args,
                                   rlim_t stack_size) {
  return harness::run(with_stack(test_invocation(args), stack_size));
}

constexpr rlim_t mebibytes = 1 << 20;

// Whether run_with_stack may set this limit.
bool stack_limit_allowed(rlim_t stack_size) {
  rlimit limit;
  return harness::is_root() ||
         (getrlimit(RLIMIT_STACK, &limit) == 0 && limit.rlim_max >= stack_size);
}

TEST(DeepNesting, ModeratelyDeepGroupsGetTheirAnswer) {
  if (!stack_limit_allowed(8 * mebibytes))
    GTEST_SKIP() << "the hard stack limit is below 8 MiB";
  EXPECT_RUN(run_with_stack(nested(5000, true_inside), 8 * mebibytes), 0, "",
             "");
  EXPECT_RUN(run_with_stack(nested(5000, {"x", "-a", ""}), 8 * mebibytes), 1,
             "", "");
  std::vector<std::string> unclosed = nested(5000, true_inside);
  unclosed.pop_back();
  EXPECT_RUN(run_with_stack(unclosed, 8 * mebibytes), 2, "",
             "test: ')' expected\n");
}

// A stack overflow would end the process by a signal; a depth that the
// stack cannot hold is exhausted memory like any other.
TEST(DeepNesting, DeeperThanTheStackExhaustsMemory) {
  if (!stack_limit_allowed(7 * mebibytes))
    GTEST_SKIP() << "the hard stack limit is below 7 MiB";
  // Limits just large enough for the command lines, which may fill a
  // quarter of the stack.
  EXPECT_RUN(run_with_stack(nested(80000, true_inside), 7 * mebibytes), 2, "",
             "test: memory exhausted\n");
  EXPECT_RUN(run_with_stack(nested(12000, true_inside), 1 * mebibytes), 2, "",
             "test: memory exhausted\n");
}

TEST(DeepNesting, AnUnlimitedStackHoldsEveryDepth) {
  if (!stack_limit_allowed(RLIM_INFINITY))
    GTEST_SKIP() << "the hard stack limit is not unlimited";
  EXPECT_RUN(run_with_stack(nested(80000, true_inside), RLIM_INFINITY), 0, "",
             "");
}

// Under limits of a few pages. The kernel starts the stack up to 8 KiB
// further down in some runs than in others, so each case runs often. The
// sanitizer's runtime starts and formats on some 8 KiB more: its build
// gives every case that much more.
constexpr int runs_per_case = 20;
constexpr rlim_t kibibytes = 1 << 10;
#if defined(__SANITIZE_ADDRESS__)
constexpr rlim_t build_allowance = 8 * kibibytes;
#else
constexpr rlim_t build_allowance = 0;
#endif

bool answered(const harness::run_result& r) {
  return r.exited && r.status == 0 && r.out.empty() && r.err.empty();
}

bool exhausted(const harness::run_result& r) {
  return r.exited && r.status == 2 && r.out.empty() &&
         r.err == "test: memory exhausted\n";
}

TEST(SmallStack, EveryNestingAnswersOrExhaustsMemory) {
  struct nesting {
    rlim_t stack_size;
    int depth;
    bool room_for_the_answer;  // "memory exhausted" would be a fault here
  };
  const nesting cases[] = {
      {16 * kibibytes, 1, false},   {16 * kibibytes, 65, false},
      {24 * kibibytes, 65, false},  {32 * kibibytes, 200, false},
      {32 * kibibytes, 600, false}, {64 * kibibytes, 65, true},
  };
  for (const nesting& c : cases) {
    SCOPED_TRACE(std::to_string(c.stack_size / kibibytes) + " KiB, depth " +
                 std::to_string(c.depth));
    for (int run = 0; run < runs_per_case; ++run) {
      const harness::run_result r = run_with_stack(
          nested(c.depth, true_inside), c.stack_size + build_allowance);
      if (c.room_for_the_answer) {
        ASSERT_TRUE(answered(r)) << harness::describe(r);
      } else {
        ASSERT_TRUE(answered(r) || exhausted(r)) << harness::describe(r);
      }
    }
  }
}

// A diagnostic, the locale loaded for it, and the exit, in what 16 KiB
// leave once the kernel and the C library's start-up have had theirs.
TEST(SmallStack, MessagesComeOutUnderAFewPages) {
  const test_case cases[] = {
      {{"a", "b", "c"}, 2, "test: b: binary operator expected\n"},
      {{"1", "-eq", "x\xff"}, 2, "test: invalid integer `x\\377'\n"},
      {{"x", "=", "x", "y"}, 2, "test: extra argument `y'\n"},
      {{"-l", "a", "-nt", "b"}, 2, "test: -nt does not accept -l\n"},
  };
  for (const char* locale : {"LC_ALL=C", "LC_ALL=C.UTF-8"}) {
    for (const test_case& c : cases) {
      SCOPED_TRACE(show(c.args) + " with " + locale);
      harness::run_spec invocation = test_invocation(c.args);
      invocation.env = {"PATH=/usr/bin:/bin", locale};
      invocation = with_stack(invocation, 16 * kibibytes + build_allowance);
      for (int run = 0; run < runs_per_case && !HasFailure(); ++run)
        EXPECT_RUN(harness::run(invocation), c.status, "", c.err);
    }
  }
}

}  // namespace
