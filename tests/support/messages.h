// The messages kwz writes, as the tests expect them: typed here in UTF-8 and
// made Shift JIS by iconv (sjis()), independently of the program's own
// table.  Each is the text before the line-end translation; crlf() of it is
// what kwz writes.
#ifndef KWZ_TEST_MESSAGES_H
#define KWZ_TEST_MESSAGES_H

#include <string>

namespace kwz_test::msg {

// The usage screen, eighteen lines.
std::string usage();

std::string option_error();
std::string output_error();
std::string input_error();
// An operand, the output file or a work file that cannot be opened.
std::string cannot_open(const std::string& path);
std::string cannot_rename(const std::string& from, const std::string& to);
// -o=<path> naming an input.
std::string output_is_input(const std::string& path);
// Operands that -o refuses.
std::string own_work_or_backup(const std::string& operand);
std::string not_a_regular_file(const std::string& operand);
// -o with an operand that clashes with one before it; whose work file a
// running kwz holds; whose name led to another file at the end.
std::string clash(const std::string& operand);
std::string work_in_use(const std::string& operand);
std::string changed_since_read(const std::string& operand);

// The report of a malformed line, ahead of the line's text.
std::string malformed_line(const std::string& name, long line);

// Where an inspection report stands: "a.txt 2 : ".
std::string at(const std::string& name, long line);
// The reports of -cy, each after at(): a character whose second byte is
// 0x5C, a second byte of 0x00, a second byte out of range, a line without a
// newline.
std::string second_byte_5c(const std::string& character);
std::string zero_second_byte();
std::string bad_second_byte();
std::string no_newline();

}  // namespace kwz_test::msg

#endif
