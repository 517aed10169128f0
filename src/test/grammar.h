// The expression grammar. Short command lines and short parenthesised
// groups are read by fixed forms chosen by their word count; longer ones by
// the general grammar, loosest first: "-o", "-a", prefix "!", then a
// primary, a string or a group. Every term is evaluated: "-a" and "-o" do
// not short-circuit, so a bad later term is always reported.
#pragma once

bool is_binary_operator(const char* word);
// Only ever asked of two-character words.
bool is_unary_operator(const char* word);

// n >= 1 words at arg_pos select the form.
bool eval_by_count(int n);
bool eval_one();
bool eval_two();
bool eval_three();

bool eval_expression();
bool eval_or();
bool eval_and();
bool eval_term();
